// The host interface: everything the validation module reaches outside
// itself goes through one Host, bound to the calling thread.
//
// A host application implements Host (record buffers, key fetches,
// pass-through SQL, the payroll routines and the message box), binds it with
// AXE_BindHost() on the thread that will call O_AXE(), and then calls O_AXE().
// All texts crossing this interface are Latin-1 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "axe/records.h"

namespace axe {

enum class File { AXE, AXT, CAD, EMP, HSL, MNDC, RRU, TNM, VSY, WDUM };

// Name of the host file, as statements and messages show it.
constexpr std::string_view fileName(File f) {
    switch (f) {
        case File::AXE:
            return "AXE";
        case File::AXT:
            return "AXT";
        case File::CAD:
            return "CAD";
        case File::EMP:
            return "EMP";
        case File::HSL:
            return "HSL";
        case File::MNDC:
            return "MNDC";
        case File::RRU:
            return "RRU";
        case File::TNM:
            return "TNM";
        case File::VSY:
            return "VSY";
        case File::WDUM:
            return "WDUM";
    }
    return "";
}

enum class Icon { None, Stop };

class WorkingObserver;  // axe/working.h

// The contract between the module and its host. The module calls these
// methods only from inside O_AXE(), on the thread the host is bound to.
//
// Failures. A host whose database fails under one of its own reads (a
// parameter, a fetch by key, the salary, a rate, or a result row after the
// first) must not answer as if the row were missing: that would read as
// "rule switched off" or "nothing stored yet" and let an unchecked row
// through. It throws instead (any exception). O_AXE() then stops, lets
// nothing escape, and sets GLO:NUMERO to 0: the row is blocked. The host
// should remember the failure, so that its caller can tell "not validated"
// from "rejected". A pass-through statement that fails is not such a
// failure: its error code and text are the statement's answer, and the
// module reports it in a message box.
class Host {
public:
    virtual ~Host() = default;

    // --- data module ---------------------------------------------------
    // The record buffers and the globals. The module keeps the references
    // for the whole call: the same objects until O_AXE() returns. On entry
    // the AXE buffer holds the row to check, AXT its auxilio type, EMP its
    // employee, VSY the system values and GLO:NUMERO is nonzero; the module
    // only ever sets GLO:NUMERO to 0. The host stores the row as the AXE
    // buffer holds it after the call.
    virtual Buffers& buffers() = 0;
    virtual Globals& globals() = 0;

    // Clears a record buffer: numbers and dates 0, texts blank.
    virtual void clear(File f) = 0;
    // Fetches by the file's key (AXT, EMP, TNM); the caller has put the key
    // value into the key field. 0: found and the buffer filled. Nonzero:
    // no such row (or a file without a key); the buffer is then cleared
    // but for the key field. A failing database throws (see above).
    virtual int fetch(File f) = 0;
    // Pass-through statement through AXT, CAD or WDUM (the text has no
    // trailing blanks); its result rows are then read with next() on the
    // same file. Each file keeps the result of its own last statement,
    // apart from the other files: CAD rows are read while an AXT result is
    // open. A failing statement does not throw: errorCode() says so.
    virtual void send(File f, std::string_view sql) = 0;
    // Error code (0: none) and error text (Latin-1) of the file's last
    // statement; 0 and "" when none was sent.
    virtual int errorCode(File f) = 0;
    virtual std::string errorText(File f) = 0;
    // Puts the next result row of the file's last statement into its
    // buffer, column by column in field order (extra columns are ignored,
    // fields beyond the columns keep their values). 0: a row was
    // delivered; nonzero: no row left, or the statement failed. A read that
    // fails after rows were delivered throws (see above).
    virtual int next(File f) = 0;
    // Appends the file's record buffer as a new row (RRU:LINEA, a message
    // line). 0: appended.
    virtual int append(File f) = 0;

    // --- payroll library -------------------------------------------------
    // The text value of the parameter `name` of the payroll concept
    // `conceptCode` (trailing blanks of the code do not count); "" when the
    // concept has no such parameter. text1 and text2 are always "No";
    // `fifth` is 0 or omitted as the catalogue says. Throws when the
    // parameters cannot be read.
    virtual std::string VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                                  std::string_view conceptCode, std::optional<uint8_t> fifth) = 0;
    // The value as one complete SQL literal of the host database, whatever
    // the value holds (quotes, backslashes, any byte): the module puts it
    // straight after "= ", "< " or ">= ", or in an IN(...) list.
    virtual std::string FNSQLFMT(std::string_view value) = 0;
    // Loads the salary of the employee in the EMP buffer into HSL:SALARIO
    // (the HSL buffer was cleared). 0: loaded; nonzero: no salary, and the
    // salary rule ends without a message. Throws when it cannot be read.
    virtual uint8_t O_CNSHSL() = 0;
    // The amount converted from currency `from` into currency `to`. When
    // the result differs from `amount`, MNDC:TASA holds the rate that was
    // used: the module reads it from there. The same currency gives the
    // amount unchanged. Throws when the rates cannot be read.
    virtual double O_MULTIPLEMND(std::string_view tabc, double amount, std::string_view from,
                                 std::string_view to, std::optional<int32_t> n1, std::optional<int32_t> n2,
                                 std::optional<int32_t> n3, std::string_view text, uint8_t debug) = 0;
    // Sets the payroll period of the day (GLO:ANO, GLO:MES, GLO:PRD) for
    // the payroll type and class in GLO:TIPO_NOM and GLO:CLASE_NOM. The
    // module uses no result of it.
    virtual void O_PERIODOS(int32_t day, uint8_t debug, std::optional<uint8_t> third) = 0;

    // --- user interface --------------------------------------------------
    // Shows a failed statement to the user; modal: returns when the box
    // has been closed. A host without a screen records it.
    virtual void messageBox(std::string_view text, std::string_view caption, Icon icon) = 0;
    // Puts the text on the clipboard (the statement of the next box).
    virtual void setClipboard(std::string_view text) = 0;

    // --- explaining --------------------------------------------------------
    // Where the rules report their working (axe/working.h), for a caller
    // that shows why a row was capped or rejected. Asked once, at the start
    // of each O_AXE(); the observer must stay valid until O_AXE() returns.
    // nullptr: nothing is reported. Reporting changes nothing else the
    // module does: lines, statements, boxes, buffers and parameter reads
    // are the same with or without an observer. An observer that throws
    // blocks the row, as a failing host does.
    virtual WorkingObserver* workingObserver() { return nullptr; }
};

}  // namespace axe
