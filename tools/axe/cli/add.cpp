// axe add: checks one row and stores it when it passes, as the AXE buffer
// holds it after the call, in one unit with its audit record.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "app/json.h"
#include "app/use_cases.h"
#include "cli/render.h"
#include "cli/row_flags.h"
#include "cli/tool.h"

namespace axe::tool {

using namespace app;

namespace {

// Runs one proposed row through the checks and stores it when they allow. CLI11 fills these
// options while parsing, then its callback calls runAdd, which turns the row flags into a
// ProposedRow, opens the store read-write, resolves the actor and hands the row to addRow. The
// Outcome decides the rest: an exception for a taken number or a check that could not finish,
// otherwise a printed answer and an exit status.
struct AddOptions {
    std::string db;
    RowFlags row;
    bool json = false;
    bool explain = false;
    bool duplicateOk = false;
};

int runAdd(const AddOptions& opt) {
    // The row first: a bad one never touches the database.
    ProposedRow row = parseRowFlags(opt.row);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    const Actor actor = cliActor(*payroll, opt.db);
    checkNewRow(actor, row);
    // Overwrites whatever the parsed flags left here, so the name kept with the row is the
    // resolved actor's.
    row.enteredBy = actor.name;
    row.action = "add";
    row.duplicateOk = opt.duplicateOk;
    // The JSON response carries the working anyway, so --explain asks for it only in the human
    // form: --explain alone gives Working, --explain with --json gives Decision.
    const Shown shown = opt.explain && !opt.json ? Shown::Working : Shown::Decision;
    const Outcome o = addRow(*payroll, row, {}, shown);
    // Both throws come before any output, so neither case leaves a response on standard output.
    if (const auto taken = takenNumber(o, row)) throw *taken;
    if (o.verdict == Verdict::NotValidated) throw notValidated(o.journal.errors);
    if (opt.json) {
        std::cout << addResponseJson(o).dump(2) << "\n";
    } else {
        printOutcome(std::cout, o, shown);
    }
    return outcomeStatus(o);
}

}  // namespace

void addAddCommand(CLI::App& app, int& status) {
    // The callback copies this pointer, which keeps the option targets alive after this function
    // returns; CLI11 writes into them only later, when it parses.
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
    cmd->add_flag("--duplicate-ok", opt->duplicateOk,
                  "store it even when a row of the same employee, type, start and installment is stored (without "
                  "it such a row is refused, exit 2)");
    cmd->add_flag("--explain", opt->explain,
                  "show the working of every rule under the verdict (the JSON response always carries it as "
                  "\"explain\"); the audit keeps it either way");
    cmd->callback([opt, &status] { status = runAdd(*opt); });
}

}  // namespace axe::tool
