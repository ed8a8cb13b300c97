// axe audit --db DB [--employee E] [--number N] [--json]: the decisions of
// `add` and `import` as the audit keeps them, with the rules' working, so
// that "why was this cut down last March" is answered from the database.
// The database is only read.
#include <CLI/CLI.hpp>

#include <charconv>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "app/json.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "cli/render.h"
#include "cli/tool.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"
#include "support/trim.h"

namespace axe::tool {

using namespace app;

namespace {

using ojson = nlohmann::ordered_json;

struct AuditOptions {
    std::string db;
    std::string employee;
    std::string number;
    bool json = false;
    bool explain = false;  // the working is shown in any case; the flag says so
    bool employeeGiven = false;  // an empty --employee is a mistake, not "every employee"
    std::string user, action, since, until;
    size_t limit = 0;
};

// A --since / --until as typed (YYYY-MM-DD or a UTC time YYYY-MM-DDTHH:MM:SSZ)
// as the audit's times compare with it.
std::string auditTime(const char* flag, const std::string& text) {
    if (text.empty()) return {};
    if (parseIsoDate(text)) return text + "T00:00:00Z";
    const bool full = text.size() == 20 && parseIsoDate(text.substr(0, 10)) && text[10] == 'T' && text[19] == 'Z';
    if (!full) {
        throw Error(Error::Kind::BadInput, "date-format",
                    std::string("bad ") + flag + " \"" + shownValue(text) + "\": YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC)");
    }
    return text;
}

// A database text as a line shows it: control characters as escapes.
std::string stored(const std::string& text, bool latin1 = true) {
    return shownValue(latin1 ? latin1ToUtf8(text) : text, std::numeric_limits<size_t>::max());
}

std::string amount(double v) {
    const std::string grouped = amountText(v);
    return grouped.find('#') == std::string::npos ? grouped : realText(v);
}

// `escaped`: texts that may quote the database (warnings) show their
// control characters as escapes, line breaks apart.
void printLines(std::ostream& out, const char* label, const std::vector<std::string>& latin1,
                bool escaped = false) {
    for (const auto& text : latin1) {
        const std::string utf8 = latin1ToUtf8(text);
        size_t from = 0;
        bool first = true;
        while (true) {
            const size_t nl = utf8.find('\n', from);
            out << (first ? std::string("  ") + label : std::string(2 + std::string(label).size(), ' '))
                << (escaped
                        ? stored(utf8.substr(from, nl == std::string::npos ? std::string::npos : nl - from),
                                 false)
                        : utf8.substr(from, nl == std::string::npos ? std::string::npos : nl - from))
                << "\n";
            first = false;
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
    }
}

// A UTC time of the audit in the machine's time zone (TZ), with its
// offset: the payroll office reads its own clock. A text that is no such
// time shows as it is.
std::string localTime(const std::string& utc) {
    std::tm tm{};
    if (utc.size() != 20 || strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return utc;
    const std::time_t t = timegm(&tm);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &local);
    std::string text(buf, n);
    if (text.size() >= 5) text.insert(text.size() - 2, ":");  // -0500 as -05:00
    return text;
}

void printRecord(std::ostream& out, const store::AuditRecord& r) {
    const bool onRow = r.action.empty() || r.action == "add" || r.action.rfind("import", 0) == 0;
    out << localTime(r.when) << "  " << r.verdict;
    if (r.number != 0) out << (onRow ? " as N " : " of N ") << r.number;
    if (!r.user.empty()) out << "  by " << stored(r.user, false);
    if (!r.action.empty() && r.action != r.verdict) out << "  (" << r.action << ")";
    out << "\n";
    if (!r.detail.empty()) out << "  " << stored(r.detail, false) << "\n";
    if (!onRow) return;
    out << "  row: " << (r.row.number.empty() ? std::string("N (next free)") : "N " + r.row.number)
        << ", employee " << stored(r.row.employee) << ", auxilio " << stored(r.row.auxilio) << ", start "
        << (r.row.start == 0 ? std::string("(no date)") : isoDate(r.row.start)) << ", installment "
        << amount(r.row.amount) << ", state " << stored(r.row.state) << "\n";
    if (!r.lines.empty()) {
        out << "  lines:\n";
        printLines(out, "  ", r.lines);
    }
    printLines(out, "statement error: ", r.boxes);
    printLines(out, "warning: ", r.warnings, true);
    printLines(out, "database failure: ", r.errors);
    std::string unreadable;
    const ojson working = keptWorking(r, unreadable);
    if (working.is_array()) {
        printWorking(out, working);
    } else if (!unreadable.empty()) {
        out << "  working: unreadable (" << unreadable << ")\n";
    } else if (r.verdict != "already-stored" && r.verdict != "conflict") {
        out << "  working: not recorded\n";
    }
}

int runAudit(const AuditOptions& opt) {
    // The filters first: a bad one never touches the database.
    std::string employee;
    if (opt.employeeGiven && trimBlanks(opt.employee).empty()) {
        throw Error(Error::Kind::BadInput, "field-missing", "bad --employee: empty");
    }
    employee = latin1Argument("--employee", opt.employee);
    int64_t number = 0;
    if (!opt.number.empty()) {
        const std::string_view s = trimBlanks(opt.number);
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || number < 1) {
            throw Error(Error::Kind::BadInput, "number-format",
                        "bad --number \"" + shownValue(opt.number) + "\": not a whole number from 1");
        }
    }

    const std::unique_ptr<PayrollStore> payroll = openPayroll(opt.db, store::Access::ReadOnly);
    store::AuditFilter filter;
    filter.employee = employee;
    filter.number = number;
    filter.user = opt.user;
    filter.action = opt.action;
    filter.since = auditTime("--since", opt.since);
    filter.until = auditTime("--until", opt.until);
    filter.limit = opt.limit;
    const std::vector<store::AuditRecord> records = auditRecords(*payroll, filter);
    if (opt.json) {
        // One record parsed at a time; the same text as the array dumped
        // whole with an indent of 2 (a dumped string holds no line feed).
        if (records.empty()) {
            std::cout << "[]\n";
            return kExitPass;
        }
        std::cout << "[";
        bool firstRecord = true;
        for (const auto& r : records) {
            const std::string one = auditRecordJson(r).dump(2);
            std::cout << (firstRecord ? "\n" : ",\n") << "  ";
            firstRecord = false;
            for (const char c : one) {
                std::cout << c;
                if (c == '\n') std::cout << "  ";
            }
        }
        std::cout << "\n]\n";
        return kExitPass;
    }
    if (records.empty()) {
        std::cout << "No audit records";
        if (!employee.empty()) std::cout << " of employee " << latin1ToUtf8(employee);
        if (number != 0) std::cout << " for N " << number;
        std::cout << ".\n";
        return kExitPass;
    }
    bool first = true;
    for (const auto& r : records) {
        if (!first) std::cout << "\n";
        first = false;
        printRecord(std::cout, r);
    }
    return kExitPass;
}

}  // namespace

void addAuditCommand(CLI::App& app, int& status) {
    auto opt = std::make_shared<AuditOptions>();
    CLI::App* cmd = app.add_subcommand("audit",
                                       "Show what the audit keeps, oldest first: the decisions of add and "
                                       "import with the working of the rules, and who approved, rejected, "
                                       "voided, changed a parameter or a user (JSON with --json).\nExit: 0 shown (also when none match), "
                                       "2 bad input or usage, 3 database");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    CLI::Option* employee =
        cmd->add_option("--employee", opt->employee, "only the records of this employee (EMPLEADO)");
    cmd->add_option("--number", opt->number,
                    "only the records of this entry number, stored or proposed (N_AUXILIO)");
    cmd->add_option("--user", opt->user, "only what this user did");
    cmd->add_option("--action", opt->action, "only this action")
        ->check(CLI::IsMember({"add", "import", "import-historical", "approve", "reject", "void", "param", "user",
                               "login-failed", "minimum", "rate", "salary"}));
    cmd->add_option("--since", opt->since, "from this day (YYYY-MM-DD) or UTC time (YYYY-MM-DDTHH:MM:SSZ) on");
    cmd->add_option("--until", opt->until, "before this day or UTC time");
    cmd->add_option("--limit", opt->limit, "at most this many records, the oldest first");
    cmd->add_flag("--json", opt->json, "print the records as a JSON array");
    cmd->add_flag("--explain", opt->explain, "show each decision's working as stored (shown by default)");
    cmd->callback([opt, employee, &status] {
        opt->employeeGiven = employee->count() > 0;
        status = runAudit(*opt);
    });
}

}  // namespace axe::tool
