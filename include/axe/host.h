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
        case File::AXE: return "AXE";
        case File::AXT: return "AXT";
        case File::CAD: return "CAD";
        case File::EMP: return "EMP";
        case File::HSL: return "HSL";
        case File::MNDC: return "MNDC";
        case File::RRU: return "RRU";
        case File::TNM: return "TNM";
        case File::VSY: return "VSY";
        case File::WDUM: return "WDUM";
    }
    return "";
}

enum class Icon { None, Stop };

class Host {
public:
    virtual ~Host() = default;

    // --- data module ---------------------------------------------------
    virtual Buffers& buffers() = 0;
    virtual Globals& globals() = 0;

    // Clears a record buffer: numbers 0, texts blank.
    virtual void clear(File f) = 0;
    // Fetches by the file's key (AXT, EMP, TNM); the caller has put the key
    // value into the key field. 0: found and the buffer filled.
    virtual int fetch(File f) = 0;
    // Pass-through statement through AXT, CAD or WDUM; the result rows are
    // then read with next() on the same file. Each file keeps the result of
    // its own last statement, apart from the other files.
    virtual void send(File f, std::string_view sql) = 0;
    // Error code (0: none) and error text of the file's last operation.
    virtual int errorCode(File f) = 0;
    virtual std::string errorText(File f) = 0;
    // Puts the next result row of the file's last statement into its
    // buffer, column by column in field order. 0: a row was delivered.
    virtual int next(File f) = 0;
    // Appends the file's record buffer as a new row (RRU). 0: appended.
    virtual int append(File f) = 0;

    // --- payroll library -------------------------------------------------
    virtual std::string VARCPTGEN(std::string_view name, std::string_view text1,
                                  std::string_view text2, std::string_view conceptCode,
                                  std::optional<uint8_t> fifth) = 0;
    // Always one complete SQL literal, whatever the value holds.
    virtual std::string FNSQLFMT(std::string_view value) = 0;
    virtual uint8_t O_CNSHSL() = 0;
    virtual double O_MULTIPLEMND(std::string_view tabc, double amount, std::string_view from,
                                 std::string_view to, std::optional<int32_t> n1,
                                 std::optional<int32_t> n2, std::optional<int32_t> n3,
                                 std::string_view text, uint8_t debug) = 0;
    virtual void O_PERIODOS(int32_t day, uint8_t debug, std::optional<uint8_t> third) = 0;

    // --- user interface --------------------------------------------------
    // Modal: returns when the user has closed the box.
    virtual void messageBox(std::string_view text, std::string_view caption, Icon icon) = 0;
    virtual void setClipboard(std::string_view text) = 0;
};

}  // namespace axe
