/*
 * Cross-checks a response in both directions between its message lines and its explain array. A
 * table of patterns ties each known line to a rule and to the fields its captures must equal.
 * explainDisagreements first walks the lines, comparing figures and noting which explain entries
 * were named, then walks the entries for decisions that no line accounts for. lineAmounts reuses
 * the same table to pull out only the printed amounts. The table and its compiled patterns are
 * built on first use and share one index.
 */
#include "agreement.h"

#include <cmath>
#include <regex>
#include <set>

namespace axe::it {

namespace {

using nlohmann::json;

// How a captured figure is compared with the rule's field.
enum class As {
    Amount,    // grouped, two decimals: the field rounds to it
    Real,      // shortest text of a real: the field is that value
    Text,      // the field's text, trailing blanks aside
    Positive,  // no capture: the field is a number above 0
};

// The field is a key in the rule's explain object, and the group counts parentheses in the pattern
// from 1, so adding a capture to a pattern shifts the numbers after it.
struct Figure {
    int group;  // the capture; 0 with As::Positive
    const char* field;
    As as;
};

// One kind of message line: who writes it and the fields its figures are.
struct LineKind {
    // Must cover the whole line, blanks included. A greedy \S+ before a comma gives the comma
    // back, so "300.00, No Esta" captures "300.00"; after a greedy .* it takes the last word of
    // the line.
    const char* pattern;
    const char* rule;
    std::vector<Figure> figures;
};

// Every message line of the rules, with the figures it shows. A line is
// written only by a rule that rejects the row or cuts it down.
const std::vector<LineKind>& lineKinds() {
    static const std::vector<LineKind> kinds = {
        {R"(El Valor de la Cuota es de (\S+))", "cap", {{1, "installment", As::Amount}}},
        {R"(El Valor de la Cuota en Otra Moneda es de (\S+) Tasa (\S+))",
         "cap",
         {{1, "converted_installment", As::Amount}, {2, "rate", As::Real}}},
        {R"(El Valor Acumulado es de (\S+))", "cap", {{1, "accumulated", As::Amount}}},
        {R"(El Valor Total de Cuotas es de (\S+) , Supera el Tope  (\S+))",
         "cap",
         {{1, "total", As::Amount}, {2, "lower_bound", As::Amount}}},
        {R"(El Valor Total de Cuotas es de (\S+), No Esta Dentro del Rango (\S+) a (\S+))",
         "cap",
         {{1, "total", As::Amount}, {2, "lower_bound", As::Amount}, {3, "upper_bound", As::Amount}}},
        {R"( Por lo tanto, solo se permite Cuota de (\S+))", "cap", {{1, "allowed_installment", As::Amount}}},
        {R"( Por lo tanto, no se permite la grabacion del Auxilio ?)", "cap", {}},
        {R"(El Auxilio ya se Aplico una Vez en la Vida)", "once_in_a_lifetime", {{0, "count", As::Positive}}},
        {R"(El Auxilio ya se Aplico una Vez en el Ultimo Año)",
         "once_per_window",
         {{0, "count", As::Positive}}},
        {R"(El (.+) % del Salario del Empleado es de (\S+), es Mayor ó Igual al Salario .* (\S+))",
         "minimum_salary",
         {{1, "value_text", As::Text}, {2, "measure", As::Amount}, {3, "minimum_amount", As::Amount}}},
        {R"(El Salario del Empleado es de (\S+), es Mayor a (.+) Veces el Salario .* (\S+), .+ \* (\S+) = (\S+))",
         "minimum_salary",
         {{1, "salary", As::Amount},
          {2, "value_text", As::Text},
          {3, "minimum_amount", As::Amount},
          {4, "minimum_amount", As::Amount},
          {5, "limit", As::Amount}}},
        {R"(El Salario del Empleado es de (\S+) , Es Mayor ó Igual al Salario .* (\S+))",
         "minimum_salary",
         {{1, "salary", As::Amount}, {2, "minimum_amount", As::Amount}}},
        {R"(El Valor del Salario de un Dia del Empleado es de (\S+) , Es Mayor ó Igual al Salario .* (\S+))",
         "minimum_salary",
         {{1, "day_salary", As::Amount}, {2, "minimum_amount", As::Amount}}},
        {R"(El Valor del Salario de una Hora del Empleado es de (\S+) , Es Mayor ó Igual al Salario .* (\S+))",
         "minimum_salary",
         {{1, "hour_salary", As::Amount}, {2, "minimum_amount", As::Amount}}},
    };
    return kinds;
}

// Keeps the order of lineKinds(), since the position of a match here is used to index that table.
const std::vector<std::regex>& compiled() {
    static const std::vector<std::regex> res = [] {
        std::vector<std::regex> out;
        for (const LineKind& k : lineKinds()) out.emplace_back(k.pattern);
        return out;
    }();
    return res;
}

// The kind of the line and its captures; -1 when the table has none.
int kindOf(const std::string& line, std::smatch& m) {
    // The first match wins, so patterns should not overlap. The captures in m point into line,
    // which must therefore outlive them.
    for (size_t i = 0; i < compiled().size(); ++i) {
        if (std::regex_match(line, m, compiled()[i])) return static_cast<int>(i);
    }
    return -1;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Why the captured text is not the field; "" when it is.
std::string compare(const json& rule, const Figure& f, const std::string& captured) {
    // A missing field is reported before any comparison, so even an amount shown as # signs needs
    // its field present.
    const auto it = rule.find(f.field);
    if (it == rule.end()) return std::string("no field ") + f.field;
    const json& v = *it;
    switch (f.as) {
        case As::Amount: {
            if (captured.find_first_not_of('#') == std::string::npos) return "";  // too wide to show
            std::string digits;
            // std::stod stops at a comma and would read "1,100.00" as 1, so the grouping is
            // removed first.
            for (char c : captured) {
                if (c != ',') digits += c;
            }
            if (!v.is_number()) return std::string(f.field) + " is not a number";
            const double field = v.get<double>();
            // Half a cent allows for rounding to two decimals, and the relative part absorbs
            // floating-point noise in large values. A field of 66.666 agrees with "66.67" (0.004
            // apart) but not with "66.66" (0.006 apart).
            if (std::fabs(field - std::stod(digits)) > 0.005 + 1e-12 * std::fabs(field)) {
                return std::string(f.field) + " is " + v.dump() + ", the line says " + captured;
            }
            return "";
        }
        case As::Real:
            // Exact equality is intended: the shortest text of a double reads back as the same
            // double, so no tolerance is needed.
            if (!v.is_number() || v.get<double>() != std::stod(captured)) {
                return std::string(f.field) + " is " + v.dump() + ", the line says " + captured;
            }
            return "";
        case As::Text:
            if (!v.is_string() || rtrim(v.get<std::string>()) != rtrim(captured)) {
                return std::string(f.field) + " is " + v.dump() + ", the line says \"" + captured + "\"";
            }
            return "";
        case As::Positive:
            if (!v.is_number() || v.get<double>() <= 0) return std::string(f.field) + " is " + v.dump();
            return "";
    }
    return "";
}

// A missing outcome counts as undecided, as does any value other than these two.
bool decided(const json& rule) {
    const std::string outcome = rule.value("outcome", "");
    return outcome == "rejected" || outcome == "cut-down";
}

}  // namespace

std::vector<std::string> explainDisagreements(const json& response) {
    std::vector<std::string> out;
    const auto explain = response.find("explain");
    if (explain == response.end() || !explain->is_array()) return {"the response has no explain array"};
    // Holds positions in the array rather than rule names, so a second entry of the same rule is
    // not covered by a line matched to the first.
    std::set<size_t> named;  // the rules some line comes from
    for (const json& l : response.value("lines", json::array())) {
        const std::string line = l.get<std::string>();
        std::smatch m;
        const int kind = kindOf(line, m);
        // A line the table doesn't know is passed over silently. If it was the only line of a rule
        // that decided, that rule still surfaces in the last loop.
        if (kind < 0) continue;
        const LineKind& k = lineKinds()[static_cast<size_t>(kind)];
        // The array size stands for "not found" until an entry with the rule's name turns up.
        size_t at = explain->size();
        for (size_t i = 0; i < explain->size(); ++i) {
            if ((*explain)[i].value("rule", "") == k.rule) {
                at = i;
                break;
            }
        }
        if (at == explain->size()) {
            out.push_back("\"" + line + "\": no " + k.rule + " in explain");
            continue;
        }
        const json& rule = (*explain)[at];
        // Marked even if the outcome or figures turn out wrong, so that the last loop does not
        // report the same rule again as having no line.
        named.insert(at);
        if (!decided(rule))
            out.push_back("\"" + line + "\": " + k.rule + " outcome " + rule.value("outcome", "?"));
        for (const Figure& f : k.figures) {
            // Group 0 would be the whole match, so a figure without a capture passes an empty
            // text, which As::Positive never reads.
            const std::string why = compare(rule, f, f.group > 0 ? m[f.group].str() : "");
            if (!why.empty()) out.push_back("\"" + line + "\": " + k.rule + " " + why);
        }
    }
    // The reverse direction: with "lines" absent or empty, every rule that rejected or cut down is
    // reported here.
    for (size_t i = 0; i < explain->size(); ++i) {
        if (decided((*explain)[i]) && !named.count(i)) {
            out.push_back((*explain)[i].value("rule", "?") + " " + (*explain)[i].value("outcome", "") +
                          " without a line naming it");
        }
    }
    return out;
}

std::vector<std::string> lineAmounts(const std::string& line) {
    std::vector<std::string> out;
    std::smatch m;
    const int kind = kindOf(line, m);
    if (kind < 0) return out;
    for (const Figure& f : lineKinds()[static_cast<size_t>(kind)].figures) {
        // Rates, texts and amounts shown as # signs are left out: "El Valor de la Cuota en Otra
        // Moneda es de 500.00 Tasa 0.25" yields just "500.00". An amount printed twice in a line
        // is returned twice.
        if (f.as == As::Amount && m[f.group].str().find('#') == std::string::npos)
            out.push_back(m[f.group].str());
    }
    return out;
}

}  // namespace axe::it
