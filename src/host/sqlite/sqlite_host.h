// The SQLite host: the record buffers, key fetches, pass-through statements
// and payroll routines over a payroll database (see store/sqlite/schema.h).
//
// The database holds UTF-8; the module works in Latin-1. Statement texts and
// parameter names go in as UTF-8; result columns, parameter answers and
// error texts come out as Latin-1 ('?' for a character with no Latin-1
// form). Nothing here writes to the database: RRU lines, message boxes and
// the clipboard are recorded in the journal, together with every statement
// sent, every parameter read and every warning, for the caller to show.
//
// Fail closed: when the database fails under one of the host's own reads
// (a missing table, a damaged page, an I/O error), the failure is recorded
// in the journal's errors and DatabaseFailure is thrown; a validation in
// progress is then blocked. Only "no such row" reads as no row. The errors
// of a pass-through statement stay the statement's own (errorCode/
// errorText), for the module to handle, but a read that fails after the
// first row throws as well: the rows already delivered are not the whole
// answer.
//
// A host lives for one validation, inside one read of the database: it
// reads each parameter, record by key, salary and exchange rate once and
// answers the same again from what it read, or from what earlier hosts of
// the same transaction read (Answers); the journal still records every
// parameter read. Pass-through statements stay compiled on the
// connection, by their text, for the next host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axe/host.h"
#include "host/common.h"
#include "host/journal.h"
#include "db/sqlite/sqlite_db.h"

namespace axe {

class SqliteHost : public Host {
public:
    // What hosts have read by key or by name, to answer the same again
    // (nullopt: no such row). Each host keeps its own, or hosts that run
    // inside one transaction share one, which the owner of the transaction
    // clears when it changes what these tables hold (CPT, AXT, EMP, TNM,
    // HSL, MNDC).
    //
    // Values that change over time are kept with every version, and each
    // validation takes the one in force on its row's start (AXE:F_INI).
    struct SystemValues {
        std::optional<VsyRecord> base;  // the first VSY row
        MinimumVersions versions;
    };
    // Two texts in order, found by views of them without making the key.
    struct PairLess {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return std::pair<std::string_view, std::string_view>(a.first, a.second) <
                   std::pair<std::string_view, std::string_view>(b.first, b.second);
        }
    };
    using TextPair = std::pair<std::string, std::string>;

    // The parameters of one concept: every name's versions, read at the
    // concept's first parameter in one statement (`whole`), or, where the
    // table compares names otherwise than byte for byte, each name as it
    // is asked. A name one of whose versions has a date that does not read
    // fails when it is asked, as its own read would.
    struct ConceptParams {
        struct Named {
            std::string name;  // Latin-1
            std::vector<Dated<std::string>> versions;
            bool unreadable = false;  // a version's date does not read
        };
        bool whole = false;
        // A concept has a dozen names: a list looked through beats a tree
        // of nodes made and freed for each concept read.
        std::vector<Named> names;

        const Named* find(std::string_view name) const {
            for (const Named& n : names) {
                if (n.name == name) return &n;
            }
            return nullptr;
        }
        Named& at(std::string_view name) {
            for (Named& n : names) {
                if (n.name == name) return n;
            }
            return names.emplace_back(Named{std::string(name), {}, false});
        }
    };

    struct Answers {
        std::map<std::string, std::optional<AxtRecord>, std::less<>> axt;
        std::map<std::string, std::optional<EmpRecord>, std::less<>> emp;
        std::map<std::string, std::optional<TnmRecord>, std::less<>> tnm;
        std::map<std::string, std::vector<Dated<HslRecord>>, std::less<>> hsl;
        // nullopt: a rate row without a rate
        std::map<TextPair, std::vector<Dated<std::optional<MndcRecord>>>, PairLess> rates;
        std::map<std::string, ConceptParams, std::less<>> params;  // by concept code (Latin-1)
        std::optional<SystemValues> systemValues;
        void clear() { *this = Answers{}; }
    };

    // The database must outlive the host; the caller owns its transactions.
    // `shared`, when given, outlives the host's reads. `dated`: the
    // database keeps dated values (kVersionsTable); an older one read as
    // it is has only the payroll tables' own rows.
    explicit SqliteHost(sqlite::Db& db, Answers* shared = nullptr, bool dated = false);
    SqliteHost(const SqliteHost&) = delete;
    SqliteHost& operator=(const SqliteHost&) = delete;
    ~SqliteHost() override;

    sqlite::Db& db() { return db_; }

    // Fills the VSY buffer from the first VSY row, each minimum as its
    // version in force on the row's start (AXE:F_INI) has it; no row and
    // no version leaves it cleared. False when there is none; a failure
    // throws DatabaseFailure.
    bool loadSystemValues();

    // --- what happened -----------------------------------------------------
    HostJournal& journal() { return journal_; }
    const HostJournal& journal() const { return journal_; }

    // --- Host ----------------------------------------------------------------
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
    // The result of a file's last pass-through statement. The statement has
    // already been stepped to its next row, which `pending` says stands ready.
    struct Cursor {
        sqlite::Statement* stmt = nullptr;  // the connection's kept one, or `spare`
        sqlite::Statement spare;
        bool pending = false;
        bool failedLater = false;  // a step after the first row failed
        int error = 0;
        std::string errorText;  // Latin-1
        // Done with the statement: reset (and its read lock given back).
        void release();
    };

    // Runs one of our own lookups with bound Latin-1 parameters; `onRow`
    // reads the first row in place. False when there is no row. A failure
    // is recorded as an error (what names the lookup) and throws
    // DatabaseFailure.
    template <class OnRow>
    bool lookup(std::string_view what, std::string_view sql, std::initializer_list<std::string_view> params,
                OnRow&& onRow);
    // As lookup, with `onRow` called for every row.
    template <class OnRow>
    void lookupEach(std::string_view what, std::string_view sql, std::initializer_list<std::string_view> params,
                    OnRow&& onRow);
    // The parameters of a concept as known_.params keeps them, `name`'s
    // among them: read when not known yet (all of the concept's when the
    // table's names compare byte for byte, else `name` alone).
    ConceptParams& paramsOf(std::string_view code, std::string_view name);
    // The row's start, which says which version of a value is in force.
    // A row without a start date reads the latest of each.
    int32_t rowDay() const { return buf_.AXE.F_INI.day > 0 ? buf_.AXE.F_INI.day : INT32_MAX; }
    // Steps to the next row; `first` is the step made when sending.
    void stepCursor(Cursor& c, bool first);

    sqlite::Db& db_;
    bool dated_;
    Buffers buf_;
    Globals glo_;
    std::map<File, Cursor> cursors_;

    Answers own_;
    Answers& known_;

    HostJournal journal_;

    [[noreturn]] void fail(std::string text);
};

}  // namespace axe
