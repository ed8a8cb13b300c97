// axe approve --db DB N...: marks stored rows approved, all or none; only
// approved rows count for the once-in-a-lifetime and once-per-window rules.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/json.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/tool.h"

namespace axe::tool {

using namespace app;

namespace {

// Approves a list of stored rows by number. runApprove converts every typed number before it opens
// the payroll, gives approveRows the whole list with the actor, then prints the same numbers as
// JSON or as one line. The print is reached only when approveRows returned without throwing, so
// both forms end in kExitPass.
struct ApproveOptions {
    std::string db;
    std::vector<std::string> numbers;
    bool json = false;
};

int runApprove(const ApproveOptions& opt) {
    std::vector<int64_t> numbers;
    for (const auto& t : opt.numbers) numbers.push_back(entryNumber(t));

    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    // The list goes over in one call; a loop here would let early rows be approved before a later
    // number failed.
    approveRows(*payroll, cliActor(*payroll, opt.db), numbers);
    if (opt.json) {
        std::cout << ojson{{"approved", numbers}}.dump(2) << "\n";
        return kExitPass;
    }
    std::cout << "APPROVED \u2014 N " << numberList(numbers) << "\n";
    return kExitPass;
}

}  // namespace

void addApproveCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<ApproveOptions>();
    CLI::App* cmd = app.add_subcommand(
        "approve",
        "Set ESTADOAXE to \"Aprobado\" on stored rows (all of them or, when a number is unknown, none)."
        "\nNobody approves a row they entered (on a payroll with users); approvers only."
        "\nExit: 0 approved, 2 bad or unknown number, a rejected row, or not allowed, 3 database");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    // The vector target lets CLI11 take several values, and required() demands at least one, so
    // runApprove gets a list that is not empty.
    cmd->add_option("N", opt->numbers, "entry numbers (N_AUXILIO) of stored rows")->required();
    cmd->add_flag("--json", opt->json, "print {\"approved\": [N, ...]} as the API gives it");
    cmd->callback([opt, &status] { status = runApprove(*opt); });
}

}  // namespace axe::tool
