// The work of the commands apart from any front, so that the HTTP service
// answers exactly as `axe check`, `add`, `approve`, `param`, `audit` and
// `import` do. Each throws Error (error.h): BadInput for bad input,
// NotFound, Conflict, Busy or Database as the payroll answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/people.h"
#include "app/request.h"
#include "app/rows.h"
#include "app/csv.h"
#include "app/sheet.h"
#include "axe/params.h"

namespace axe::app {

// --- check --------------------------------------------------------------------

// Runs O_AXE once on the request against one state of the database: the
// outcome (Passed or Rejected) with the AXE buffer, the journal, the
// globals and the working after the call. Throws Error (Database,
// "not-validated") when the database failed under the host's reads; an
// outcome NotValidated (onlyStatementsFailed) when a rule's statement
// failed, so that the module's answer can be shown beside the failure.
Outcome checkRequest(PayrollStore& payroll, const Request& request);

// The clerk's check of a request (the service's): as checkRequest, but
// answered as an add of the row would be. Throws Error (BadInput,
// "unknown-employee" / "unknown-auxilio-type") when the row's employee or
// auxilio type is not stored; a row without N_AUXILIO is run under the
// number an add would draw at that moment, which is not drawn.
Outcome checkAsAdd(PayrollStore& payroll, Request request);

// --- the room left ---------------------------------------------------------------

// What an employee's row of a type starting on a date may still be, as
// the rules decide it (never a formula of its own): the cap's mode and,
// for a ceiling, how much more fits before a cut-down (and the ceiling),
// for a range the installments that keep the total within the pro-rated
// bounds; amounts in the row's currency, nullopt where there is no figure.
// `blockedBy` names the rule (as the working names it) that refuses any
// amount, and `until` (a day number) when a window rule stops blocking.
struct Room {
    std::string mode = "off";  // "ceiling", "range" or "off"
    std::optional<double> room, ceiling, lower, upper;
    std::string blockedBy;  // "" none
    std::optional<int32_t> until;
    std::string salary;  // the minimum-salary rule's outcome ("passed", "rejected", "off"; "" not run)
};
// Throws Error as checkRow does (unknown employee or type, the database).
Room roomFor(PayrollStore& payroll, const std::string& employee, const std::string& auxilio, int32_t start);

// --- add ------------------------------------------------------------------------

// The error that refuses a row whose number is taken (Conflict:
// "number-stored" for AlreadyStored, "number-taken" for Conflict) or that
// repeats a stored row unconfirmed ("duplicate"); nullopt for any other
// verdict.
std::optional<Error> takenNumber(const Outcome& outcome, const ProposedRow& row);

// --- approve ----------------------------------------------------------------------

// An entry number as typed. Throws Error (BadInput, "number-format") when
// it is not one.
int64_t entryNumber(const std::string& text);

// Approves the rows, all or none, each audited with the approver. Throws
// Error: NotFound ("unknown-number") naming the numbers that have no
// stored row (nothing approved then; unknownNumbers() lists them);
// Forbidden ("role-required"; "self-approval" for a row the actor
// entered, on a payroll with users); Conflict ("row-rejected").
void approveRows(PayrollStore& payroll, const Actor& actor, const std::vector<int64_t>& numbers);

// Rejects pending rows, all or none: they stay stored as "Rechazado" (and
// still count against the cap until voided). Throws Error as approveRows
// does, BadInput ("reason") without a reason, Conflict ("row-not-pending").
void rejectRows(PayrollStore& payroll, const Actor& actor, const std::vector<int64_t>& numbers,
                const std::string& reason);

// Voids rows, all or none (an admin's): each leaves AXE for the archive
// AXE_ANULADO with who, when and why, so the rules no longer count it.
void voidRows(PayrollStore& payroll, const Actor& actor, const std::vector<int64_t>& numbers,
              const std::string& reason);

// Checks that the actor may enter the row as a new row: the role clerk
// (admin for a historical import) and, on a payroll with users, the state
// "Pendiente" unless historical. Throws Error (Forbidden; BadInput
// "state-not-new").
void checkNewRow(const Actor& actor, const ProposedRow& row, bool historical = false);

// The numbers of an "unknown-number" error of approveRows, in the order given.
class UnknownNumbers : public Error {
public:
    explicit UnknownNumbers(std::vector<int64_t> numbers, const char* verb = "approved");
    const std::vector<int64_t>& numbers() const { return numbers_; }

private:
    std::vector<int64_t> numbers_;
};

// --- param ------------------------------------------------------------------------

// Throws Error (BadInput, "concept-code") when the concept code is one the
// module could never look up.
void checkConcept(const std::string& conceptCode);

// The catalogue entry of a name as typed ("AXE:" may be left out). Throws
// Error (BadInput, "param-name") naming the known names.
const ParamDef& paramArg(const std::string& name);

// Throws Error (BadInput, "param-value") when the value has no Latin-1 form.
void checkParamValue(const std::string& value);

// Today in the office's time zone (the machine's, or TZ's), as a day number.
int32_t today();

// A day as typed (YYYY-MM-DD). Throws Error (BadInput, "date") naming the
// option when it is not a real day.
int32_t dayArg(const std::string& text, const std::string& what);

// The parameters in force on a day (by default today), with the day each
// is in force from (0: since always).
struct ConceptParams {
    std::map<std::string, std::string> stored;  // by name
    std::map<std::string, int32_t> from;        // by name
    std::vector<store::AuxilioType> types;      // that point to the concept
};
ConceptParams conceptParams(PayrollStore& payroll, const std::string& conceptCode, int32_t day = 0);

// The value of one parameter in force today; nullopt when it is not set.
std::optional<std::string> conceptParam(PayrollStore& payroll, const std::string& conceptCode,
                                        const ParamDef& p);

// Whether a value is one the parameter means something with: a letter
// parameter one of its letters or N (off), a hundredths or whole-number
// parameter a plain whole number, a percentage a plain decimal, a
// currency a code of at most 4 letters, a grouping a code of at most 20
// characters. Throws Error (BadInput, "param-value") naming the allowed
// forms. The value as it is to be stored (letters of a folded test in
// upper case).
std::string checkedParamValue(const ParamDef& p, const std::string& value);

// A hundredths parameter's value in currency units ("30000000 = 300,000.00"),
// "" for any other parameter or value.
std::string hundredthsShown(const ParamDef& p, const std::string& value);

struct ParamChange {
    std::optional<std::string> before;  // in force on `from` before; nullopt: it was not set
    bool noType = false;                // no auxilio type points to the concept
    int32_t from = 0;                   // the day the new version is in force from
    std::string value;                  // as stored
};
// Records a new version of the value (UTF-8, with a Latin-1 form), in
// force from the day `from` (0: today), audited with its before and
// after; nothing is overwritten. Unless `raw`, the value must be one of
// the catalogue's (checkedParamValue). Throws Error (Forbidden) unless the
// actor is an admin.
ParamChange setConceptParam(PayrollStore& payroll, const Actor& actor, const std::string& conceptCode,
                            const ParamDef& p, const std::string& value, int32_t from = 0, bool raw = false);

// --- dated values: history, minimums, rates, salaries -------------------------------

// One value as it stood over time: the payroll table's own row (in force
// since always; HSL's from its F_DESDE) or a version recorded by the tool.
struct ValueVersion {
    std::string key, name, value;  // UTF-8, as store::Version
    int32_t from = 0;              // 0: since always
    std::string recorded, user;    // "" for the payroll's own row
    bool own = false;              // the payroll table's own row
    bool inForce = false;          // the one in force today for its key and name
};
// The history of a table's values ("CPT", "VSY", "MNDC", "HSL") for a key
// and name ("" any), in the order of force for each key and name.
std::vector<ValueVersion> valueHistory(PayrollStore& payroll, const std::string& table, const std::string& key,
                                       const std::string& name);

// The same read inside a unit, not marked in force: the payroll table's
// own rows and the recorded versions, by key and name, each in the order
// of force.
std::vector<ValueVersion> versionsIn(store::ReadUnit& unit, const std::string& table, const std::string& key,
                                     const std::string& name);

// A new version of a minimum salary (column SALMIN_LEGAL, SALMIN_EMPRESA
// or SALMIN_CONVENCIONAL), a rate (currency from and to) or an employee's
// salary, in force from the day `from` (0: today), audited as "minimum",
// "rate" or "salary". Throws Error: BadInput for a negative or unreadable
// amount, an unknown employee or a bad currency code; Forbidden unless
// the actor is an admin.
struct ValueChange {
    std::optional<std::string> before;  // in force on `from` before
    int32_t from = 0;
    std::string value;
};
ValueChange setDatedValue(PayrollStore& payroll, const Actor& actor, const std::string& table,
                          const std::string& key, const std::string& name, double amount, int32_t from = 0);

// --- replay of stored rows under the rules in force ---------------------------------

// Which stored rows a replay re-runs; empty or 0: any.
struct ReplayFilter {
    std::string employee;     // Latin-1
    std::string conceptCode;  // of the row's auxilio type (UTF-8)
    int year = 0;             // of F_INI
    std::string state;        // ESTADOAXE ("" every state)
    int64_t number = 0;       // one row
    // The row under what was recorded when it was decided: versions
    // recorded after its decision are left out (needs `number`).
    bool asStored = false;
};

// A proposed version of a concept parameter (UTF-8), in force from `from`.
struct ProposedVersion {
    std::string conceptCode, name, value;
    int32_t from = 0;
};

// The proposed versions of a file, JSON ([{"concept", "name", "value",
// "from"}] or {"versions": [...]}) or CSV (header concept,name,value,from;
// from may be empty: today), each checked as `param set` checks it (a
// "raw": true / RAW column S keeps the value as it is). Throws Error
// (BadInput) naming the bad entry.
std::vector<ProposedVersion> parseProposedVersions(const std::string& bytes, const std::string& name);
// The same from a JSON list already read (POST /api/replay's "versions");
// `name` names it in a refusal.
std::vector<ProposedVersion> proposedVersions(const nlohmann::json& list, const std::string& name);

// One stored row replayed: as stored (from the audit's decision that
// stored it; a row stored without one as "stored" with its installment)
// and as the rules decide it now. Verdicts are the audit's words.
struct ReplayedRow {
    int64_t number = 0;
    std::string employee, auxilio;  // Latin-1
    int32_t start = 0;
    double proposed = 0;  // the installment as proposed
    std::string state;    // Latin-1
    std::string storedVerdict;
    double storedInstallment = 0;
    std::string storedWorking;  // the kept working (JSON text), "" none
    std::string storedWhen;     // when it was decided, "" unknown
    std::string nowVerdict;
    double nowInstallment = 0;
    Outcome now;
    bool changed = false;
};
struct ReplayReport {
    size_t unchanged = 0, rejected = 0, cutDown = 0, passing = 0, notValidated = 0;
    std::vector<ReplayedRow> rows;  // every row replayed, by employee and number
    bool changed() const { return rejected + cutDown + passing + notValidated > 0; }
};

// Re-runs the rules over the stored rows the filter takes, under the
// versions in force (with the proposed ones added) and changes nothing:
// everything happens in one unit that is rolled back. Each employee's
// rows are replayed in the order stored, each against the replayed rows
// before it: a row the replay rejects no longer counts for the rows after
// it, one it cuts down counts with its cut installment, and rows stored
// after it are not there yet. Throws Error as the store does, and
// (NotFound, "unknown-number") for a number with no stored row.
ReplayReport replayRows(PayrollStore& payroll, const Actor& actor, const ReplayFilter& filter,
                        const std::vector<ProposedVersion>& proposed = {});

// --- pickers and stored rows -----------------------------------------------------------

// The employee's stored rows of the auxilio type ("" every type). Throws
// Error (NotFound, "unknown-employee") when the payroll has no such
// employee. Codes Latin-1.
std::vector<store::StoredRow> employeeRows(PayrollStore& payroll, const std::string& employee,
                                           const std::string& auxilio);
// The row stored under the number, with its employee (Latin-1); nullopt
// when none is.
struct EmployeeRow {
    std::string employee;
    store::StoredRow row;
};
std::optional<EmployeeRow> storedRow(PayrollStore& payroll, int64_t number);
// The stored rows the filter takes, by number.
std::vector<store::ListedRow> listedRows(PayrollStore& payroll, const store::RowFilter& filter);
// Facts of the rows stored under the numbers (employee, state, who entered it).
std::map<int64_t, store::RowFacts> rowFacts(PayrollStore& payroll, const std::vector<int64_t>& numbers);
std::vector<store::EmployeeEntry> findEmployees(PayrollStore& payroll, const std::string& text, size_t limit);
std::vector<store::AuxilioTypeEntry> auxilioTypes(PayrollStore& payroll);
// Whether the database answers (a snapshot opens).
void checkReadable(PayrollStore& payroll);

// --- audit ----------------------------------------------------------------------

// The audit records of the employee (Latin-1; "" all) and number (0 all).
std::vector<store::AuditRecord> auditRecords(PayrollStore& payroll, const std::string& employee,
                                             int64_t number);
std::vector<store::AuditRecord> auditRecords(PayrollStore& payroll, const store::AuditFilter& filter);

// --- import -------------------------------------------------------------------------

// Where an import tells what it does: the lines of its report and its
// progress. The report's calls may throw Error (the report could not be
// written), which stops the run.
class ImportSink {
public:
    virtual ~ImportSink() = default;
    // Before the first line (not called for a file imported already).
    virtual void begin() = 0;
    // One input row: its line, verdict word ("bad" for a row that could not
    // be read), the stored number (0 none), its messages, one line, and for
    // a row not stored the code of why (an Error code: "date-format",
    // "unknown-employee", "duplicate", ...; "" none).
    virtual void line(size_t line, const char* verdict, int64_t number, const std::string& messages,
                      const std::string& reason) = 0;
    // The report is whole (also when the run stopped).
    virtual void commit() = 0;
    // Progress: the rows this run does, then how many are done, a line of
    // its own for each bad row, and the end of the run (also when stopped).
    virtual void started(size_t total) { (void)total; }
    virtual void progress(size_t done) { (void)done; }
    virtual void note(const std::string& line) { (void)line; }
    virtual void finished() {}
};

struct ImportTally {
    size_t fileRows = 0;  // data rows of the file
    size_t rows = 0;      // rows read this run
    size_t stored = 0, cutDown = 0, rejected = 0, bad = 0, conflicts = 0, already = 0;
    size_t duplicates = 0;  // lines that repeat a stored row, counted in bad
    size_t doneBefore = 0;     // rows a previous run did
    int64_t resumedAfter = 0;  // the line it got to; 0 not resumed
    size_t notDone = 0;        // rows left when the run stopped
    size_t stoppedAt = 0;      // the line it stopped at; 0 not stopped
    std::vector<size_t> badLines;
    bool alreadyImported = false;  // the whole file was done before: nothing done
    std::string doneOn;            // alreadyImported: when
    bool summed = false;           // the run began on the rows: its summary is due, also when it stopped
    double seconds = 0;            // how long the run took, once it ended
    std::string dialect;           // the CSV dialect it was read in ("plain", "es-CO")
};

// The outcome of an import as a whole: every row stored or stored already,
// some rejected, or some bad (or in conflict).
enum class ImportResult { Clean, SomeRejected, SomeBad };
ImportResult importResult(const ImportTally& tally);

// Opens the payroll once the file has been read as usable: an unusable
// one never touches the database.
using OpenPayroll = std::function<std::unique_ptr<PayrollStore>()>;

// Imports the CSV text (the bytes of the file called `name`) as `axe
// import` does, into the payroll `open` gives; `jobs` workers check rows
// ahead, each on its own connection to `db` (0: one per core). The tally
// fills as it goes, so it tells how far a run that threw got. Throws
// Error: BadInput when the file is unusable, Busy or Database when the
// run stopped (the rows before are kept).
// Who imports, and whether the file's rows are historical: an admin's
// rows that keep the file's ESTADOAXE, audited as such. Otherwise a clerk's,
// and on a payroll with users a row in any state but Pendiente is bad.
struct Importer {
    // Who, found once the payroll is open.
    std::function<Actor(PayrollStore&)> actor;
    bool historical = false;
    // Every line is stored even when it repeats a stored row (otherwise
    // only a line whose DUPLICADO column says S is).
    bool duplicateOk = false;
};

void importCsv(const OpenPayroll& open, const std::string& db, unsigned jobs, const std::string& bytes,
               const std::string& name, ImportSink& sink, ImportTally& tally, const Importer& by,
               const CsvFormat& format = {});

// --- master data ------------------------------------------------------------------

// One line of a load: "stored", "updated" (detail: what changed, before
// → after), "unchanged" or "bad" (detail: why).
struct LoadLine {
    size_t line = 0;
    std::string verdict;
    std::string detail;
    // A bad line: the column at fault ("" none) and why, as a code: "date",
    // "amount", "number", "key-empty", "fields", "control", "csv".
    std::string column, reason;
};
struct LoadReport {
    std::string kind, dialect;
    size_t stored = 0, updated = 0, unchanged = 0, bad = 0;
    bool committed = false;  // false: a line was bad, and nothing was stored
    std::vector<LoadLine> lines;
};

// Loads the rows of a CSV file (its header names the table's columns)
// into the table in one unit: each row by its key, stored, updated or
// left as it is, never deleted. When a line is bad nothing is stored,
// unless `skipBad`. Throws Error: BadInput for a file that cannot be read
// as the table's (encoding, header), Busy or Database.
LoadReport loadMaster(PayrollStore& payroll, const store::MasterTable& table, const std::string& bytes,
                      const std::string& name, const CsvFormat& format, bool skipBad);

// Exports as sheets: a master table by key; the stored rows the filter
// takes; the audit of one employee (Latin-1; "" all), oldest first.
Sheet exportMaster(PayrollStore& payroll, const store::MasterTable& table);
Sheet exportRows(PayrollStore& payroll, const store::RowFilter& filter);
Sheet exportAudit(PayrollStore& payroll, const std::string& employee);

}  // namespace axe::app
