// The PostgreSQL host: the record buffers, key fetches, pass-through
// statements and payroll routines over a payroll database in one schema of
// a PostgreSQL server (see store/postgres/pg_schema.h). It behaves as the
// SQLite host does (host/sqlite/sqlite_host.h): the same conversion between
// the wire's UTF-8 and the module's Latin-1 ('?' for a character with no
// Latin-1 form), the same journal, and the same fail-closed reads.
//
// What PostgreSQL adds:
// - Each pass-through statement's whole result is read at once and kept
//   per file, so the files' results stay apart.
// - A statement's error code is its SQLSTATE as PostgreSQL numbers it
//   (pg::sqlstateCode) and its text is the server's message.
// - A failed statement aborts the transaction it runs in; the host takes a
//   savepoint when it is made and goes back to it after a failure, so that
//   the rest of the validation and the unit's own writes still run. The
//   validation only reads, so going back loses nothing.
// - A date column reaches the module as the stored text the SQLite host
//   gives ("YYYYMMDD"); whole-number columns as whole numbers, so that
//   N_AUXILIO reads as the same digits.
// - A connection that is lost is a database failure, also under a
//   pass-through statement: the answer of the statement is unknown.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "axe/host.h"
#include "host/common.h"
#include "host/journal.h"
#include "db/postgres/pg_db.h"

namespace axe {

class PostgresHost : public Host {
public:
    // The connection must outlive the host; the caller owns its
    // transactions.
    // `dated`: the schema keeps dated values (kVersionsTable); each
    // validation takes the version in force on its row's start.
    // `releaseAtEnd`: the host's savepoint is released when it ends (with
    // the unit's next statement), so that what the unit writes after the
    // validation is not written in a subtransaction.
    explicit PostgresHost(pg::Db& db, bool dated = false, bool releaseAtEnd = false);
    ~PostgresHost() override;
    PostgresHost(const PostgresHost&) = delete;
    PostgresHost& operator=(const PostgresHost&) = delete;

    // Fills the VSY buffer from the first VSY row; no row leaves it cleared.
    // False when there is no row; a failure throws DatabaseFailure.
    // The employee, the auxilio type and the system values a validation
    // reads first, asked in one round trip ahead of the calls that read
    // them (Latin-1 codes). What cannot be read so is read again by those
    // calls, which record a failure as they always do.
    void prefetch(std::string_view employee, std::string_view auxilio);
    bool loadSystemValues();

    HostJournal& journal() { return journal_; }
    const HostJournal& journal() const { return journal_; }

    // The cells of one result row as the SQLite host would give them.
    static std::vector<Cell> rowCells(const pg::Result& r, int row);

    Buffers& buffers() override { return buf_; }
    Globals& globals() override { return glo_; }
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
        pg::Result result;
        int next = 0;
        int error = 0;
        std::string errorText;  // Latin-1
    };

    std::optional<std::vector<Cell>> queryRow(std::string_view what, std::string_view sql,
                                              const std::vector<std::string>& params);
    pg::Result queryRows(std::string_view what, std::string_view sql, const std::vector<std::string>& params);
    // The dated minimums read with the system values (when dated).
    void takeMinimumVersions(const pg::Result& r);
    // A concept's parameters from those of its rows (name, value, from,
    // ...); false, with the parameter's name, when a date does not read.
    bool takeParams(const std::string& code, const pg::Result& r, const std::vector<int>& rows,
                    std::string* unreadable);
    // The parameters of each concept named in `conceptColumn`.
    void takeParamsOfEach(const pg::Result& r, int conceptColumn);
    // A concept's parameters read (VARCPTGEN's first read of it), with the
    // grouping's other concepts when the rules read one (groupingConcepts).
    void readParams(const std::string& code);
    std::vector<std::string> groupingConcepts(const std::string& asked) const;
    const char* paramsSql() const;
    static constexpr size_t kGroupingReadAhead = 16;
    // Every auxilio type, read ahead when there are at most kAllTypes.
    static constexpr size_t kAllTypes = 100;
    void takeAllTypes(const pg::Result& r);
    // The salaries of an employee (rows and versions) and their statement.
    const char* salariesSql() const;
    void takeSalaries(const std::string& employee, const pg::Result& r);
    // A row without a start date reads the latest of each.
    int32_t rowDay() const { return buf_.AXE.F_INI.day > 0 ? buf_.AXE.F_INI.day : INT32_MAX; }
    // Back to the savepoint after a failed statement.
    void recover();
    [[noreturn]] void fail(std::string text);

    pg::Db& db_;
    bool dated_;
    bool releaseAtEnd_;
    std::optional<pg::Savepoint> savepoint_;
    Buffers buf_;
    Globals glo_;
    std::map<File, Cursor> cursors_;
    // The parameters of each concept read so far (Latin-1 name -> its
    // values in the order of force).
    std::map<std::string, std::map<std::string, std::vector<Dated<std::string>>>> params_;
    std::map<std::string, std::vector<Dated<std::vector<Cell>>>> salaries_;
    // nullopt: a rate row without a rate
    std::map<std::pair<std::string, std::string>, std::vector<Dated<std::optional<std::vector<Cell>>>>> rates_;
    // The rows fetched by key so far, by file and key (nullopt: none): a
    // validation reads the employee and the types more than once, and the
    // unit holds what they say still, as for the parameters.
    std::map<std::pair<File, std::string>, std::optional<std::vector<Cell>>> fetched_;
    bool allTypes_ = false;  // fetched_ holds every AXT row: a key not there has none
    // The system values' row, once read (the inner nullopt: none), and
    // the dated minimums (0 legal, 1 company, 2 agreement), in order.
    std::optional<std::optional<std::vector<Cell>>> systemValues_;
    std::optional<MinimumVersions> minimums_;
    HostJournal journal_;
};

}  // namespace axe
