// axe minimum|rate|salary set|history: the minimum salaries (VSY), the
// exchange rates (MNDC) and the employees' salaries (HSL), each change a
// version in force from a day on; and the history every one of them and
// `param history` print.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/tool.h"
#include "support/calendar.h"
#include "support/real_text.h"

namespace axe::tool {

using namespace app;

// Records and lists values that hold from a given day, kept apart by a table code. Each set
// callback reads its amount and day, opens the payroll read-write, calls setDatedValue and reports
// the returned change; each history callback goes through history, which opens read-only and ends
// in printHistory or historyJson. The subcommands bind their arguments to one shared DatedOptions,
// whose key and name mean something different for each table. printHistory stands outside the
// unnamed namespace so that other commands can call it.
void printHistory(std::ostream& out, const std::string& table, const std::vector<ValueVersion>& versions) {
    if (versions.empty()) {
        out << "No value is stored.\n";
        return;
    }
    std::string shownKey;
    for (const ValueVersion& v : versions) {
        // What identifies a version depends on the table: CPT shows key and name, VSY the name
        // alone, MNDC a pair such as "USD -> COP", and any other table the key alone.
        const std::string key = table == "CPT"    ? v.key + " " + v.name
                                : table == "VSY"  ? v.name
                                : table == "MNDC" ? v.key + " -> " + v.name
                                                  : v.key;
        // A heading appears when the key differs from the version before, so versions of one key
        // must arrive next to each other; interleaved keys would repeat their headings.
        if (key != shownKey) out << key << "\n";
        shownKey = key;
        std::string value = table == "CPT" ? quotedValue(v.value) : v.value;
        // Only minimums and salaries are regrouped as amounts, and a text that does not parse
        // stays as stored. Rates keep their own text, digits and all.
        if (table == "VSY" || table == "HSL") {
            if (const auto amount = parsePlainDecimal(v.value)) value = amountText(*amount);
        }
        // A from of 0 means there is no first day, so it is put in words and not given to isoDate.
        // The star is explained by the last line printed.
        out << (v.inForce ? "* " : "  ") << (v.from == 0 ? std::string("since always") : "from " + isoDate(v.from))
            << "  " << value;
        // A version from the payroll's own table names its source; the others show when and by
        // whom they were recorded, with ? for an empty user.
        if (v.own) {
            out << "  (" << (table == "HSL" ? "HSL row" : "stored in " + table) << ")";
        } else {
            out << "  recorded " << v.recorded << " by " << (v.user.empty() ? "?" : v.user);
        }
        out << "\n";
    }
    out << "* in force today\n";
}

namespace {

// The minimums use legal, company and agreement; a rate uses key and name for its two currencies;
// a salary uses key for the employee. Amounts stay text so that each command can choose which
// written forms it accepts.
struct DatedOptions {
    std::string db, from, key, name, amount;
    std::string legal, company, agreement;
    bool json = false;
};

// An amount as typed: plain (1500000.50) or as a Colombian clerk writes it
// (1.500.000,50).
double amountArg(const std::string& text, const std::string& what) {
    // The plain form goes first and wins for a text both forms could read. 1.500.000,50 is not
    // plain, so plainAmount rewrites it and the result is parsed again; if either step fails, v
    // stays empty and the error below is thrown.
    std::optional<double> v = parsePlainDecimal(text);
    if (!v) {
        if (const auto plain = plainAmount(CsvDialect::EsCo, text)) v = parsePlainDecimal(*plain);
    }
    if (!v) {
        throw Error(Error::Kind::BadInput, "amount",
                    what + " " + quotedValue(text) + " is not an amount (1500000.50 or 1.500.000,50)");
    }
    return *v;
}

int printChange(const DatedOptions& opt, const std::string& table, const std::string& key, const std::string& name,
                const ValueChange& change, const std::string& label) {
    if (opt.json) {
        std::cout << valueChangeJson(table, key, name, change).dump(2) << "\n";
        return kExitPass;
    }
    std::string value = change.value, before = change.before.value_or("");
    // Rates print as they stand. For the other tables the dereference relies on change.value being
    // a plain decimal, while the earlier value is tested first because it is empty when nothing
    // was set before.
    if (table != "MNDC") {
        value = amountText(*parsePlainDecimal(value));
        if (const auto b = parsePlainDecimal(before)) before = amountText(*b);
    }
    std::cout << label << " = " << value << " from " << isoDate(change.from) << " (was "
              << (change.before ? before : std::string("unset")) << ")\n";
    return kExitPass;
}

int history(const DatedOptions& opt, const std::string& table, const std::string& key, const std::string& name) {
    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    const std::vector<ValueVersion> versions = valueHistory(*payroll, table, key, name);
    if (opt.json) {
        std::cout << historyJson(table, versions).dump(2) << "\n";
    } else {
        printHistory(std::cout, table, versions);
    }
    return kExitPass;
}

// CLI11 keeps references to these fields and fills them at parse time, so opt must outlive this
// call; the callbacks' copies of the shared pointer see to that.
void common(CLI::App* sub, DatedOptions& opt, bool set) {
    sub->add_option("--db", opt.db, "payroll database made by axe init")->required();
    sub->add_flag("--json", opt.json, "print the answer as JSON, as the API gives it");
    if (set) sub->add_option("--from", opt.from, "first day it is in force, YYYY-MM-DD (default: today)");
}

const char* const kFooter =
    "A row is checked against the version in force on its start date (F_INI); what the payroll's own\n"
    "table holds is in force since always. Exit status: 0 done, 2 bad usage, 3 database problem.";

}  // namespace

void addDatedCommands(CLI::App& app, int& status) {
    auto opt = std::make_shared<DatedOptions>();
    // A lambda, because --from is still empty while the commands are being registered; each set
    // callback calls it after parsing. Without --from it gives 0, which stands for the default
    // day, and the answer prints the day found in the returned change.
    auto from = [opt] { return opt->from.empty() ? 0 : dayArg(opt->from, "--from"); };

    CLI::App* minimum = app.add_subcommand("minimum", "The minimum salaries (table VSY), by the day they change");
    // Makes CLI11 insist on one subcommand, so the parent name alone is a usage error.
    minimum->require_subcommand(1);
    minimum->footer(kFooter);
    CLI::App* mset = minimum->add_subcommand("set", "Record new minimums, in force from a day on");
    common(mset, *opt, true);
    mset->add_option("--legal", opt->legal, "the legal minimum (SALMIN_LEGAL)");
    mset->add_option("--company", opt->company, "the company's minimum (SALMIN_EMPRESA)");
    mset->add_option("--agreement", opt->agreement, "the agreement's minimum (SALMIN_CONVENCIONAL)");
    mset->callback([opt, from, &status] {
        struct Given {
            const std::string* text;
            const char* column;
            const char* flag;
        };
        // Every amount is parsed before the database opens, so a bad one among several stores
        // nothing. With --legal 1500000 and --company 1.600.000,00 the list holds SALMIN_LEGAL
        // 1500000 and SALMIN_EMPRESA 1600000, in that order; a flag left out adds no entry, so its
        // minimum is not touched.
        std::vector<std::pair<const char*, double>> values;
        for (const Given& g : {Given{&opt->legal, "SALMIN_LEGAL", "--legal"},
                               Given{&opt->company, "SALMIN_EMPRESA", "--company"},
                               Given{&opt->agreement, "SALMIN_CONVENCIONAL", "--agreement"}}) {
            if (!g.text->empty()) values.emplace_back(g.column, amountArg(*g.text, g.flag));
        }
        if (values.empty()) throw usage("give at least one of --legal, --company, --agreement");
        // Read once, outside the loop, so all the minimums given together start on the same day.
        const int32_t day = from();
        const std::unique_ptr<PayrollStore> payroll = openPayroll(opt->db, store::Access::ReadWrite);
        const Actor actor = cliActor(*payroll, opt->db);
        ojson changes = ojson::array();
        for (const auto& [column, amount] : values) {
            const ValueChange change = setDatedValue(*payroll, actor, "VSY", "", column, amount, day);
            if (opt->json) {
                // Gathered and not printed here, because printChange would write a separate JSON
                // document for each column.
                changes.push_back(valueChangeJson("VSY", "", column, change));
            } else {
                status = printChange(*opt, "VSY", "", column, change, column);
            }
        }
        // One JSON answer: the change, or the list of them.
        if (opt->json) std::cout << (changes.size() == 1 ? changes[0] : changes).dump(2) << "\n";
        // The JSON path has not set the status yet; the text path already holds this value.
        status = kExitPass;
    });
    CLI::App* mhistory = minimum->add_subcommand("history", "Every version of the minimums: amount, from, who");
    common(mhistory, *opt, false);
    // VSY has no key, and the empty name asks for every minimum and not one column.
    mhistory->callback([opt, &status] { status = history(*opt, "VSY", "", ""); });

    CLI::App* rate = app.add_subcommand("rate", "The exchange rates (table MNDC), by the day they change");
    rate->require_subcommand(1);
    rate->footer(kFooter);
    CLI::App* rset = rate->add_subcommand("set", "Record a new rate from one currency to another, from a day on");
    common(rset, *opt, true);
    rset->add_option("FROM_CURRENCY", opt->key, "currency of the amount (MONEDA_ORIGEN)")->required();
    rset->add_option("TO_CURRENCY", opt->name, "currency it is converted to (MONEDA_DESTINO)")->required();
    rset->add_option("RATE", opt->amount, "what one unit is worth in the other currency")->required();
    rset->callback([opt, from, &status] {
        // Only the plain form is taken, unlike the amounts read by amountArg, so a rate typed with
        // a decimal comma is refused and not converted.
        const std::optional<double> value = parsePlainDecimal(opt->amount);
        if (!value) throw usage("RATE " + quotedValue(opt->amount) + " is not a plain number (0.00025)");
        const int32_t day = from();
        const std::unique_ptr<PayrollStore> payroll = openPayroll(opt->db, store::Access::ReadWrite);
        const ValueChange change =
            setDatedValue(*payroll, cliActor(*payroll, opt->db), "MNDC", opt->key, opt->name, *value, day);
        status = printChange(*opt, "MNDC", opt->key, opt->name, change, opt->key + " -> " + opt->name);
    });
    CLI::App* rhistory = rate->add_subcommand("history", "Every version of the rates: rate, from, who");
    common(rhistory, *opt, false);
    // Positional values fill in order, so a single currency filters on the origin; to filter on
    // the destination both must be given.
    rhistory->add_option("FROM_CURRENCY", opt->key, "currency of the amount (default: all)");
    rhistory->add_option("TO_CURRENCY", opt->name, "currency it is converted to (default: all)");
    rhistory->callback([opt, &status] { status = history(*opt, "MNDC", opt->key, opt->name); });

    CLI::App* salary = app.add_subcommand("salary", "The employees' salaries (table HSL), by the day they change");
    salary->require_subcommand(1);
    salary->footer(kFooter);
    CLI::App* sset = salary->add_subcommand("set", "Record an employee's new salary, in force from a day on");
    common(sset, *opt, true);
    sset->add_option("EMPLOYEE", opt->key, "employee code (EMP.EMPLEADO)")->required();
    sset->add_option("AMOUNT", opt->amount, "the salary")->required();
    sset->callback([opt, from, &status] {
        // Takes both written forms: 1500000.50 and 1.500.000,50 give the same salary.
        const double amount = amountArg(opt->amount, "AMOUNT");
        const int32_t day = from();
        const std::unique_ptr<PayrollStore> payroll = openPayroll(opt->db, store::Access::ReadWrite);
        const ValueChange change =
            setDatedValue(*payroll, cliActor(*payroll, opt->db), "HSL", opt->key, "", amount, day);
        // HSL has no second part to its key, so the name is empty and the employee code serves as
        // the label.
        status = printChange(*opt, "HSL", opt->key, "", change, opt->key);
    });
    CLI::App* shistory = salary->add_subcommand("history", "Every salary of an employee: amount, from, who");
    common(shistory, *opt, false);
    // Shares its target with the EMPLOYEE of set but is not required; left out, the key stays
    // empty and no employee is singled out.
    shistory->add_option("EMPLOYEE", opt->key, "employee code (default: all)");
    shistory->callback([opt, &status] { status = history(*opt, "HSL", opt->key, ""); });
}

}  // namespace axe::tool
