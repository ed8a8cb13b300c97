// Checking and storing proposed auxilio rows: the unit that `add`,
// `import` and `demo` share, and opening the payroll they work on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/recorded_working.h"
#include "axe/records.h"
#include "axe/working.h"
#include "host/journal.h"
#include "store/payroll_store.h"

namespace axe::app {

using store::PayrollStore;
using store::ProposedRow;

enum class Verdict {
    Passed,         // checked only: the row passes
    Stored,         // stored as proposed
    StoredCutDown,  // stored with the installment cut down to the room left
    Rejected,       // not stored
    AlreadyStored,  // the same row is stored already under its N_AUXILIO: nothing done
    Conflict,       // another row is stored under that N_AUXILIO: nothing stored
    Duplicate,      // a row of the same employee, type, start and installment is stored: not confirmed, nothing stored
    NotValidated,   // the database failed while checking: nothing stored
};

struct Outcome {
    Verdict verdict = Verdict::Rejected;
    AxeRecord proposed;  // the AXE buffer before O_AXE
    AxeRecord result;    // the AXE buffer after O_AXE (what is stored)
    int64_t number = 0;  // the stored N_AUXILIO; 0 when nothing was stored
    int64_t duplicateOf = 0;  // Duplicate: the number of the stored row it repeats
    // What the host did (message lines, boxes, statements, parameters,
    // warnings, database failures; Latin-1) and the globals after the
    // call; empty when no validation ran (AlreadyStored, Conflict).
    HostJournal journal;
    Globals globals;
    // The rules' working, one record per rule that ran; the JSON of a
    // response or of the audit is written from it when asked.
    RecordedWorking working;
    bool validated = false;  // a validation ran: `working` and the journal are its own
    // NotValidated because a rule's pass-through statement failed, the
    // host's own reads all answered: the module's answer is whole, but a
    // rule that could not run has not passed.
    bool onlyStatementsFailed = false;
    // The audit of a row not validated was refused by the database: its
    // failure is the last of the journal's errors, and the unit is not
    // committed.
    bool auditRefused = false;
    // The employee's stored rows as the validation saw them, read only
    // with Shown::Working: the working names the rows it counted by them.
    std::vector<store::StoredRow> storedRows;
};

// The texts of the journal's statement error boxes.
std::vector<std::string> boxTexts(const HostJournal& journal);

// The verdict as one word for reports and the audit table: "passed",
// "stored", "stored-cut-down", "rejected", "already-stored", "conflict",
// "not-validated".
const char* verdictCode(Verdict v);

// True when the module lowered the installment (CUOTA) of the row.
bool cutDown(const Outcome& outcome);

// The current time, UTC, as ISO 8601 ("2026-03-15T08:30:00Z"): when an
// audit record or an import mark was written.
std::string utcNow();

// The error that ends a call whose row could not be validated because the
// database failed (Database, "not-validated"), naming the failures.
Error notValidated(const std::vector<std::string>& latin1Errors);

// How long a command waits for another connection's lock (open, reads,
// begin and commit): 30 s, or the milliseconds in the environment
// variable AXE_WRITER_WAIT_MS. Throws Error (BadInput, "writer-wait")
// when that is not a whole number from 0 to 86400000.
store::Wait writerWait();

// An open payroll and what the open changed in it (an older layout
// brought up to date), one line for the front to show; "" when nothing.
struct OpenedPayroll {
    std::unique_ptr<PayrollStore> store;
    std::string notice;
};

// Opens a payroll database made by `axe init`, waiting up to writerWait()
// for another connection's lock. Throws Error naming what is wrong.
OpenedPayroll openPayroll(const std::string& path, store::Access access);

// A plain non-negative decimal: digits, an optional point and digits; no
// sign, never locale-dependent, no exponent, no "inf" or "nan" (an
// installment below zero would lower the capped total of later rows).
// nullopt when the text is not one.
std::optional<double> parsePlainDecimal(std::string_view text);

// Whether a line break may stand in a text: only where it belongs to the
// value, inside a quoted CSV field (an import has always kept it).
enum class LineBreaks { Refused, Kept };

// Builds a proposed row from texts as typed on the command line, sent to
// the API or read from a CSV file (UTF-8). Throws Error (BadInput) naming
// the bad field: a missing field, a date that is not YYYY-MM-DD, an amount
// that is not a number, a text with a control character or a NUL, with no
// Latin-1 form or too long for its field.
ProposedRow parseProposedRow(const std::string& employee, const std::string& auxilio,
                             const std::string& start, const std::string& amount,
                             const std::string& number = "", const std::string& state = "",
                             LineBreaks breaks = LineBreaks::Refused);

// What the human form shows: the decision, or the decision and the rules'
// working under it (`--explain`; the outcome then also holds the stored
// rows the working names).
enum class Shown { Decision, Working };

// Runs O_AXE on the row against one state of the database and stores
// nothing.
Outcome checkRow(PayrollStore& payroll, const ProposedRow& row, Shown shown = Shown::Decision);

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
// neither changes anything but the audit. Throws Error: BadInput
// ("unknown-employee", "unknown-auxilio-type") when the employee or the
// auxilio type has no stored row, Busy or Database when the database
// fails (nothing stored then). The audit record keeps the rules' working
// (AuditRecord::working).
Outcome addRow(PayrollStore& payroll, const ProposedRow& row, const InUnit& inUnit = {},
               Shown shown = Shown::Decision);

// A row checked ahead, on a snapshot, as addRow would check it then: its
// outcome (Passed, Rejected or NotValidated) under the number the row
// would have got in that snapshot, with what a unit of an import uses of
// it: the journal without its statements and parameters, the rules that
// ran without their fields, and the working as the audit keeps it.
struct CheckedAhead {
    int64_t number = 0;
    Outcome outcome;
    std::string workingText;  // the working as the audit keeps it, made on the checking thread
    // Where the entry number stands in workingText (the lifetime rule's
    // number and its statement's literal), found on the checking thread
    // too: the unit writes another number there without searching.
    enum class NumberIn { Nowhere, Places, Unknown } numberIn = NumberIn::Nowhere;
    size_t fieldAt = 0, sqlAt = 0;
    // What the snapshot had seen (ReadUnit::seenMark), where the database
    // tells it: the unit trusts the check only while nobody else committed since.
    std::string seen;
};
CheckedAhead checkAhead(store::ReadUnit& snapshot, const ProposedRow& row);

// The same as addRow inside a unit the caller opened and commits (an
// import's unit of many rows): the decision and its audit are written to
// the unit, which the caller then commits, also for NotValidated (its
// audit), or not. With `ahead`, the row is not checked again when that
// check holds in the unit (its outcome is then moved out of it); the
// caller vouches that nothing the rules read
// of the row's employee, nor anything of the payroll but other employees'
// rows, changed since the snapshot it was checked on. Throws Error as
// addRow does for an unknown employee or type, store::StoreError when the
// database fails (the caller's unit is then to be rolled back).
Outcome addRowIn(store::WriteUnit& unit, const ProposedRow& row, CheckedAhead* ahead = nullptr,
                 Shown shown = Shown::Decision);

// Runs the rules on the row under the number inside the unit, as a check
// would, storing nothing (a replay of stored rows).
Outcome validateAs(store::ReadUnit& unit, const ProposedRow& row, int64_t number);

// Whether a check ahead gives the outcome the unit would give the row
// under `number` (see rows.cpp).
bool aheadHolds(const CheckedAhead& ahead, int64_t number);

}  // namespace axe::app
