// Checking and storing proposed auxilio rows: the unit that `add`,
// `import` and `demo` share, and the human form of a decision.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "axe/records.h"
#include "host/sqlite_db.h"

namespace axe::tool {

// One row as a clerk proposes it. Texts are Latin-1.
struct ProposedRow {
    std::string employee;
    std::string auxilio;
    int32_t start = 0;            // day number of F_INI
    double amount = 0;            // CUOTA as proposed
    std::string number;           // N_AUXILIO; "" takes the next free number
    std::string state = "Pendiente";
};

enum class Verdict {
    Passed,         // checked only: the row passes
    Stored,         // stored as proposed
    StoredCutDown,  // stored with the installment cut down to the room left
    Rejected,       // not stored
    AlreadyStored,  // a row with that N_AUXILIO is stored already: nothing done
};

struct Outcome {
    Verdict verdict = Verdict::Rejected;
    AxeRecord proposed;  // the AXE buffer before O_AXE
    AxeRecord result;    // the AXE buffer after O_AXE (what is stored)
    int64_t number = 0;  // the stored N_AUXILIO; 0 when nothing was stored
    std::vector<std::string> lines;     // RRU lines, Latin-1
    std::vector<std::string> boxes;     // statement error box texts, Latin-1
    std::vector<std::string> warnings;  // host warnings, Latin-1
    // The response as `axe check` prints it, built only when asked for
    // (null otherwise, and for AlreadyStored: no call).
    nlohmann::ordered_json response;
};

// The verdict as one word for reports and the audit table: "passed",
// "stored", "stored-cut-down", "rejected", "already-stored".
const char* verdictCode(Verdict v);

// True when the module lowered the installment (CUOTA) of the row.
bool cutDown(const Outcome& outcome);

// Exit status of one decision: kExitPass passed or stored, kExitRejected
// rejected, kExitUsage already stored.
int outcomeStatus(const Outcome& outcome);

// Opens a payroll database made by `axe init`; throws Failure(kExitDatabase)
// naming what is wrong. Writers wait for each other's units (busy timeout).
sqlite::Db openPayroll(const std::string& path, sqlite::Db::Access access);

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

// Runs O_AXE on the row against the database and stores nothing.
Outcome checkRow(sqlite::Db& db, const ProposedRow& row, Response response = Response::Skip);

// Checks the row and, when it passes, stores it as the AXE buffer then
// holds it, with the row's state; every decision is recorded in the audit
// table. Check, store and audit are one transaction that no other writer
// can interleave with. A row whose number is stored already gives
// Verdict::AlreadyStored and changes nothing.
Outcome addRow(sqlite::Db& db, const ProposedRow& row, Response response = Response::Skip);

// The human form of a decision, UTF-8: the verdict first, then the row,
// the message lines and the fields the module changed.
void printOutcome(std::ostream& out, const Outcome& outcome);

}  // namespace axe::tool
