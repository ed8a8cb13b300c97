/*
 * Turns a decision into the text the commands print. printOutcome writes the verdict line, the
 * proposed row and the journal's texts, then hands over to printChanges for the fields that differ
 * and to printWorking when the rules' working is asked for. The employee, auxilio and state codes
 * and the journal's texts are Latin-1 and become UTF-8 on their way to the stream. The helpers
 * keep no state between calls, so the output depends on the arguments and on the order of the
 * writes.
 */
#include "cli/render.h"

#include <charconv>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "app/explain.h"
#include "app/shown.h"
#include "host/common.h"
#include "support/calendar.h"
#include "support/real_text.h"

namespace axe::tool {

using namespace app;

namespace {

// The classic locale keeps the decimal sign a point and leaves out grouping, whatever the global
// locale is. number() depends on that, because it reads this text back with from_chars.
std::string fixed2(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.setf(std::ios::fixed);
    s.precision(2);
    s << v;
    return s.str();
}

// Amounts as the message lines show them (grouped, two decimals), so the
// verdict and the lines read alike; too wide for that, plain fixed text.
std::string money(double v) {
    // A '#' in the text from amountText marks an amount too wide for its format; fixed2 has no
    // width and takes over.
    const std::string grouped = amountText(v);
    return grouped.find('#') == std::string::npos ? grouped : fixed2(v);
}

// Two decimals when that shows the value exactly, else the shortest text.
std::string number(double v) {
    // The value is written with two decimals, read back and compared. 300.5 gives "300.50", which
    // reads back equal, so money() shows it; 0.125 comes back as a two-decimal value that differs,
    // so realText shows it without hiding the third decimal.
    const std::string m = fixed2(v);
    double back = 0;
    std::from_chars(m.data(), m.data() + m.size(), back);
    return back == v ? money(v) : realText(v);
}

// A text of several lines, each indented.
void printIndented(std::ostream& out, const std::string& prefix, const std::string& utf8) {
    // The view walks over utf8 without copying it. The loop ends after the piece that has no line
    // feed behind it, so an empty text still prints one line with the prefix, and a text ending in
    // a line feed prints a last line of blanks.
    std::string_view rest = utf8;
    bool first = true;
    while (true) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Later lines get as many blanks as the prefix has bytes, so the text lines up under the
        // first line as long as the prefix is ASCII. With "  warning: " that is 11 blanks.
        out << (first ? prefix : std::string(prefix.size(), ' ')) << line << "\n";
        first = false;
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
}

std::string databaseText(std::string_view latin1) {
    return shownValue(latin1ToUtf8(latin1), std::numeric_limits<size_t>::max());
}

// A text of several lines with the control characters in its lines shown
// as escapes; the line breaks stay (the line feed, and a carriage return
// right before one or at the end), for printIndented to indent.
std::string brokenLines(std::string_view utf8) {
    std::string out;
    size_t from = 0;
    // The test is <= because a text ending in a line feed leaves from equal to the size; that last
    // round handles the empty piece after it and then breaks.
    while (from <= utf8.size()) {
        const size_t nl = utf8.find('\n', from);
        std::string_view line =
            utf8.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        // The carriage return is taken off before shownValue, which would turn it into an escape,
        // and put back afterwards. One in the middle of a line stays in and is escaped.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.remove_suffix(1);
        out += shownValue(line, std::numeric_limits<size_t>::max());
        if (cr) out += '\r';
        if (nl == std::string_view::npos) break;
        out += '\n';
        from = nl + 1;
    }
    return out;
}

// Compares the proposed and the resulting record by their shown texts, not by their values. names,
// was and now are parallel: index i is the same field in all three, and names is filled on the
// first walk alone.
void printChanges(std::ostream& out, const Outcome& o) {
    std::vector<std::string> changes;
    // Walk both records in step: forEachField visits the same field order.
    std::vector<std::string> names, was, now;
    // The returned lambda outlives this call's parameters but refers to the caller's vector
    // itself, so was and now must live until both walks are done.
    auto collect = [](std::vector<std::string>& into, std::vector<std::string>* fieldNames) {
        return [&into, fieldNames](std::string_view name, const auto& field) {
            using T = std::decay_t<decltype(field)>;
            if (fieldNames) fieldNames->emplace_back(name);
            if constexpr (std::is_same_v<T, double>) {
                into.push_back(number(field));
            } else if constexpr (std::is_same_v<T, Date>) {
                // Day number 0 stands for a missing date and must not reach isoDate as if it were
                // a day.
                into.push_back(field.day == 0 ? std::string("(no date)") : isoDate(field.day));
            } else {
                // Both sides are trimmed, so a difference in padding alone is not listed as a
                // change.
                into.push_back("\"" + latin1ToUtf8(field.trimmed()) + "\"");
            }
        };
    };
    forEachField(o.proposed, collect(was, &names));
    forEachField(o.result, collect(now, nullptr));
    for (size_t i = 0; i < names.size(); ++i) {
        if (was[i] != now[i]) changes.push_back(names[i] + ": " + was[i] + " -> " + now[i]);
    }
    if (changes.empty()) return;
    out << "  changed:\n";
    for (const auto& c : changes) out << "    " << c << "\n";
}

}  // namespace

void printWorking(std::ostream& out, const nlohmann::ordered_json& explain,
                  const std::vector<store::StoredRow>* stored) {
    // The is_array test matters: a JSON null also counts as empty, and without it a missing
    // working would be printed as "no rule ran". Null goes on to explainLines, which gives no
    // lines, and nothing is printed.
    if (explain.is_array() && explain.empty()) {
        out << "  working: no rule ran\n";
        return;
    }
    const std::vector<std::string> lines = explainLines(explain, stored);
    if (lines.empty()) return;
    out << "  working:\n";
    for (const auto& l : lines) out << "    " << l << "\n";
}

void printOutcome(std::ostream& out, const Outcome& o, Shown shown) {
    const std::string installment = "installment " + money(o.proposed.CUOTA) + " -> " + money(o.result.CUOTA);
    // There is no default branch, so a verdict added to the enum without a case here would print
    // no heading line.
    switch (o.verdict) {
        case Verdict::Passed:
            // A checked row has one verdict whether or not it was reduced, so cutDown tells the
            // two apart; for stored rows the verdict itself does.
            if (cutDown(o)) {
                out << "PASSES, CUT DOWN \u2014 " << installment << " (checked only, nothing stored)\n";
            } else {
                out << "PASSES \u2014 checked only, nothing stored\n";
            }
            break;
        case Verdict::Stored:
            out << "ACCEPTED \u2014 stored as N " << o.number << "\n";
            break;
        case Verdict::StoredCutDown:
            out << "ACCEPTED, CUT DOWN \u2014 " << installment << ", stored as N " << o.number << "\n";
            break;
        case Verdict::Rejected:
            out << "REJECTED \u2014 not stored\n";
            break;
        case Verdict::AlreadyStored:
            out << "ALREADY STORED \u2014 N " << o.proposed.N_AUXILIO.trimmed()
                << " exists; nothing stored\n";
            break;
        case Verdict::Conflict:
            out << "CONFLICT \u2014 N " << o.proposed.N_AUXILIO.trimmed()
                << " is stored already for another row; nothing stored\n";
            break;
        case Verdict::Duplicate:
            out << "DUPLICATE \u2014 the same row is stored as N " << o.duplicateOf << "; nothing stored\n";
            break;
        case Verdict::NotValidated:
            out << "NOT VALIDATED \u2014 the database failed; nothing stored\n";
            break;
    }
    // The row line shows what was proposed. An installment of 500 cut to 300 still reads 500.00
    // here, and the 300.00 appears in the heading and under "changed:".
    const AxeRecord& p = o.proposed;
    out << "  row: N " << p.N_AUXILIO.trimmed() << ", employee " << databaseText(p.EMPLEADO.trimmed())
        << ", auxilio " << databaseText(p.AUXILIO.trimmed()) << ", start " << isoDate(p.F_INI.day)
        << ", installment " << number(p.CUOTA) << ", state " << databaseText(p.ESTADOAXE.trimmed()) << "\n";
    if (!o.journal.lines.empty()) {
        out << "  lines:\n";
            for (const auto& l : o.journal.lines) printIndented(out, "    ", latin1ToUtf8(l));
    }
    for (const auto& b : o.journal.boxes) printIndented(out, "  statement error: ", latin1ToUtf8(b.text));
    for (const auto& w : o.journal.warnings) printIndented(out, "  warning: ", brokenLines(latin1ToUtf8(w)));
    for (const auto& e : o.journal.errors) printIndented(out, "  database failure: ", latin1ToUtf8(e));
    // For these three the heading already names the stored row, and the list of changes is left
    // out even if the two records differ.
    if (o.verdict != Verdict::AlreadyStored && o.verdict != Verdict::Conflict && o.verdict != Verdict::Duplicate)
        printChanges(out, o);
    // The stored rows go along so that the working can name the rows it counted by their number
    // and state.
    if (shown == Shown::Working) printWorking(out, explainJson(o.working), &o.storedRows);
}

}  // namespace axe::tool
