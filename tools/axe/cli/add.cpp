// axe add: checks one row and stores it when it passes, as the AXE buffer
// holds it after the call, in one unit with its audit record.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "row_flags.h"
#include "rows.h"
#include "shown.h"
#include "tool.h"

namespace axe::tool {

std::vector<CLI::Option*> addRowFlags(CLI::App& cmd, RowFlags& f, bool required, bool withState) {
    std::vector<CLI::Option*> opts = {
        cmd.add_option("--employee", f.employee, "employee code (EMPLEADO)"),
        cmd.add_option("--auxilio", f.auxilio, "auxilio type code (AUXILIO)"),
        cmd.add_option("--start", f.start, "start date YYYY-MM-DD (F_INI)"),
        cmd.add_option("--amount", f.amount, "installment, e.g. 300 or 300.50 (CUOTA)"),
    };
    if (required) {
        for (CLI::Option* o : opts) o->required();
    }
    opts.push_back(
        cmd.add_option("--number", f.number, "entry number (N_AUXILIO); default: the next free one"));
    if (withState) {
        opts.push_back(cmd.add_option("--state", f.state, "state stored with the row (ESTADOAXE)")
                           ->default_str("Pendiente"));
    }
    return opts;
}

ProposedRow parseRowFlags(const RowFlags& f) {
    const std::pair<const char*, const std::string*> required[] = {{"--employee", &f.employee},
                                                                   {"--auxilio", &f.auxilio},
                                                                   {"--start", &f.start},
                                                                   {"--amount", &f.amount}};
    for (const auto& [flag, value] : required) {
        if (value->empty()) throw Failure(kExitUsage, std::string(flag) + " is required");
    }
    // Refused as import refuses them: a stored control character would
    // steer the terminal of whoever lists the row later.
    const std::pair<const char*, const std::string*> columns[] = {
        {"EMPLEADO", &f.employee}, {"AUXILIO", &f.auxilio}, {"ESTADOAXE", &f.state}};
    for (const auto& [column, value] : columns) {
        for (const char ch : *value) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == 0x7f) {
                throw Failure(kExitUsage, std::string("bad ") + column + " \"" + shownValue(*value) +
                                              "\": holds a control character");
            }
        }
    }
    return parseProposedRow(f.employee, f.auxilio, f.start, f.amount, f.number, f.state);
}

std::optional<std::string> takenNumberLine(const Outcome& o, const ProposedRow& row) {
    if (o.verdict == Verdict::AlreadyStored) {
        return "N_AUXILIO " + row.number + " is stored already; nothing stored";
    }
    if (o.verdict == Verdict::Conflict) {
        return "N_AUXILIO " + row.number + " is stored already for another row; nothing stored";
    }
    return std::nullopt;
}

nlohmann::ordered_json addResponse(const Outcome& o) {
    nlohmann::ordered_json out = o.response;
    out["stored"] = o.number != 0 ? nlohmann::ordered_json(o.number) : nlohmann::ordered_json(nullptr);
    return out;
}

namespace {

struct AddOptions {
    std::string db;
    RowFlags row;
    bool json = false;
    bool explain = false;
};

int runAdd(const AddOptions& opt) {
    // The row first: a bad one never touches the database.
    const ProposedRow row = parseRowFlags(opt.row);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    const Shown shown = opt.explain && !opt.json ? Shown::Working : Shown::Decision;
    const Outcome o = addRow(*payroll, row, opt.json ? Response::Build : Response::Skip, {}, shown);
    if (const auto taken = takenNumberLine(o, row)) throw Failure(kExitUsage, *taken);
    if (o.verdict == Verdict::NotValidated) throw notValidated(o.errors);
    if (opt.json) {
        std::cout << addResponse(o).dump(2) << "\n";
    } else {
        printOutcome(std::cout, o, shown);
    }
    return outcomeStatus(o);
}

}  // namespace

void addAddCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<AddOptions>();
    CLI::App* cmd = app.add_subcommand(
        "add",
        "Check one auxilio row and store it when it passes (with the installment the checks allow); "
        "every decision is audited.\nExit: 0 stored, 1 rejected, 2 bad input, number stored already, or an "
        "employee or auxilio type with no stored row, 3 database (also: it failed during the check; nothing "
        "stored)");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    addRowFlags(*cmd, opt->row, true, true);
    cmd->add_flag("--json", opt->json, "print the response of axe check plus \"stored\": number or null");
    cmd->add_flag("--explain", opt->explain,
                  "show the working of every rule under the verdict (the JSON response always carries it as "
                  "\"explain\"); the audit keeps it either way");
    cmd->callback([opt, &status] { status = runAdd(*opt); });
}

}  // namespace axe::tool
