// What the commands share beyond their flags: opening the payroll with its
// notice on standard error, and a decision's exit status.
#include <iostream>

#include "app/shown.h"
#include "cli/tool.h"

namespace axe::tool {

std::unique_ptr<app::PayrollStore> openPayroll(const std::string& path, store::Access access) {
    app::OpenedPayroll opened = app::openPayroll(path, access);
    if (!opened.notice.empty()) std::cerr << "axe: " << app::shownValue(opened.notice, std::string::npos) << "\n";
    return std::move(opened.store);
}

int outcomeStatus(const app::Outcome& o) {
    using app::Verdict;
    switch (o.verdict) {
        case Verdict::Passed:
        case Verdict::Stored:
        case Verdict::StoredCutDown:
            return kExitPass;
        case Verdict::Rejected:
            return kExitRejected;
        case Verdict::AlreadyStored:
        case Verdict::Conflict:
            return kExitUsage;
        case Verdict::NotValidated:
            return kExitDatabase;
    }
    return kExitRejected;
}

}  // namespace axe::tool
