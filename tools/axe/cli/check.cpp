// axe check --db DB --request FILE: runs O_AXE once on one request and
// prints the response; or the same for one row named by the row flags,
// printed in the human form unless --json. The database is only read.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "app/json.h"
#include "app/use_cases.h"
#include "cli/render.h"
#include "cli/row_flags.h"
#include "cli/tool.h"

namespace axe::tool {

using namespace app;

namespace {

struct CheckOptions {
    std::string db;
    std::string request;
    RowFlags row;
    bool json = false;
    bool explain = false;
};

// The JSON text of a file, "-" for standard input, as a request's value.
nlohmann::json readJson(const std::string& file) {
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            throw Error(Error::Kind::BadInput, "file-read",
                        "cannot read request " + file + ": " + std::strerror(errno));
        }
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    return parseJson(text);
}

int runRowCheck(const CheckOptions& opt) {
    const ProposedRow row = parseRowFlags(opt.row);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    // The JSON carries the working whatever --explain says.
    const Shown shown = opt.explain && !opt.json ? Shown::Working : Shown::Decision;
    const Outcome o = checkRow(*payroll, row, shown);
    if (o.verdict == Verdict::NotValidated) throw notValidated(o.journal.errors);
    if (opt.json) {
        std::cout << checkResponseJson(o).dump(2) << "\n";
    } else {
        printOutcome(std::cout, o, shown);
    }
    return outcomeStatus(o);
}

int runCheck(const CheckOptions& opt, bool requestGiven) {
    if (!requestGiven) {
        const RowFlags& f = opt.row;
        const bool anyRowFlag = !(f.employee.empty() && f.auxilio.empty() && f.start.empty() &&
                                  f.amount.empty() && f.number.empty());
        if (!anyRowFlag) {
            throw usage("give --request FILE or the row flags --employee --auxilio --start --amount");
        }
        return runRowCheck(opt);
    }
    // The request first: a bad one never touches the database.
    const Request request = parseRequest(readJson(opt.request));
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const Outcome o = checkRequest(*payroll, request);
    std::cout << checkResponseJson(o).dump(2) << "\n";
    // The module answered, but a rule could not run: not validated.
    if (o.verdict == Verdict::NotValidated) throw notValidated(o.journal.errors);
    return outcomeStatus(o);
}

}  // namespace

void addCheckCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<CheckOptions>();
    CLI::App* cmd = app.add_subcommand(
        "check",
        "Validate one auxilio row without storing anything: a JSON request (--request) answered in "
        "JSON, or the row flags answered in words (JSON with --json).\nExit: 0 passes, 1 rejected, "
        "2 bad input or usage, 3 database (also: the database failed during the check or a rule's statement "
        "failed, so the row is not validated; with --request the response is printed before the failure)");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    CLI::Option* request =
        cmd->add_option("--request", opt->request, "JSON request file, - for standard input");
    for (CLI::Option* flag : addRowFlags(*cmd, opt->row, false, false)) request->excludes(flag);
    cmd->add_flag("--json", opt->json, "with the row flags: print the JSON response instead");
    cmd->add_flag("--explain", opt->explain,
                  "with the row flags: show the working of every rule under the verdict (the JSON response "
                  "always carries it as \"explain\")")
        ->excludes(request);
    cmd->callback([opt, request, &status] { status = runCheck(*opt, request->count() > 0); });
}

}  // namespace axe::tool
