/*
 * Binds the flags of one proposed row to a RowFlags and later turns the filled struct into a
 * ProposedRow. addRowFlags runs while the command is set up, and parseRowFlags after the command
 * line has been parsed.
 */
#include "cli/row_flags.h"

#include <CLI/CLI.hpp>

#include <utility>

#include "cli/tool.h"

namespace axe::tool {

// The options write straight into f, so f must outlive the parsing.
std::vector<CLI::Option*> addRowFlags(CLI::App& cmd, RowFlags& f, bool required, bool withState) {
    std::vector<CLI::Option*> opts = {
        cmd.add_option("--employee", f.employee, "employee code (EMPLEADO)"),
        cmd.add_option("--auxilio", f.auxilio, "auxilio type code (AUXILIO)"),
        cmd.add_option("--start", f.start, "start date YYYY-MM-DD (F_INI)"),
        cmd.add_option("--amount", f.amount, "installment, e.g. 300 or 300.50 (CUOTA)"),
    };
    // Done before --number and --state join the list, so those two stay optional.
    if (required) {
        for (CLI::Option* o : opts) o->required();
    }
    opts.push_back(
        cmd.add_option("--number", f.number, "entry number (N_AUXILIO); default: the next free one"));
    if (withState) {
        // default_str sets the text the help shows; f.state itself stays empty when the flag is
        // absent.
        opts.push_back(cmd.add_option("--state", f.state, "state stored with the row (ESTADOAXE)")
                           ->default_str("Pendiente"));
    }
    return opts;
}

app::ProposedRow parseRowFlags(const RowFlags& f) {
    const std::pair<const char*, const std::string*> required[] = {{"--employee", &f.employee},
                                                                   {"--auxilio", &f.auxilio},
                                                                   {"--start", &f.start},
                                                                   {"--amount", &f.amount}};
    // Needed when the flags were added with required off. The first empty one in this order is
    // named.
    for (const auto& [flag, value] : required) {
        if (value->empty()) throw usage(std::string(flag) + " is required");
    }
    return app::parseProposedRow(f.employee, f.auxilio, f.start, f.amount, f.number, f.state);
}

}  // namespace axe::tool
