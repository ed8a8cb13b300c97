// axe approve --db DB N...: marks stored rows approved, all or none; only
// approved rows count for the once-in-a-lifetime and once-per-window rules.
#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "rows.h"
#include "tool.h"

namespace axe::tool {

namespace {

struct ApproveOptions {
    std::string db;
    std::vector<std::string> numbers;
};

std::string joined(const std::vector<int64_t>& numbers) {
    std::string out;
    for (int64_t n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

}  // namespace

int64_t entryNumber(const std::string& text) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size() ||
        v < 1) {
        throw Failure(kExitUsage, "not an entry number (N_AUXILIO): \"" + text + "\"");
    }
    return v;
}

std::vector<int64_t> approveRows(PayrollStore& payroll, const std::vector<int64_t>& numbers) {
    const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
    std::vector<int64_t> unknown = unit->approve(numbers);
    if (unknown.empty()) unit->commit();  // else nothing is approved
    return unknown;
}

std::string unknownNumbersLine(const std::vector<int64_t>& unknown) {
    return std::string(unknown.size() == 1 ? "no stored row with N_AUXILIO "
                                           : "no stored rows with N_AUXILIO ") +
           joined(unknown) + "; nothing approved";
}

namespace {

int runApprove(const ApproveOptions& opt) {
    std::vector<int64_t> numbers;
    for (const auto& t : opt.numbers) numbers.push_back(entryNumber(t));

    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    const std::vector<int64_t> unknown = approveRows(*payroll, numbers);
    if (!unknown.empty()) throw Failure(kExitUsage, unknownNumbersLine(unknown));
    std::cout << "APPROVED \u2014 N " << joined(numbers) << "\n";
    return kExitPass;
}

}  // namespace

void addApproveCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<ApproveOptions>();
    CLI::App* cmd = app.add_subcommand(
        "approve",
        "Set ESTADOAXE to \"Aprobado\" on stored rows (all of them or, when a number is unknown, none)."
        "\nExit: 0 approved, 2 bad or unknown number, 3 database");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    cmd->add_option("N", opt->numbers, "entry numbers (N_AUXILIO) of stored rows")->required();
    cmd->callback([opt, &status] { status = runApprove(*opt); });
}

}  // namespace axe::tool
