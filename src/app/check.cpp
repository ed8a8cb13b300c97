// The check of one JSON request: O_AXE once, against one state of the
// database, with nothing stored.
#include <memory>

#include "app/use_cases.h"
#include "host/common.h"

namespace axe::app {

Outcome checkRequest(PayrollStore& payroll, const Request& request) {
    std::unique_ptr<store::PayrollHost> host;
    WorkingRecorder working;
    try {
        // Every read of the call sees one state of the database.
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        host = snapshot->host();
        try {
            prepareHost(*host, request);
            runValidation(*host, &working);
        } catch (const DatabaseFailure&) {
            // Recorded in the host's journal.
        }
    } catch (const store::StoreError& e) {
        throw storeFailure(e);
    }
    if (host->journal().failed()) throw notValidated(host->journal().errors);
    Outcome o;
    o.validated = true;
    o.verdict = host->globals().NUMERO != 0 ? Verdict::Passed : Verdict::Rejected;
    o.proposed = request.axe;
    o.result = host->buffers().AXE;
    o.globals = host->globals();
    o.journal = std::move(host->journal());
    o.working = std::move(working.rules);
    return o;
}

std::optional<Error> takenNumber(const Outcome& o, const ProposedRow& row) {
    if (o.verdict == Verdict::AlreadyStored) {
        return Error(Error::Kind::Conflict, "number-stored",
                     "N_AUXILIO " + row.number + " is stored already; nothing stored");
    }
    if (o.verdict == Verdict::Conflict) {
        return Error(Error::Kind::Conflict, "number-taken",
                     "N_AUXILIO " + row.number + " is stored already for another row; nothing stored");
    }
    return std::nullopt;
}

}  // namespace axe::app
