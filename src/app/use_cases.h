// The work of the commands apart from their command lines, so that the
// HTTP service answers exactly as `axe check`, `add`, `approve`, `param`
// and `import` do. Each throws Failure (kExitUsage for bad input,
// kExitDatabase for a database that failed) or store::StoreError as the
// command would.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "axe/params.h"
#include "request.h"
#include "rows.h"

namespace axe::tool {

// --- check --------------------------------------------------------------------

struct CheckAnswer {
    nlohmann::ordered_json response;  // as `axe check --request` prints it
    int status = kExitPass;           // kExitPass or kExitRejected
};

// Runs O_AXE once on the request against one state of the database.
// Throws Failure(kExitDatabase) when the database failed under the host's
// reads (the row is not validated).
CheckAnswer checkRequest(PayrollStore& payroll, const Request& request);

// --- add ------------------------------------------------------------------------

// The line that refuses a row whose number is taken (AlreadyStored or
// Conflict); nullopt for any other verdict.
std::optional<std::string> takenNumberLine(const Outcome& outcome, const ProposedRow& row);

// The `add --json` response: the check response plus "stored" (the
// number, or null).
nlohmann::ordered_json addResponse(const Outcome& outcome);

// --- audit ----------------------------------------------------------------------

// One audit record as `axe audit --json` prints it, its working as `explain`.
nlohmann::ordered_json auditRecordJson(const store::AuditRecord& record);

// --- approve ----------------------------------------------------------------------

// An entry number as typed. Throws Failure(kExitUsage) when it is not one.
int64_t entryNumber(const std::string& text);

// Approves the rows, all or none: the numbers that have no stored row
// (nothing approved then), empty when all were approved.
std::vector<int64_t> approveRows(PayrollStore& payroll, const std::vector<int64_t>& numbers);

// "no stored row with N_AUXILIO 7; nothing approved".
std::string unknownNumbersLine(const std::vector<int64_t>& unknown);

// --- param ------------------------------------------------------------------------

// Throws Failure(kExitUsage) when the concept code is one the module
// could never look up.
void checkConcept(const std::string& conceptCode);

// The catalogue entry of a name as typed ("AXE:" may be left out). Throws
// Failure(kExitUsage) naming the known names.
const ParamDef& paramArg(const std::string& name);

struct ConceptParams {
    std::map<std::string, std::string> stored;  // by name
    std::vector<store::AuxilioType> types;      // that point to the concept
};
ConceptParams conceptParams(PayrollStore& payroll, const std::string& conceptCode);

struct ParamChange {
    std::optional<std::string> before;  // nullopt: it was not set
    bool noType = false;                // no auxilio type points to the concept
};
// Stores the value (UTF-8, with a Latin-1 form). Throws Failure(kExitUsage)
// when it has none.
ParamChange setConceptParam(PayrollStore& payroll, const std::string& conceptCode, const ParamDef& p,
                            const std::string& value);

// --- import -------------------------------------------------------------------------

// Where the lines of an import's report go.
class ImportReport {
public:
    virtual ~ImportReport() = default;
    // Before the first line (not called for a file imported already).
    virtual void begin() = 0;
    // One input row: its line, verdict word ("bad" for a row that could not
    // be read), the stored number (0 none) and its messages, one line.
    virtual void line(size_t line, const char* verdict, int64_t number, const std::string& messages) = 0;
    // The report is whole (also when the run stopped).
    virtual void commit() = 0;
};

struct ImportTally {
    size_t rows = 0;  // rows read this run
    size_t stored = 0, cutDown = 0, rejected = 0, bad = 0, conflicts = 0, already = 0;
    size_t doneBefore = 0;     // rows a previous run did
    int64_t resumedAfter = 0;  // the line it got to; 0 not resumed
    size_t notDone = 0;        // rows left when the run stopped
    size_t stoppedAt = 0;      // the line it stopped at; 0 not stopped
    std::vector<size_t> badLines;
    bool alreadyImported = false;  // the whole file was done before: nothing done
    std::string doneOn;            // alreadyImported: when
};

// What the import tells as it goes: the summary (`out`), the bad rows and
// the progress bar (`err`, the bar only when `terminal`).
struct ImportConsole {
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;
    bool reportFile = false;  // a report file was asked for
};

// Opens the payroll once the file has been read as usable: an unusable
// one never touches the database.
using OpenPayroll = std::function<std::unique_ptr<PayrollStore>()>;

// Imports the CSV text (the bytes of the file called `name`) as `axe
// import` does, into the payroll `open` gives; `jobs` workers check rows
// ahead, each on its own connection to `db` (0: one per core). The tally
// fills as it goes, so it tells how far a run that threw got. Returns the
// exit status (0, 1 some rows rejected, 2 some bad); throws Failure when
// the file is unusable or the run stopped.
int importCsv(const OpenPayroll& open, const std::string& db, unsigned jobs, const std::string& bytes,
              const std::string& name, ImportReport& report, const ImportConsole& console,
              ImportTally& tally);

}  // namespace axe::tool
