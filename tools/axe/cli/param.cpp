// axe param list|get|set: the concept parameters of a payroll database
// (table CPT), by the names the module reads them with.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shown.h"
#include "app/json.h"
#include "app/use_cases.h"
#include "axe/params.h"
#include "cli/tool.h"
#include "support/calendar.h"

namespace axe::tool {

using namespace app;

namespace {

// One instance serves all four subcommands, and each fills only the fields it registers. Empty
// text means "not given": runHistory then asks for no particular name, and runSet passes 0 as the
// start day.
struct ParamOptions {
    std::string db;
    std::string conceptCode;
    std::string name;
    std::string value;
    std::string from;
    bool raw = false;
    bool json = false;
};

}  // namespace

namespace {

// Characters of a UTF-8 text, for aligning columns.
size_t width(std::string_view utf8) {
    // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts code
    // points: "año" is 4 bytes but has width 3. A byte count would pull accented rows out of line.
    return static_cast<size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// At least one space always follows the text, so columns never touch. With to = 7, a text of width
// 3 gets 5 spaces and ends at column 8; a text of width 7 or more gets just one.
std::string padded(const std::string& text, size_t to) {
    const size_t w = width(text);
    return w >= to ? text + " " : text + std::string(to - w + 1, ' ');
}

// Walks the catalogue rather than the stored rows, so parameters without a value are listed too.
// The JSON form returns before any of the table is built.
int runList(const ParamOptions& opt) {
    checkConcept(opt.conceptCode);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const ConceptParams params = conceptParams(*payroll, opt.conceptCode);
    if (opt.json) {
        std::cout << conceptParamsJson(opt.conceptCode, params).dump(2) << "\n";
        return kExitPass;
    }
    const std::map<std::string, std::string>& stored = params.stored;

    struct Row {
        const ParamDef* def;
        std::string value;  // as shown
    };
    std::vector<Row> rows;
    // The starting width of 7 is that of "(unset)", so the column fits even when no parameter has
    // a value.
    size_t valueWidth = 7, set = 0;
    for (const ParamDef* p : kCatalogue) {
        const auto v = stored.find(std::string(p->name));
        const auto from = params.from.find(std::string(p->name));
        // A start day of 0 counts as no date, and the value is then shown without "from".
        const bool dated = from != params.from.end() && from->second != 0;
        rows.push_back({p, v != stored.end() ? quotedValue(v->second) + (dated ? " from " + isoDate(from->second) : "")
                                             : "(unset)"});
        if (v != stored.end()) ++set;
        // A value wider than 24 does not widen the column for every row; padded lets it run over
        // and pushes only its own meaning to the right.
        valueWidth = std::max(valueWidth, std::min<size_t>(width(rows.back().value), 24));
    }
    // The auxilio types that point to the concept, as "01 Auxilio educativo".
    std::vector<std::string> types;
    for (const store::AuxilioType& t : params.types) types.push_back(t.code + " " + t.name);

    std::cout << "Concept " << opt.conceptCode << ": " << set << " of " << kCatalogue.size()
              << " parameters set (in force today)\n";
    if (types.empty()) {
        std::cout << "No auxilio type (AXT) belongs to this concept.\n";
    } else {
        std::cout << "Auxilio types:";
        // The first element is recognised by its address, which works only because t is a
        // reference; a copy would never match, and the list would begin with a comma.
        for (const auto& t : types) std::cout << (&t == &types.front() ? " " : ", ") << t;
        std::cout << "\n";
    }
    for (const Row& r : rows) {
        std::cout << "  " << padded(std::string(r.def->name), 20) << padded(r.value, valueWidth)
                  << r.def->meaning << "\n";
    }
    return kExitPass;
}

// The value goes to standard output alone on its line and the "not set" message to standard error,
// so a script can capture the one without the other. Both output forms return kExitRejected for an
// unset parameter.
int runGet(const ParamOptions& opt) {
    checkConcept(opt.conceptCode);
    const ParamDef& p = paramArg(opt.name);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const auto v = conceptParam(*payroll, opt.conceptCode, p);
    if (opt.json) {
        // An unset parameter gives null, which keeps it apart from one stored as empty text.
        std::cout << ojson{{"concept", opt.conceptCode}, {"name", p.name}, {"value", v ? ojson(*v) : ojson(nullptr)}}
                         .dump(2)
                  << "\n";
        return v ? kExitPass : kExitRejected;
    }
    if (!v) {
        std::cerr << "axe param get: " << p.name << " is not set for concept " << opt.conceptCode
                  << " (the module reads it as empty)\n";
        return kExitRejected;
    }
    std::cout << *v << "\n";
    return kExitPass;
}

// The arguments are all examined before the database is opened for writing, so a bad concept,
// name, value or date ends the command first.
int runSet(const ParamOptions& opt) {
    checkConcept(opt.conceptCode);
    const ParamDef& p = paramArg(opt.name);
    checkParamValue(opt.value);
    const int32_t from = opt.from.empty() ? 0 : dayArg(opt.from, "--from");
    // The result is dropped: the call is here for its check of the value against the parameter.
    // --raw skips this one, while checkParamValue above applies either way.
    if (!opt.raw) checkedParamValue(p, opt.value);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadWrite);
    const ParamChange change =
        setConceptParam(*payroll, cliActor(*payroll, opt.db), opt.conceptCode, p, opt.value, from, opt.raw);
    if (opt.json) {
        std::cout << paramChangeJson(opt.conceptCode, p, opt.value, change).dump(2) << "\n";
        return kExitPass;
    }
    const std::string shown = hundredthsShown(p, change.value);
    // Value, start day and previous value are taken from the returned change, not from the
    // options, so the line also shows the day used when --from was left out.
    std::cout << opt.conceptCode << " " << p.name << " = " << quotedValue(change.value)
              << (shown.empty() ? "" : " (" + shown + ")") << " from " << isoDate(change.from) << " (was "
              << (change.before ? quotedValue(*change.before) : "unset") << ")\n";
    if (change.noType)
        std::cerr << "note: no auxilio type (AXT) belongs to concept " << opt.conceptCode << " yet\n";
    return kExitPass;
}

int runHistory(const ParamOptions& opt) {
    checkConcept(opt.conceptCode);
    // A given name is replaced by its catalogue spelling before the lookup; paramArg is not called
    // for an empty one, which stands for every parameter.
    const std::string name = opt.name.empty() ? std::string() : std::string(paramArg(opt.name).name);
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const std::vector<ValueVersion> versions = valueHistory(*payroll, "CPT", opt.conceptCode, name);
    if (opt.json) {
        std::cout << historyJson("CPT", versions).dump(2) << "\n";
        return kExitPass;
    }
    printHistory(std::cout, "CPT", versions);
    return kExitPass;
}

}  // namespace

// The callbacks run during parsing, after this function has returned. They hold opt by shared
// pointer, which keeps the option targets alive, but status by reference, so the caller's variable
// must outlive the parse.
void addParamCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<ParamOptions>();
    CLI::App* cmd = app.add_subcommand(
        "param", "Show or change the concept parameters that switch the rules on (table CPT)");
    // Exactly one subcommand per run, which is what lets all of them share one ParamOptions.
    cmd->require_subcommand(1);
    cmd->footer(
        "Names are those of the catalogue, e.g. AXE:MNJ_TOPE; the prefix AXE: may be left out.\n"
        "A row is checked against the version in force on its start date (F_INI).\n"
        "Exit status: 0 done, 1 (get) the parameter is not set, 2 bad usage or unknown name, "
        "3 database problem.");

    // Positionals are filled in the order they are added, so CONCEPT must be registered here
    // before a subcommand adds NAME and VALUE.
    auto common = [&](CLI::App* sub) {
        sub->add_option("--db", opt->db, "payroll database made by axe init")->required();
        sub->add_option("CONCEPT", opt->conceptCode, "payroll concept code (AXT.CONCEPTO)")->required();
        sub->add_flag("--json", opt->json, "print the answer as JSON, as the API gives it");
    };
    CLI::App* list = cmd->add_subcommand("list", "All parameters of a concept: value or unset, and meaning");
    common(list);
    list->callback([opt, &status] { status = runList(*opt); });

    CLI::App* get = cmd->add_subcommand("get", "Print the stored value of one parameter");
    common(get);
    get->add_option("NAME", opt->name, "parameter name")->required();
    get->callback([opt, &status] { status = runGet(*opt); });

    CLI::App* set = cmd->add_subcommand(
        "set", "Record a new version of one parameter, in force from a day on (the old one is kept)");
    common(set);
    set->add_option("NAME", opt->name, "parameter name")->required();
    set->add_option("VALUE", opt->value, "value as the catalogue gives it (a letter, or a whole number)")
        ->required();
    set->add_option("--from", opt->from, "first day it is in force, YYYY-MM-DD (default: today)");
    set->add_flag("--raw", opt->raw, "store any text the module accepts, as it is");
    set->callback([opt, &status] { status = runSet(*opt); });

    CLI::App* history = cmd->add_subcommand("history", "Every version of a concept's parameters: value, from, who");
    common(history);
    history->add_option("NAME", opt->name, "parameter name (default: all)");
    history->callback([opt, &status] { status = runHistory(*opt); });
}

}  // namespace axe::tool
