// An in-memory host for unit tests: keyed rows for the fetches, scripted
// result rows per statement, concept parameters in a map, the journal
// every host keeps, and a log of every call. Statements, fetches and
// appends can be made to fail.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axe/host.h"
#include "host/common.h"
#include "host/journal.h"

namespace axe {

class MemoryHost : public Host {
public:
    using Row = std::vector<std::string>;  // column texts, Latin-1

    struct Result {
        std::vector<Row> rows;
        int error = 0;
        std::string errorText;
    };
    struct MultipleCall {
        std::string tabc;
        double amount;
        std::string from, to;
        bool numbersOmitted;
        std::string text;
        uint8_t debug;
    };
    struct PeriodosCall {
        int32_t day;
        uint8_t debug;
        std::optional<uint8_t> third;
    };

    // --- set-up ------------------------------------------------------------
    Buffers buf;
    Globals glo;
    std::map<std::string, AxtRecord> axtRows;                     // by trimmed AUXILIO
    std::map<std::string, EmpRecord> empRows;                     // by trimmed EMPLEADO
    std::map<std::string, TnmRecord> tnmRows;                     // by trimmed TIPO_NOM
    std::map<std::string, double> salaries;                       // O_CNSHSL, by employee
    std::map<std::pair<std::string, std::string>, double> rates;  // (from, to)
    std::set<File> failFetch;
    bool failAppend = false;
    // When set, O_MULTIPLEMND answers through it instead of the rate map.
    std::function<double(double amount, const std::string& from, const std::string& to)> multiple;

    void setParam(const std::string& conceptCode, const std::string& name, const std::string& value) {
        params_[{conceptCode, name}] = value;
    }
    // The result a statement gets, by file and exact text; anything else
    // sent through the file gets the file's default (no rows, no error).
    void script(File f, const std::string& sql, Result r) { scripts_[{f, sql}] = std::move(r); }
    void scriptDefault(File f, Result r) { defaults_[f] = std::move(r); }
    void addAxt(const std::string& auxilio, const std::string& concepto);

    // --- what happened -----------------------------------------------------
    HostJournal& journal() { return journal_; }
    const HostJournal& journal() const { return journal_; }
    // What only a test looks at, beyond the journal.
    std::vector<std::string> rawLines;  // RRU:LINEA as appended, 1,500 characters
    std::vector<MultipleCall> multipleCalls;
    std::vector<PeriodosCall> periodosCalls;
    std::vector<std::string> log;  // every call, one short line each
    int cnshslCalls = 0;

    // The names of the parameters read, in order.
    std::vector<std::string> paramNames() const;
    // How many log lines are exactly `entry` ("setClipboard", "fetch EMP").
    size_t logged(std::string_view entry) const;

    // --- Host ----------------------------------------------------------------
    Buffers& buffers() override { return buf; }
    Globals& globals() override { return glo; }
    void clear(File f) override;
    int fetch(File f) override;
    void send(File f, std::string_view sql) override;
    int errorCode(File f) override;
    std::string errorText(File f) override;
    int next(File f) override;
    int append(File f) override;
    std::string VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                          std::string_view conceptCode, std::optional<uint8_t> fifth) override;
    std::string FNSQLFMT(std::string_view value) override;
    uint8_t O_CNSHSL() override;
    double O_MULTIPLEMND(std::string_view tabc, double amount, std::string_view from, std::string_view to,
                         std::optional<int32_t> n1, std::optional<int32_t> n2, std::optional<int32_t> n3,
                         std::string_view text, uint8_t debug) override;
    void O_PERIODOS(int32_t day, uint8_t debug, std::optional<uint8_t> third) override;
    void messageBox(std::string_view text, std::string_view caption, Icon icon) override;
    void setClipboard(std::string_view text) override;

private:
    struct Cursor {
        std::vector<Row> rows;
        size_t pos = 0;
        int error = 0;
        std::string errorText;
    };
    std::map<std::pair<std::string, std::string>, std::string> params_;
    std::map<std::pair<File, std::string>, Result> scripts_;
    std::map<File, Result> defaults_;
    std::map<File, Cursor> cursors_;
    HostJournal journal_;
};

}  // namespace axe
