// Checking and storing proposed auxilio rows: the unit that `add`,
// `import` and `demo` share, and the human form of a decision.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "axe/records.h"
#include "store/payroll_store.h"
#include "tool.h"

namespace axe::tool {

using store::PayrollStore;
using store::ProposedRow;

enum class Verdict {
    Passed,         // checked only: the row passes
    Stored,         // stored as proposed
    StoredCutDown,  // stored with the installment cut down to the room left
    Rejected,       // not stored
    AlreadyStored,  // the same row is stored already under its N_AUXILIO: nothing done
    Conflict,       // another row is stored under that N_AUXILIO: nothing stored
    NotValidated,   // the database failed while checking: nothing stored
};

struct Outcome {
    Verdict verdict = Verdict::Rejected;
    AxeRecord proposed;                 // the AXE buffer before O_AXE
    AxeRecord result;                   // the AXE buffer after O_AXE (what is stored)
    int64_t number = 0;                 // the stored N_AUXILIO; 0 when nothing was stored
    std::vector<std::string> lines;     // RRU lines, Latin-1
    std::vector<std::string> boxes;     // statement error box texts, Latin-1
    std::vector<std::string> warnings;  // host warnings, Latin-1
    std::vector<std::string> errors;    // host database failures, Latin-1 (NotValidated)
    // The response as `axe check` prints it, built only when asked for
    // (null otherwise, and for AlreadyStored: no call).
    nlohmann::ordered_json response;
    // The rules' working as the `explain` array (explain.h); null when no
    // validation ran (AlreadyStored, Conflict).
    nlohmann::ordered_json explain;
    // The employee's stored rows as the validation saw them, read only
    // with Shown::Working: the working names the rows it counted by them.
    std::vector<store::StoredRow> storedRows;
};

// The verdict as one word for reports and the audit table: "passed",
// "stored", "stored-cut-down", "rejected", "already-stored", "conflict",
// "not-validated".
const char* verdictCode(Verdict v);

// True when the module lowered the installment (CUOTA) of the row.
bool cutDown(const Outcome& outcome);

// Exit status of one decision: kExitPass passed or stored, kExitRejected
// rejected, kExitUsage already stored or a conflict, kExitDatabase not
// validated.
int outcomeStatus(const Outcome& outcome);

// The current time, UTC, as ISO 8601 ("2026-03-15T08:30:00Z"): when an
// audit record or an import mark was written.
std::string utcNow();

// The failure that ends a command whose row could not be validated
// because the database failed (kExitDatabase), naming the failures.
Failure notValidated(const std::vector<std::string>& latin1Errors);

// How long a command waits for another connection's lock (open, reads,
// begin and commit): 30 s, or the milliseconds in the environment
// variable AXE_WRITER_WAIT_MS. Throws Failure(kExitUsage) when that is
// not a whole number from 0 to 86400000.
store::Wait writerWait();

// Opens a payroll database made by `axe init`, waiting up to writerWait()
// for another connection's lock; what the open changed (an older layout
// brought up to date) is one line on standard error. Throws
// store::StoreError naming what is wrong.
std::unique_ptr<PayrollStore> openPayroll(const std::string& path, store::Access access);

// Builds a proposed row from texts as typed on the command line or in a
// CSV file (UTF-8). Throws Failure(kExitUsage) naming the bad field: a
// missing field, a date that is not YYYY-MM-DD, an amount that is not a
// number, a text with no Latin-1 form or too long for its field.
ProposedRow parseProposedRow(const std::string& employee, const std::string& auxilio,
                             const std::string& start, const std::string& amount,
                             const std::string& number = "", const std::string& state = "");

// Whether the outcome carries the JSON response: only `--json` prints it,
// so imports and the demo do not build it for every row.
enum class Response { Skip, Build };

// What the human form shows: the decision, or the decision and the rules'
// working under it (`--explain`; the outcome then also holds the stored
// rows the working names).
enum class Shown { Decision, Working };

// Runs O_AXE on the row against one state of the database and stores
// nothing.
Outcome checkRow(PayrollStore& payroll, const ProposedRow& row, Response response = Response::Skip,
                 Shown shown = Shown::Decision);

// Work done inside the unit of addRow, just before it commits, whatever
// the verdict but NotValidated (e.g. the import's record of the line it
// has done), so that it is committed with the decision or not at all. A
// row that was not validated is not done.
using InUnit = std::function<void(store::WriteUnit&)>;

// Checks the row and, when it passes, stores it as the AXE buffer then
// holds it, with the row's state; every decision is recorded in the audit
// table. Check, store and audit are one transaction that no other writer
// can interleave with. A row whose number is stored already gives
// Verdict::AlreadyStored when the stored row is this one (same employee,
// type, start and proposed installment) and Verdict::Conflict otherwise;
// neither changes anything but the audit. Throws Failure(kExitUsage) when
// the employee or the auxilio type has no stored row, store::StoreError
// when the database fails (nothing stored then). The audit record keeps
// the rules' working (AuditRecord::working).
Outcome addRow(PayrollStore& payroll, const ProposedRow& row, Response response = Response::Skip,
               const InUnit& inUnit = {}, Shown shown = Shown::Decision);

// A row checked ahead, on a snapshot, as addRow would check it then: its
// outcome (Passed, Rejected or NotValidated) under the number the row
// would have got in that snapshot.
struct CheckedAhead {
    int64_t number = 0;
    Outcome outcome;
};
CheckedAhead checkAhead(store::ReadUnit& snapshot, const ProposedRow& row);

// The same as addRow inside a unit the caller opened and commits (an
// import's unit of many rows): the decision and its audit are written to
// the unit, which the caller then commits, also for NotValidated (its
// audit), or not. With `ahead`, the row is not checked again when that
// check holds in the unit; the caller vouches that nothing the rules read
// of the row's employee, nor anything of the payroll but other employees'
// rows, changed since the snapshot it was checked on.
Outcome addRowIn(store::WriteUnit& unit, const ProposedRow& row, Response response = Response::Skip,
                 const CheckedAhead* ahead = nullptr, Shown shown = Shown::Decision);

// The human form of a decision, UTF-8: the verdict first, then the row,
// the message lines and the fields the module changed; with
// Shown::Working the rules' working last.
void printOutcome(std::ostream& out, const Outcome& outcome, Shown shown = Shown::Decision);

// The rules' working as `--explain` and `axe audit` print it: "  working:"
// and the lines of explainLines() under it ("  working: no rule ran" for
// an empty array).
void printWorking(std::ostream& out, const nlohmann::ordered_json& explain,
                  const std::vector<store::StoredRow>* stored = nullptr);

}  // namespace axe::tool
