// The payroll database as the tool uses it, whatever database holds it:
// opening and creating one, units of work that take the locks the database
// needs, the stored rows and their audit, the concept parameters, the
// import marks, the demo company, and the host a validation reads through.
// The commands reach a database through this header only.
//
// Texts. Codes and texts of payroll rows (ProposedRow, the module's
// records, the audit's lines, StoredRow) are Latin-1, as the module's
// records hold them. Texts a user types and reads back as they are
// (concept parameters, names of auxilio types, file names, the demo mark)
// are UTF-8. The store converts to and from the database's own encoding.
//
// Failures. Every call throws StoreError when the database fails or
// refuses; an answer is never a failure passed off as "no row" or
// "nothing stored". A unit that ends without commit() leaves the database
// as it found it.
//
// Threads. A store, its units and their hosts belong to one thread. A
// store must outlive its units, and a unit's host reads only while the
// unit is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "axe/records.h"
#include "host/journal.h"
#include "host/wrapper.h"

namespace axe::store {

// Why the store could not do what was asked. Callers branch on the kind;
// the message is one line as a user should read it (it names the database
// or the holder of a lock).
class StoreError : public std::runtime_error {
public:
    enum class Kind {
        NotFound,    // no database at the location
        NotOurs,     // not a payroll database made by `axe init`, or its tables are not the ones read
        Busy,        // another connection kept the database locked for longer than the wait
        Constraint,  // the database refused a change: a key taken, no entry number left
        Io,          // it could not be opened, read or written
    };
    StoreError(Kind kind, const std::string& line) : std::runtime_error(line), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

enum class Access { ReadOnly, ReadWrite };

// How long any step waits for a lock another connection holds (the open,
// reads, the begin and the commit of a unit).
using Wait = std::chrono::milliseconds;

// One row as a clerk proposes it. Texts are Latin-1.
struct ProposedRow {
    std::string employee;
    std::string auxilio;
    int32_t start = 0;   // day number of F_INI
    double amount = 0;   // CUOTA as proposed
    std::string number;  // N_AUXILIO as significant digits; "" takes the next free number
    std::string state = "Pendiente";
    // Who proposes it and how ("add", "import"), as the audit names them
    // (UTF-8); "" where no one is named.
    std::string enteredBy = {}, action = {};
    // Stored even when a row of the same employee, type, start and
    // installment is (the user confirmed it is no mistake).
    bool duplicateOk = false;
};

// What a number holds, as far as it tells whether it is the row proposed.
enum class StoredAs {
    Nothing,     // no row under the number
    ThisRow,     // the same employee, type and start, stored from this installment
    AnotherRow,  // any other row
};

// One decision of `add` or `import`, as the audit keeps it.
struct AuditRecord {
    std::string when;     // UTC, ISO 8601
    ProposedRow row;      // as proposed
    std::string verdict;  // the verdict word ("stored", "rejected", ...)
    int64_t number = 0;   // the number stored; 0 when nothing was
    // Latin-1, each kept as one text of lines.
    std::vector<std::string> lines, warnings, boxes, errors;
    // The rules' working as one JSON text (UTF-8), "" when none was kept.
    std::string working;
    int64_t id = 0;  // its place in the audit, in the order written; 0 until it is read back
    // Who acted (a stored user's name, or the OS or database user when the
    // payroll has no users; "" in records written before it was kept), the
    // action ("add", "import", "approve", "reject", "void", "param", "user",
    // "login-failed"; "" in older records, which are adds and imports) and
    // what it changed or why (before -> after, a reason). UTF-8.
    std::string user = {}, action = {}, detail = {};
};

// Which audit records to read; empty or 0: any. The records come in the
// order written, from after the id `after`, at most `limit` (0: all).
struct AuditFilter {
    std::string employee;  // Latin-1
    int64_t number = 0;    // stored or proposed
    std::string user, action;
    std::string since, until;  // UTC ISO 8601 texts, compared as texts; until is exclusive
    int64_t after = 0;
    size_t limit = 0;
};

// A stored row as a decision on it needs it: its employee (Latin-1), its
// state and who entered it ("" unknown: stored before users were kept, or
// by hand).
struct RowFacts {
    std::string employee, state, enteredBy;
};

// Why and by whom a row was voided, as its archive keeps it (UTF-8).
struct VoidNote {
    std::string user, when, reason;
};

// A stored row of one employee, for showing what is stored. Texts Latin-1.
struct StoredRow {
    int64_t number = 0;
    std::string auxilio;
    int32_t start = 0;       // day number of F_INI; 0 when the stored text is no date
    double installment = 0;  // CUOTA as stored
    std::string state;       // ESTADOAXE
    // CUOTA_PERMITIDA, TASAMONEDA, VLRMONEDA as stored (rowsOf only).
    double allowed = 0, rate = 0, converted = 0;
};

// An auxilio type, UTF-8.
struct AuxilioType {
    std::string code;
    std::string name;
};

// An auxilio type with its concept, as a picker lists them, UTF-8.
struct AuxilioTypeEntry {
    std::string code;
    std::string name;
    std::string conceptCode;
};

// An employee as a picker lists them, UTF-8.
struct EmployeeEntry {
    std::string code;
    std::string name;
};

// A concept parameter as stored, UTF-8.
struct ConceptParam {
    std::string conceptCode;
    std::string name;
    std::string value;
};

// A dated value of a payroll table, as AXE_VIGENCIA keeps it (see
// host/common.h), UTF-8: a version of a concept parameter (table "CPT",
// key the concept, name the parameter's), of a minimum salary ("VSY", "",
// the column: SALMIN_LEGAL, SALMIN_EMPRESA, SALMIN_CONVENCIONAL), of an
// exchange rate ("MNDC", the currency from, the currency to) or of a
// salary ("HSL", the employee, ""). Amounts are kept as realText.
struct Version {
    std::string table, key, name, value;
    int32_t from = 0;       // the first day it is in force
    std::string recorded;   // UTC ISO 8601
    std::string user;       // who recorded it
    int64_t id = 0;         // its place in the order recorded; 0 until stored
};

// How far `axe import` got with one file (known by the digest of its bytes).
struct ImportMark {
    int64_t line = 0;       // the last line done (where its record starts)
    bool finished = false;  // every line of the file is done
    std::string name;       // the file name as last given, UTF-8
    std::string when;       // UTC ISO 8601 of the unit that moved the mark
};

// The company `axe demo` builds: the master data and last year's rows, and
// the mark that tells a demo payroll from any other.
struct DemoPayroll {
    std::string created;      // UTC ISO 8601, UTF-8
    std::string description;  // UTF-8
    VsyRecord systemValues;
    std::vector<TnmRecord> payrollTypes;
    std::vector<MndcRecord> rates;
    std::vector<EmpRecord> employees;  // records: Latin-1
    std::vector<HslRecord> salaries;
    std::vector<AxtRecord> auxilioTypes;
    std::vector<CadRecord> groupings;
    std::vector<ConceptParam> params;
    std::vector<AxeRecord> rows;  // N_AUXILIO holds each row's number
};

// --- master data --------------------------------------------------------------

// The tables the rules read, as a load and an export see them.
enum class ColumnType { Text, Date, Money, Real };
struct MasterColumn {
    const char* name;
    ColumnType type;
};
struct MasterTable {
    const char* kind;   // as the command line names it, e.g. "employees"
    const char* table;  // e.g. "EMP"
    std::vector<MasterColumn> columns;  // in the table's order
    size_t keys;        // the first `keys` columns are a row's key; 0: the table holds one row
};
const std::vector<MasterTable>& masterTables();
// nullptr when no table is of that kind.
const MasterTable* masterTable(std::string_view kind);

// One row of a master table, a value a column in the table's order, as
// text: UTF-8, dates YYYY-MM-DD, numbers as the shortest text that reads
// back as the same double; nullopt is NULL.
using MasterRow = std::vector<std::optional<std::string>>;

// What storing a master row did.
enum class Put { Stored, Updated, Unchanged };

// Which stored rows an export takes; empty or 0: any. Texts Latin-1.
struct RowFilter {
    std::string employee, auxilio, state;
    int year = 0;
};

// A stored row with its employee (Latin-1), as an export lists it.
struct ListedRow {
    std::string employee;
    StoredRow row;
};

// The tool's own tables of people, made on their first write: a payroll
// without them has no users. Each row by its key (the first column).
//   AXE_USUARIO: NOMBRE, NOMBRE_VISIBLE, ROLES (names joined by ','),
//     ESTADO ("active" / "disabled"), CLAVE (an Argon2id hash; NULL none),
//     CREADO, CAMBIADO (UTC ISO 8601)
//   AXE_TOKEN: HUELLA (the hash of a personal token), USUARIO, CREADO,
//     REVOCADO (NULL while it is good)
//   AXE_SESION: HUELLA (the hash of a session's id), USUARIO, CSRF (the
//     hash of its CSRF token), CREADA, EXPIRA
const MasterTable& usersTable();
const MasterTable& tokensTable();
const MasterTable& sessionsTable();
// The CREATE TABLE of one of them (every column TEXT, the key first).
std::string ownTableSql(const MasterTable& t, bool postgres);

// The SQL of a master table, for a store whose parameters are written
// `mark` and their number (?1, $1): every row by key; the row of a key
// (or the one row); an insert; an update of a key's other columns.
std::string masterSelectSql(const MasterTable& t, const char* mark, bool oneRow);
std::string masterInsertSql(const MasterTable& t, const char* mark);
std::string masterUpdateSql(const MasterTable& t, const char* mark);

// The axe::Host of one validation inside a unit: the database's own host,
// with what the caller needs around O_AXE.
class PayrollHost : public HostWrapper {
public:
    // Fills the VSY buffer from the system values. False when there are
    // none (the buffer is cleared); a failing database is recorded in the
    // journal and throws DatabaseFailure.
    virtual bool loadSystemValues() = 0;

    // Before a validation of a row of this employee and auxilio type
    // (Latin-1): lets a host read what it will be asked for first in one
    // round trip. Changes nothing a later call answers.
    virtual void prefetch(std::string_view employee, std::string_view auxilio) {
        (void)employee;
        (void)auxilio;
    }

    // What happened during the validation: message lines, boxes,
    // statements, parameters read, warnings (the caller may add its own)
    // and database failures. Readable after the unit has ended.
    virtual HostJournal& journal() = 0;
    virtual const HostJournal& journal() const = 0;

protected:
    explicit PayrollHost(Host& host) : HostWrapper(host) {}
};

// Reads of one state of the payroll: every call sees the same database,
// whatever other connections commit meanwhile.
class ReadUnit {
public:
    // Ends the unit; a write unit not committed is rolled back. Never throws.
    virtual ~ReadUnit() = default;

    // The number a row stored without one gets: one past the largest
    // stored, or on a database with a sequence of numbers (PostgreSQL)
    // the sequence's next, which a write unit draws and gives back unless
    // it stores a row under it. Throws StoreError(Constraint) when that
    // does not fit the 12 digits of AXE:N_AUXILIO.
    virtual int64_t nextFreeNumber() = 0;

    // What is stored under the number. ThisRow when the stored row has the
    // row's employee, type and start and its installment is the proposed
    // one or was stored cut down from it (as the audit tells).
    virtual StoredAs storedAs(int64_t number, const ProposedRow& row) = 0;

    // The number of a stored row with the row's employee, type and start
    // whose installment is the proposed one or was cut down from it (as
    // the audit tells); 0 when none is.
    virtual int64_t duplicateOf(const ProposedRow& row) = 0;

    // Whether the payroll has an employee (EMP) / an auxilio type (AXT)
    // with this code (Latin-1).
    virtual bool hasEmployee(std::string_view employee) = 0;
    virtual bool hasAuxilioType(std::string_view auxilio) = 0;

    // What a check of a row needs first, as an add would see it: whether
    // its employee and auxilio type are stored, and nextFreeNumber(); in
    // one round trip where the database allows it.
    struct RowProbe {
        bool employee = false, auxilio = false;
        int64_t next = 0;
        std::optional<int64_t> duplicate;  // duplicateOf(row), when probeNewRow asked it
    };
    virtual RowProbe probeRow(std::string_view employee, std::string_view auxilio) {
        RowProbe p;
        p.employee = hasEmployee(employee);
        p.auxilio = hasAuxilioType(auxilio);
        p.next = nextFreeNumber();
        return p;
    }

    // probeRow of a new row's employee and type, with duplicateOf(row)
    // when `duplicate` asks for it (a row let through by a check ahead): in
    // one round trip where the database allows it.
    virtual RowProbe probeNewRow(const ProposedRow& row, bool duplicate) {
        RowProbe p = probeRow(row.employee, row.auxilio);
        if (duplicate && p.employee && p.auxilio) p.duplicate = duplicateOf(row);
        return p;
    }

    // The employee's stored rows, by number.
    virtual std::vector<StoredRow> rowsOf(std::string_view employee) = 0;

    // The stored rows the filter takes, by number.
    virtual std::vector<ListedRow> listRows(const RowFilter& filter) = 0;

    // Every row of a master table, by key.
    virtual std::vector<MasterRow> masterRows(const MasterTable& table) = 0;

    // The employees (Latin-1 codes) of the rows stored under these
    // numbers, each once, sorted; numbers with no row add nothing.
    virtual std::vector<std::string> employeesOf(const std::vector<int64_t>& numbers) = 0;

    // Facts of the rows stored under these numbers, by number; numbers
    // with no row are left out.
    virtual std::map<int64_t, RowFacts> rowFacts(const std::vector<int64_t>& numbers) = 0;

    // Every row of one of the tool's own tables (usersTable()...), by key;
    // empty when the table is not made yet. The row of a key; nullopt none.
    virtual std::vector<MasterRow> ownRows(const MasterTable& table) = 0;
    virtual std::optional<MasterRow> ownRow(const MasterTable& table, const std::string& key) = 0;

    // The user the database knows the connection as (PostgreSQL's
    // current_user); "" where it knows none (SQLite).
    virtual std::string databaseUser() { return {}; }

    // The stored value of a concept parameter; nullopt when it is not set.
    // A NULL value reads as "", as the module gets it.
    virtual std::optional<std::string> param(std::string_view conceptCode, std::string_view name) = 0;
    // Every parameter stored for the concept, by name.
    virtual std::map<std::string, std::string> params(std::string_view conceptCode) = 0;
    // The versions recorded of the table's values with this key and name
    // ("" for any key or any name), by the day they are in force from and
    // then in the order recorded. Empty on a database that keeps none.
    virtual std::vector<Version> recordedVersions(std::string_view table, std::string_view key,
                                                  std::string_view name) = 0;

    // The auxilio types that point to the concept, by code.
    virtual std::vector<AuxilioType> auxilioTypesOf(std::string_view conceptCode) = 0;
    // Every auxilio type with its concept, by code.
    virtual std::vector<AuxilioTypeEntry> auxilioTypes() = 0;

    // At most `limit` employees whose code or name holds the text (UTF-8;
    // letters A-Z in any case; "" for all), by code.
    virtual std::vector<EmployeeEntry> findEmployees(std::string_view text, size_t limit) = 0;

    // The mark of the file with this digest; nullopt when no import of it
    // has committed a line. Reading writes nothing.
    virtual std::optional<ImportMark> importMark(std::string_view digest) = 0;

    // The audit records of the employee (Latin-1 code; "" for every
    // employee) and of the entry number (stored or proposed; 0 for every
    // number), in the order they were written. Empty when the payroll has
    // no audit yet.
    std::vector<AuditRecord> auditRecords(std::string_view employee, int64_t number) {
        AuditFilter f;
        f.employee = std::string(employee);
        f.number = number;
        return auditRecords(f);
    }
    virtual std::vector<AuditRecord> auditRecords(const AuditFilter& filter) = 0;

    // What this unit's snapshot has seen, for a bulk writer to ask later
    // whether anybody else committed since (WriteUnit::othersCommittedSince);
    // "" where the database cannot tell (see PayrollStore::marksSnapshots).
    virtual std::string seenMark() { return {}; }

    // A new host for one validation, reading through this unit. Its reads
    // need the unit open; its journal, buffers and globals stay readable
    // after. The caller owns it.
    virtual std::unique_ptr<PayrollHost> host() = 0;
};

// A unit that changes the payroll: reads and writes see one state that no
// other writer can change until the unit ends, and nothing of it is stored
// unless commit() succeeds.
class WriteUnit : public ReadUnit {
public:
    // Stores the row under the number, as the record holds it (trailing
    // blanks of its texts removed). Throws StoreError(Constraint) when the
    // number is taken.
    virtual void storeRow(int64_t number, const AxeRecord& row) = 0;

    // Records one decision in the audit, creating the audit table (or its
    // later columns) when an older database lacks them.
    virtual void audit(const AuditRecord& record) = 0;

    // storeRow, then audit of its decision: in one round trip where the
    // database allows it. Throws as storeRow does, and records nothing
    // then.
    virtual void storeAudited(int64_t number, const AxeRecord& row, const AuditRecord& record) {
        storeRow(number, row);
        audit(record);
    }

    // Sets ESTADOAXE to the state on the rows with these numbers, all or
    // none: returns the numbers that have no stored row, in the order
    // given, and then changes nothing.
    virtual std::vector<int64_t> setState(const std::vector<int64_t>& numbers, std::string_view state) = 0;
    std::vector<int64_t> approve(const std::vector<int64_t>& numbers) { return setState(numbers, "Aprobado"); }

    // Moves the row stored under the number out of AXE into the archive
    // AXE_ANULADO (made when missing), with who voided it, when and why:
    // the rules no longer read it, and its number is never given again.
    // False when no row is stored under the number (nothing changes).
    virtual bool voidRow(int64_t number, const VoidNote& note) = 0;

    // Stores a row of one of the tool's own tables by its key, making the
    // table when it is missing; as putMasterRow.
    virtual Put putOwnRow(const MasterTable& table, const MasterRow& row, MasterRow& before) = 0;

    // Stores a row of a master table by its key: a new key is stored, a
    // key stored with other values is updated (`before` then holds them),
    // one stored with these values is left as it is. Nothing is deleted.
    virtual Put putMasterRow(const MasterTable& table, const MasterRow& row, MasterRow& before) = 0;

    // Stores the value of a concept parameter, replacing the old one.
    virtual void setParam(std::string_view conceptCode, std::string_view name, std::string_view value) = 0;

    // Records a new version of a value (its id is ignored): nothing is
    // overwritten, a later version of the same day comes after.
    virtual void addVersion(const Version& v) = 0;

    // For a replay, whose unit is never committed: deletes the row stored
    // under the number, and forgets the versions recorded after the time
    // (UTC ISO 8601), so that the rules read the payroll as it stood then.
    virtual void removeRow(int64_t number) = 0;
    virtual void forgetVersionsAfter(const std::string& recorded) = 0;

    // Moves the mark of the file with this digest, creating the marks'
    // table when it is missing.
    virtual void recordImportMark(std::string_view digest, const ImportMark& mark) = 0;

    // Fills a new, empty payroll with the demo company and marks it as a
    // demo. On a payroll that has rows or a mark already it may fail
    // part-way (StoreError); the unit then stores none of it.
    virtual void fillDemo(const DemoPayroll& demo) = 0;

    // Stores everything the unit did, and ends its locks. Throws
    // StoreError (Busy: the database stayed locked for longer than the
    // wait); the unit is then rolled back when it ends.
    virtual void commit() = 0;

    // A count of the changes other connections committed, as this store
    // has seen them: the same in two of its units exactly when nobody else
    // changed the payroll in between (this store's own commits do not move
    // it). nullopt when the database cannot tell; a caller must then take
    // it as changed. A bulk writer that checked rows ahead on snapshots
    // trusts them only while it stays the same.
    virtual std::optional<uint64_t> othersChanges() { return std::nullopt; }

    // In a unit of bulkUnit, after holdEmployee of the employee of a row
    // checked ahead on a snapshot that gave the mark (ReadUnit::seenMark):
    // whether any connection but this store's own bulk units may have
    // committed since. True whenever it cannot tell ("" included); false
    // means the check sees what the unit would, but for what this store's
    // own units stored since.
    virtual bool othersCommittedSince(std::string_view mark) {
        (void)mark;
        return true;
    }

    // Before a row of this employee (Latin-1 code) is checked in a unit of
    // bulkUnit: takes the employee's lock for the rest of the unit, as
    // employeeUnit would (no-op where the unit holds it already). Throws
    // StoreError(Busy) when it is not had within the wait; the unit must
    // then be rolled back.
    virtual void holdEmployee(std::string_view employee) { (void)employee; }
};

// One open payroll database. Only one unit of a store is open at a time.
class PayrollStore {
public:
    virtual ~PayrollStore() = default;

    // A unit that only reads (`check`, `param list`).
    virtual std::unique_ptr<ReadUnit> snapshot() = 0;

    // The check-and-store unit of one employee (Latin-1 code). Everything
    // the cap rule adds up belongs to one employee, so its lock is the one
    // that keeps two clerks from both fitting under one cap; a database
    // with finer locks takes only that employee's. Throws StoreError(Busy)
    // when the lock is not had within the wait.
    virtual std::unique_ptr<WriteUnit> employeeUnit(std::string_view employee) = 0;

    // A unit that changes what is not one employee's (concept parameters,
    // an import's mark, the demo): it locks the whole payroll.
    // Throws StoreError(Busy) as employeeUnit does.
    virtual std::unique_ptr<WriteUnit> payrollUnit() = 0;

    // A unit of a bulk writer (an import, an approval of many rows): it
    // may move an import's mark,
    // and it checks and stores rows of many employees, each only after
    // holdEmployee of that employee. Bulk writers' units wait for each
    // other; a database with finer locks lets clerks' units of employees
    // the bulk unit has not held in meanwhile. Throws StoreError(Busy) as
    // employeeUnit does.
    virtual std::unique_ptr<WriteUnit> bulkUnit() { return payrollUnit(); }

    // A unit that approves rows: holdEmployee, called for each employee of
    // the rows in sorted order, takes their locks; it waits for a bulk
    // writer's unit, never for another approval of other employees.
    // Throws StoreError(Busy) as employeeUnit does.
    virtual std::unique_ptr<WriteUnit> approvalUnit() { return bulkUnit(); }

    // Called by a bulk writer between its units: lets writers that are
    // waiting for their unit in first, for a short while at most. From the
    // first call on, this process's own units stop asking to be let in, so
    // that two bulk writers do not keep yielding to each other.
    virtual void yieldToWaitingWriters() = 0;

    // For a bulk writer about to commit many units (an import): the
    // upkeep a commit does on the writer's own connection (SQLite: the
    // checkpoints that copy the log into the database file) is done beside
    // it, on a connection and a thread of the store's own, for the rest of
    // the store's life. Nothing else changes: what is committed is
    // committed as before.
    virtual void checkpointApart() {}

    // Whether its snapshots give marks that its bulk units can check
    // (ReadUnit::seenMark, WriteUnit::othersCommittedSince): a database
    // where other connections commit while a bulk unit is open.
    virtual bool marksSnapshots() const { return false; }

    // What the open changed in the database, as one line for the user
    // (e.g. an older layout brought up to date); "" when nothing. Only the
    // open that made the change says so.
    virtual std::string openNotice() const { return {}; }

    // Whether the store can take its next unit as it is: false when its
    // connection is lost or was left inside a transaction, so that a
    // caller that keeps a store opens a new one instead.
    virtual bool usable() const { return true; }
};

// A location is a SQLite file path, or a PostgreSQL connection URI
// (postgresql://... or postgres://...), whose payroll lives in the schema
// its options=-csearch_path=... names, or in public.

// The location as messages show it: a URI with its password masked.
std::string shownLocation(const std::string& location);

// Opens the payroll database at the location made by `axe
// init`, checking its mark and that its tables have the columns read, in
// order and with their types; never creates one. A read-write open brings
// a database of an older layout up to date (see openNotice); a read-only
// one reads it as it is. Every wait for another connection's lock lasts
// up to `wait`, from the open on. Throws StoreError: NotFound, NotOurs (no
// mark, tables not recognised), Busy, Io.
std::unique_ptr<PayrollStore> openPayrollStore(const std::string& location, Access access, Wait wait);

// Creates a new payroll database with its tables and mark, all at once or
// not at all. An existing empty file is used. Throws StoreError: NotOurs
// when something is stored at the location already (it is left untouched),
// Io when it cannot be made.
void initPayrollStore(const std::string& location);

// What stands at a location `axe demo` is to build at.
struct DemoSite {
    enum class Kind {
        Empty,  // nothing
        Demo,   // a payroll made by `axe demo`: it may be replaced
        Other,  // anything else: it must be left as it is
    };
    Kind kind = Kind::Empty;
    std::string why;  // Other: why, e.g. "it is not a payroll database"
};
// Throws StoreError(Io) when the location cannot even be looked at.
DemoSite demoSite(const std::string& location);

// Removes the payroll `axe demo` made at a location that lives in no file
// of this machine (storeFiles is empty), all of it or nothing, so that a
// new demo can be built there. Throws StoreError: NotOurs when the
// location holds no demo payroll (it is left untouched), Io.
void removeDemoPayroll(const std::string& location);

// The files the database at the location lives in, each with what it is
// ("the database", "the journal of the database"), whether they exist now
// or not: an output file must never be one of them. Empty for a database
// that lives in no file of this machine.
struct StoreFile {
    std::string path;
    std::string what;
};
std::vector<StoreFile> storeFiles(const std::string& location);

// The PostgreSQL side of the store lives in a part of the tool of its
// own, so that a command on a SQLite file runs without libpq: a program
// that links it in (store/postgres) gets it here; nullptr otherwise.
struct PostgresBackend {
    std::unique_ptr<PayrollStore> (*open)(const std::string& uri, Access access, Wait wait);
    void (*init)(const std::string& uri);
    DemoSite (*demoSite)(const std::string& uri);
    void (*removeDemo)(const std::string& uri);
    std::string (*masked)(const std::string& uri);
};
const PostgresBackend* postgresBackend();

// Whether a location is a PostgreSQL URI (postgresql://... or postgres://...).
bool isPostgresUri(std::string_view location);

}  // namespace axe::store
