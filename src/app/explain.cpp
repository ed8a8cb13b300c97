#include "app/explain.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

#include "axe/params.h"
#include "app/json_text.h"
#include "app/rows.h"
#include "app/shown.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe::app {

namespace {

using ojson = nlohmann::ordered_json;

// A text without its trailing blanks, as the module compares fields.
std::string_view rtrim(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool printableAscii(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}
// A database text as a line may show it: control characters as escapes,
// however long the text is.
std::string escaped(std::string_view utf8) {
    // Most texts (codes, dates, parameter values) need no escape.
    if (printableAscii(utf8)) return std::string(utf8);
    return shownValue(utf8, std::numeric_limits<size_t>::max());
}
// A Latin-1 text as the lines show it, appended to a line.
void appendLatin1(std::string& line, std::string_view latin1) {
    if (printableAscii(latin1)) {
        line += latin1;
    } else {
        line += escaped(latin1ToUtf8(latin1));
    }
}

// Dates the calendar of four-digit years holds; others are null, as no date.
bool inCalendar(int64_t day) {
    static const int64_t kLastDay = dayNumber(9999, 12, 31);
    return day >= 1 && day <= kLastDay;
}

void addField(ojson& out, const WorkingField& f);

ojson fieldsJson(const std::vector<WorkingField>& fields, ojson out) {
    for (const WorkingField& f : fields) addField(out, f);
    return out;
}

void addField(ojson& out, const WorkingField& f) {
    switch (f.kind) {
        case WorkingField::Kind::Number:
            out[f.name] = f.number;
            break;
        case WorkingField::Kind::Whole:
            out[f.name] = f.whole;
            break;
        case WorkingField::Kind::Text:
            out[f.name] = latin1ToUtf8(f.text);
            break;
        case WorkingField::Kind::Date:
            out[f.name] = inCalendar(f.whole) ? ojson(isoDate(static_cast<int32_t>(f.whole))) : ojson(nullptr);
            break;
        case WorkingField::Kind::Flag:
            out[f.name] = f.whole != 0;
            break;
        case WorkingField::Kind::List: {
            ojson items = ojson::array();
            for (const auto& item : f.items) items.push_back(fieldsJson(item, ojson::object()));
            out[f.name] = std::move(items);
            break;
        }
    }
}

// Names compared by their first byte before the library's compare: most
// names a field is looked up by differ from the others at once.
bool named(const std::string& field, std::string_view name) {
    return field.size() == name.size() &&
           (name.empty() || (field[0] == name[0] && std::memcmp(field.data(), name.data(), name.size()) == 0));
}

// The last field of that name (the one a JSON object keeps), or nullptr.
const WorkingField* lastField(const std::vector<WorkingField>& fields, std::string_view name) {
    for (auto f = fields.rbegin(); f != fields.rend(); ++f) {
        if (named(f->name, name)) return &*f;
    }
    return nullptr;
}

// --- reading one rule's object ------------------------------------------

// Amounts as the message lines show them, too wide ones as 21 '#' too.
std::string money(double v) { return amountText(v); }

// Factors, rates, percentages and counts: the shortest text that reads
// back as the value the rule used, so that shown products multiply out.
std::string ratio(double v) { return realText(v); }

// One object of the working, read as its JSON reads: the lines are made
// from a kept working (JSON) and, for a response, from the recorded fields
// themselves, and the two give the same lines for the same working.
template <typename F>
class Shown {
public:
    std::string amount(std::string_view name) const { return money(self().number(name)); }
    std::string plain(std::string_view name) const { return ratio(self().number(name)); }

    // The same texts appended to a line being built, and a text compared:
    // a long history's lines read a dozen values each, hundreds of times.
    void appendText(std::string& line, std::string_view name) const { line += self().text(name); }
    void appendDay(std::string& line, std::string_view name) const { line += self().day(name); }
    void appendPlain(std::string& line, std::string_view name) const { line += plain(name); }
    bool textIs(std::string_view name, std::string_view shown) const { return self().text(name) == shown; }

private:
    const F& self() const { return static_cast<const F&>(*this); }
};

class JsonFields : public Shown<JsonFields> {
public:
    explicit JsonFields(const ojson& j) : j_(j) {}

    bool has(std::string_view name) const { return get(name) != nullptr; }
    bool isString(std::string_view name) const {
        const ojson* v = get(name);
        return v != nullptr && v->is_string();
    }
    // Texts without trailing blanks, as the module compares them.
    std::string text(std::string_view name) const {
        const ojson* v = get(name);
        if (v == nullptr || !v->is_string()) return "";
        return escaped(rtrim(v->get_ref<const std::string&>()));
    }
    double number(std::string_view name) const {
        const ojson* v = get(name);
        return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
    }
    int64_t whole(std::string_view name) const {
        const ojson* v = get(name);
        return v != nullptr && v->is_number() ? v->get<int64_t>() : 0;
    }
    bool flag(std::string_view name) const {
        const ojson* v = get(name);
        return v != nullptr && v->is_boolean() && v->get<bool>();
    }
    std::string day(std::string_view name) const {
        const ojson* v = get(name);
        return v != nullptr && v->is_string() ? escaped(v->get_ref<const std::string&>()) : "sin fecha";
    }
    std::vector<JsonFields> list(std::string_view name) const {
        std::vector<JsonFields> items;
        const ojson* v = get(name);
        if (v == nullptr || !v->is_array()) return items;
        items.reserve(v->size());
        for (const ojson& item : *v) items.emplace_back(item);
        return items;
    }
    // An object of counts by name (the audit's rows left out), the numbers only.
    std::vector<std::pair<std::string, double>> counts(std::string_view name) const {
        std::vector<std::pair<std::string, double>> out;
        const ojson* v = get(name);
        if (v == nullptr || !v->is_object()) return out;
        for (const auto& [key, count] : v->items()) {
            if (count.is_number()) out.emplace_back(key, count.get<double>());
        }
        return out;
    }

private:
    const ojson* get(std::string_view name) const {
        if (!j_.is_object()) return nullptr;
        const auto it = j_.find(name);
        return it == j_.end() ? nullptr : &*it;
    }
    const ojson& j_;
};

// The same reading over the recorded working, as explainJson would have
// written it: the last value of a name is its value, a Text is Latin-1, a
// Date outside the calendar is null.
using Entry = RecordedWorking::Entry;
using Tag = Entry::Tag;
constexpr uint32_t kNone = RecordedWorking::npos;

// The last value of each name among the values of one level, by the
// name's index; for the items of a list, of the item read last: the
// stored rows' lines read each of a row's dozen values once or twice.
struct LastByName {
    std::vector<uint32_t> at;
    uint32_t from = kNone, to = 0;  // the item it holds
};

// What one reading of a working keeps: the names asked for, and a table
// for each list read.
struct Reading {
    RecordedWorking::NameCache names;
    std::deque<LastByName> lists;
    // The table of each list read, by its entry: a list is read again for
    // each of its lines (a concept's types, the grouping's concepts).
    std::vector<std::pair<const Entry*, LastByName*>> byList;
    LastByName* tableOf(const Entry* list, size_t nameCount) {
        for (const auto& [at, table] : byList) {
            if (at == list) return table;
        }
        LastByName* table = &lists.emplace_back();
        table->at.assign(nameCount, kNone);
        byList.emplace_back(list, table);
        return table;
    }
};

class RecordedFields : public Shown<RecordedFields> {
public:
    // A rule's values: read a hundred times over forty values.
    RecordedFields(const RecordedWorking& w, const RecordedWorking::Rule& r, Reading& reading)
        : w_(w), reading_(reading), entries_(r.entries.data()), from_(0),
          to_(static_cast<uint32_t>(r.entries.size())), rule_(&r.name), last_(&reading.lists.emplace_back()) {
        last_->at.assign(w.names().size(), kNone);
        for (uint32_t i = from_; i < to_; i = entries_[i].next) last_->at[entries_[i].name] = i;
        last_->from = from_;
        last_->to = to_;
    }
    // An item's values, its list's table shared with the other items.
    RecordedFields(const RecordedWorking& w, Reading& reading, const Entry* entries, uint32_t from, uint32_t to,
                   LastByName* last)
        : w_(w), reading_(reading), entries_(entries), from_(from), to_(to), rule_(nullptr), last_(last) {}

    bool has(std::string_view name) const { return get(name) != nullptr || isRule(name); }
    bool isString(std::string_view name) const {
        const Entry* v = get(name);
        if (v == nullptr) return isRule(name);
        return v->tag == Tag::Text || (v->tag == Tag::Date && inCalendar(v->whole));
    }
    std::string text(std::string_view name) const {
        std::string s;
        appendText(s, name);
        return s;
    }
    double number(std::string_view name) const {
        const Entry* v = get(name);
        if (v == nullptr) return 0.0;
        if (v->tag == Tag::Number) return v->number;
        return v->tag == Tag::Whole ? static_cast<double>(v->whole) : 0.0;
    }
    int64_t whole(std::string_view name) const {
        const Entry* v = get(name);
        if (v == nullptr) return 0;
        if (v->tag == Tag::Whole) return v->whole;
        return v->tag == Tag::Number ? static_cast<int64_t>(v->number) : 0;
    }
    bool flag(std::string_view name) const {
        const Entry* v = get(name);
        return v != nullptr && v->tag == Tag::Flag && v->whole != 0;
    }
    std::string day(std::string_view name) const {
        std::string s;
        appendDay(s, name);
        return s;
    }
    std::vector<RecordedFields> list(std::string_view name) const {
        std::vector<RecordedFields> items;
        const Entry* v = get(name);
        if (v == nullptr || v->tag != Tag::List) return items;
        const auto at = static_cast<uint32_t>(v - entries_);
        LastByName* last = reading_.tableOf(v, w_.names().size());
        for (uint32_t i = at + 1; i < v->next; i = entries_[i].next)
            items.emplace_back(w_, reading_, entries_, i + 1, entries_[i].next, last);
        return items;
    }
    // Only a kept working has counts (auditedWorking writes them).
    std::vector<std::pair<std::string, double>> counts(std::string_view) const { return {}; }

    // text(), day() and plain() appended without a string of their own
    // (text() and day() are these).
    void appendText(std::string& line, std::string_view name) const {
        const Entry* v = get(name);
        if (v == nullptr) {
            if (isRule(name)) line += escaped(rtrim(*rule_));
        } else if (v->tag == Tag::Text) {
            appendLatin1(line, rtrim(w_.text(*v)));
        } else if (v->tag == Tag::Date) {
            appendDate(line, v->whole);
        }
    }
    void appendDay(std::string& line, std::string_view name) const {
        const Entry* v = get(name);
        if (v == nullptr) {
            line += isRule(name) ? escaped(*rule_) : "sin fecha";
        } else if (v->tag == Tag::Text) {
            appendLatin1(line, w_.text(*v));
        } else if (v->tag != Tag::Date || !appendDate(line, v->whole)) {
            line += "sin fecha";
        }
    }
    void appendPlain(std::string& line, std::string_view name) const {
        RealTextRoom room;
        line += realTextIn(number(name), room);
    }
    bool textIs(std::string_view name, std::string_view shown) const {
        const Entry* v = get(name);
        if (v != nullptr && v->tag == Tag::Text) {
            const std::string_view t = rtrim(w_.text(*v));
            if (printableAscii(t)) return t == shown;
        }
        return text(name) == shown;
    }

private:
    const Entry* get(std::string_view name) const {
        const uint32_t id = w_.find(name, reading_.names);
        if (id == kNone) return nullptr;
        if (last_->from != from_) {
            // Another item of the list was read last: its values out, this one's in.
            for (uint32_t i = last_->from; i < last_->to; i = entries_[i].next) last_->at[entries_[i].name] = kNone;
            for (uint32_t i = from_; i < to_; i = entries_[i].next) last_->at[entries_[i].name] = i;
            last_->from = from_;
            last_->to = to_;
        }
        return last_->at[id] == kNone ? nullptr : entries_ + last_->at[id];
    }
    bool isRule(std::string_view name) const { return rule_ != nullptr && name == "rule"; }
    // A date of the calendar as its ten characters; false for none.
    static bool appendDate(std::string& line, int64_t day) {
        char digits[10];
        if (!inCalendar(day) || !isoDateInto(static_cast<int32_t>(day), digits)) return false;
        line.append(digits, sizeof digits);
        return true;
    }
    const RecordedWorking& w_;
    Reading& reading_;
    const Entry* entries_;
    uint32_t from_, to_;
    const std::string* rule_;  // the rule's name, which its own value "rule" would replace
    LastByName* last_;         // its level's table, or its list's
};

// `(parámetro AXE:X = "S")`, or `sin valor` when nothing is stored.
std::string param(std::string_view name, const std::string& value) {
    std::string s;
    s.reserve(24 + name.size() + value.size());
    s += "par\u00e1metro ";
    s += name;
    if (value.empty()) {
        s += " sin valor";
    } else {
        s += " = \"";
        s += value;
        s += '"';
    }
    return s;
}

// The stored rows of the employee, each named at most once: two stored
// rows alike in type, start and installment are told apart by number only.
class StoredRows {
public:
    explicit StoredRows(const std::vector<store::StoredRow>* rows) : rows_(rows) {
        if (rows_ == nullptr) return;
        // Built once: the working may list every stored row of the employee.
        for (size_t i = 0; i < rows_->size(); ++i) {
            const store::StoredRow& r = (*rows_)[i];
            if (std::isnan(r.installment)) continue;  // never equal to a shown installment
            byKey_[Key{shownCode(r.auxilio), isoDate(r.start), r.installment}].push_back(i);
        }
    }
    bool known() const { return rows_ != nullptr; }

    // The first row not named yet with this type, start and installment.
    const store::StoredRow* take(const std::string& auxilio, const std::string& startIso,
                                 const std::string& cuotaText) {
        if (rows_ == nullptr) return nullptr;
        double cuota = 0;
        const auto [end, ec] = std::from_chars(cuotaText.data(), cuotaText.data() + cuotaText.size(), cuota);
        if (ec != std::errc() || end != cuotaText.data() + cuotaText.size() || std::isnan(cuota))
            return nullptr;
        const auto it = byKey_.find(Key{auxilio, startIso, cuota});
        if (it == byKey_.end() || it->second.empty()) return nullptr;
        const size_t i = it->second.front();
        it->second.pop_front();
        return &(*rows_)[i];
    }

    // " (N 3, N 5)": the approved rows of the type that the count
    // statement counted, when the rows found agree with the count.
    template <typename Counts>
    std::string approved(const std::string& auxilio, int64_t count, Counts counts) const {
        if (rows_ == nullptr || count <= 0) return "";
        std::string numbers;
        int64_t found = 0;
        for (const store::StoredRow& r : *rows_) {
            if (shownCode(r.auxilio) != auxilio || rtrim(r.state) != "Aprobado" || !counts(r)) continue;
            numbers += (found++ == 0 ? "N " : ", N ") + std::to_string(r.number);
        }
        return found == count ? " (" + numbers + ")" : "";
    }

private:
    // A stored code as the working's texts show it.
    static std::string shownCode(const std::string& latin1) { return escaped(latin1ToUtf8(rtrim(latin1))); }

    using Key = std::tuple<std::string, std::string, double>;  // type, start, installment
    const std::vector<store::StoredRow>* rows_;
    std::map<Key, std::deque<size_t>> byKey_;  // rows not named yet, in stored order
};

// Where a rule's lines go: kept as texts, or written straight into a
// response's JSON as strings, one after the other.
class Lines {
public:
    Lines() = default;
    explicit Lines(JsonText& json) : json_(&json) {}

    void push_back(std::string line) {
        if (json_ != nullptr) {
            json_->utf8(line);
        } else {
            lines_.push_back(std::move(line));
        }
    }
    // A line built in a buffer kept for the next one: a long history has
    // hundreds of lines of stored rows.
    std::string& buffer() {
        buffer_.clear();
        return buffer_;
    }
    void push_buffer() {
        if (json_ != nullptr) {
            json_->utf8(buffer_);
        } else {
            lines_.push_back(buffer_);
        }
    }
    std::vector<std::string> take() { return std::move(lines_); }

private:
    JsonText* json_ = nullptr;
    std::vector<std::string> lines_;
    std::string buffer_;
};

// The head line of every block: what the rule is, its concept, and the
// parameter that switched it on or off.
template <typename F>
std::string head(const char* title, const F& f, const char* onWord) {
    // Every rule's first line: built in one string.
    std::string s;
    s.reserve(112);
    s += title;
    s += " (concepto ";
    s += f.text("concept");
    s += "): ";
    s += f.flag("on") ? onWord : "no se aplica";
    s += " (";
    s += param(f.text("switch_parameter"), f.text("switch_value"));
    s += ')';
    return s;
}

// The last lines every block may have: a rule cut short, or one that ended
// without comparing.
template <typename F>
void tail(Lines& out, const F& f, const std::string& skipped) {
    if (f.text("outcome") == "skipped" && !skipped.empty()) out.push_back("  " + skipped + ": no se compara");
    if (f.flag("interrupted"))
        out.push_back("  Interrumpida: la base de datos fall\u00f3; la fila queda bloqueada");
}

template <typename F>
void capLines(Lines& out, const F& f, StoredRows& stored) {
    const std::string mode = f.text("mode");
    const char* modeWord = mode == "range" ? "modo rango" : "modo techo";
    out.push_back(head("Tope", f, modeWord));
    if (!f.flag("on")) return;

    if (f.has("control_year")) {
        const bool calendar = f.text("day_count") == "calendar";
        out.push_back("  A\u00f1o " + std::to_string(f.whole("control_year")) + ": del " +
                      f.day("window_first_day") + " al " + f.day("window_last_day") + ", base " +
                      f.plain("day_basis") + " d\u00edas (" + (calendar ? "calendario" : "meses de 30") +
                      ", " + param(param::TPCLD.name, f.text("day_count_value")) + ")");
    }
    if (f.has("factor")) {
        if (f.flag("hired_in_window")) {
            out.push_back("  Ingreso " + f.day("hire_date") + ": " + f.plain("days_counted") +
                          " d\u00edas de " + f.plain("day_basis") + ", factor " + f.plain("factor"));
        } else if (f.day("hire_date") == "sin fecha") {
            out.push_back("  Sin fecha de ingreso: a\u00f1o completo, factor " + f.plain("factor"));
        } else if (f.day("hire_date") == f.day("window_first_day")) {
            out.push_back("  Ingreso " + f.day("hire_date") +
                          ", desde el primer d\u00eda del a\u00f1o: a\u00f1o completo, factor " +
                          f.plain("factor"));
        } else {
            out.push_back("  Ingreso " + f.day("hire_date") +
                          ", antes del a\u00f1o: a\u00f1o completo, factor " + f.plain("factor"));
        }
    }
    const bool prorated = f.number("factor") != 1;
    // With a conversion the cap and the total are in the cap's currency,
    // the installment allowed in the row's.
    const bool converted = f.text("conversion") == "converted";
    const std::string capCurrency = converted ? " " + f.text("cap_currency") : "";
    const std::string rowCurrency = converted ? " " + f.text("payment_currency") : "";
    if (mode == "range" && f.has("upper_bound")) {
        std::string s =
            "  Rango configurado " + f.amount("configured_lower") + " a " + f.amount("configured_upper");
        if (prorated)
            s += " \u00d7 " + f.plain("factor") + " = " + f.amount("lower_bound") + " a " +
                 f.amount("upper_bound");
        out.push_back(s + " (" + std::string(param::TOPE_DESDE.name) + ", " +
                      std::string(param::TOPE_HASTA.name) + ")");
    } else if (mode == "ceiling" && f.has("lower_bound")) {
        std::string s = "  Tope configurado " + f.amount("configured_lower");
        if (prorated) s += " \u00d7 " + f.plain("factor") + " = " + f.amount("lower_bound");
        out.push_back(s + capCurrency + " (" + std::string(param::TOPE_DESDE.name) + ")");
    }

    if (f.has("installment")) {
        const std::string pct = f.plain("payment_percentage");
        std::string s = "  Cuota " + f.amount("installment_entered");
        if (f.number("payment_percentage") != 100) {
            s += " al " + pct + " % = " + f.amount("installment");
        } else {
            // A percentage not above zero is not used: the rule pays 100 %.
            const double configured = f.number("payment_percentage_configured");
            const bool kept = f.has("payment_percentage_value");
            const bool unset = f.isString("payment_percentage_value") && f.text("payment_percentage_value").empty();
            if (configured <= 0 && unset) {
                s += " (porcentaje de pago 100 %, sin configurar)";
            } else if (configured <= 0 && kept) {
                s += " (porcentaje de pago configurado " + f.plain("payment_percentage_configured") +
                     ", se usa 100 %)";
            } else if (configured <= 0) {  // kept before the stored text was
                s += " (porcentaje de pago 0 o sin configurar, se usa 100 %)";
            } else {
                s += " (porcentaje de pago 100 %)";
            }
        }
        out.push_back(s);
    }

    const std::string conversion = f.text("conversion");
    if (conversion == "converted") {
        out.push_back("  Cuota en la moneda del tope: " + f.amount("installment_in_cap_currency") + " " +
                      f.text("cap_currency") + " (de " + f.text("payment_currency") + ", tasa " +
                      f.plain("rate") + ")");
    } else if (conversion == "switch-off") {
        out.push_back("  Sin otra moneda (" + std::string(param::TopeOtraMoneda.name) + " " +
                      std::to_string(f.whole("other_currency")) + ")");
    } else if (conversion == "no-cap-currency") {
        out.push_back("  Sin conversi\u00f3n: no hay moneda del tope (" +
                      std::string(param::TopeMND_PATRON.name) + ")");
    } else if (conversion == "no-payment-currency") {
        out.push_back("  Sin conversi\u00f3n: no hay moneda de pago (" +
                      std::string(param::TopeMND_PAGO.name) + ")");
    } else if (conversion == "installment-not-positive") {
        out.push_back("  Sin conversi\u00f3n: la cuota no es positiva");
    }

    if (f.has("grouped")) {
        if (!f.flag("grouped")) {
            out.push_back("  Sin agrupaci\u00f3n (" + param(param::AgrAuxilios.name, f.text("grouping")) +
                          "): solo el tipo del auxilio");
        } else {
            out.push_back("  Agrupaci\u00f3n " + f.text("grouping") + " (" +
                          std::string(param::AgrAuxilios.name) + "):");
            if (f.whole("grouping_statement_error") != 0) {
                out.push_back("    la consulta de la agrupaci\u00f3n fall\u00f3 (error " +
                              std::to_string(f.whole("grouping_statement_error")) + ")");
            }
            for (const F& conceptCode : f.list("grouping_concepts")) {
                std::string s = "    concepto " + conceptCode.text("concept") + ": ";
                if (conceptCode.whole("statement_error") != 0) {
                    s += "la consulta fall\u00f3 (error " +
                         std::to_string(conceptCode.whole("statement_error")) + ")";
                } else if (conceptCode.list("auxilio_types").empty()) {
                    s += "ning\u00fan tipo";
                } else {
                    s += "tipos ";
                    bool first = true;
                    for (const F& type : conceptCode.list("auxilio_types")) {
                        s += (first ? "" : ", ") + type.text("auxilio");
                        if (type.has("in_list") && !type.flag("in_list")) s += " (no cabe en la lista)";
                        first = false;
                    }
                }
                out.push_back(s);
            }
        }
    }

    if (f.has("accumulates")) {
        const std::string p = param(param::TipoCuota.name, f.text("accumulation_value"));
        const std::vector<F> storedRows = f.list("stored_rows");
        if (!f.flag("accumulates")) {
            out.push_back("  No acumula cuotas guardadas (" + p + ")");
        } else if (f.whole("statement_error") != 0) {
            out.push_back("  Cuotas guardadas (" + p + "): la consulta fall\u00f3 (error " +
                          std::to_string(f.whole("statement_error")) + ")");
        } else if (storedRows.empty() && !f.has("stored_rows_left_out")) {
            out.push_back("  Cuotas guardadas (" + p + "): ninguna");
        } else {
            out.push_back("  Cuotas guardadas (" + p + "):");
        }
        // Hundreds of rows for a long history: each line written in one
        // piece, each field read once.
        for (const F& row : storedRows) {
            std::string& line = out.buffer();
            line += "    ";
            if (stored.known()) {
                if (const store::StoredRow* s =
                        stored.take(row.text("auxilio"), row.day("start"), row.text("cuota_text"))) {
                    line += "N ";
                    line += std::to_string(s->number);
                    line += " (";
                    line += escaped(latin1ToUtf8(rtrim(s->state)));
                    line += ") ";
                }
            }
            line += "tipo ";
            row.appendText(line, "auxilio");
            line += ", inicio ";
            if (row.isString("start")) {
                row.appendDay(line, "start");
            } else {
                line += '"';
                row.appendText(line, "start_text");
                line += '"';
            }
            if (!row.flag("counted")) {
                if (row.textIs("reason", "no-start-date")) {
                    line += ": no se cuenta, sin fecha de inicio";
                } else {
                    line += ": no se cuenta, es del a\u00f1o ";
                    row.appendPlain(line, "year");
                }
            } else {
                line += ": ";
                line += row.amount("amount");
                line += " de ";
                line += row.text("column");
                line += ", suma ";
                line += row.amount("running_total");
                if (row.has("type_found") && !row.flag("type_found")) line += " (tipo no encontrado)";
            }
            out.push_buffer();
        }
        // The audit keeps a count of the rows left out instead of the rows.
        for (const auto& [reason, count] : f.counts("stored_rows_left_out")) {
            const std::string n = ratio(count);
            out.push_back("    " + n +
                          (reason == "no-start-date" ? " sin fecha de inicio"
                           : reason == "other-year"  ? " de otros a\u00f1os"
                                                     : " (" + escaped(reason) + ")") +
                          ": no se cuentan");
        }
    }

    if (f.has("total")) {
        const char* own =
            f.has("installment_in_cap_currency") ? "installment_in_cap_currency" : "installment";
        out.push_back("  Acumulado " + f.amount("accumulated") + " + cuota " + f.amount(own) + " = total " +
                      f.amount("total"));
    }

    const std::string comparison = f.text("comparison");
    const std::string range = f.amount("lower_bound") + " a " + f.amount("upper_bound");
    if (comparison == "within-range") {
        out.push_back("  Total " + f.amount("total") + " dentro del rango " + range + ": pasa");
    } else if (comparison == "below-lower-bound") {
        out.push_back("  Total " + f.amount("total") + " por debajo del rango " + range + ": rechazado");
    } else if (comparison == "above-upper-bound") {
        out.push_back("  Total " + f.amount("total") + " por encima del rango " + range + ": rechazado");
    } else if (comparison == "accumulated-reaches-ceiling") {
        out.push_back("  Acumulado " + f.amount("accumulated") + " ya alcanza el tope " +
                      f.amount("lower_bound") + ": rechazado");
    } else if (comparison == "total-below-ceiling") {
        out.push_back("  Total " + f.amount("total") + " por debajo del tope " + f.amount("lower_bound") +
                      ": pasa");
    } else if (comparison == "total-reaches-ceiling") {
        const char* verb =
            f.number("total") > f.number("lower_bound") ? " supera el tope " : " alcanza el tope ";
        out.push_back("  Total " + f.amount("total") + verb + f.amount("lower_bound") + ": quedan " +
                      f.amount("room") + capCurrency + ", cuota recortada a " +
                      f.amount("allowed_installment") + rowCurrency);
    }
    tail(out, f, "");
}

template <typename F>
std::string verdictWords(const F& f, const char* rejected) {
    return f.text("outcome") == "rejected" ? std::string(rejected) + ": rechazado" : "Ninguno: pasa";
}

template <typename F>
void countLines(Lines& out, const F& f) {
    if (f.whole("statement_error") != 0) {
        out.push_back("  La consulta fall\u00f3 (error " + std::to_string(f.whole("statement_error")) + ")");
    }
    if (f.has("row_delivered") && !f.flag("row_delivered"))
        out.push_back("  La consulta no devolvi\u00f3 fila");
}

template <typename F>
void lifetimeLines(Lines& out, const F& f, const StoredRows& stored) {
    out.push_back(head("Una vez en la vida", f, "activa"));
    if (!f.flag("on")) return;
    if (f.has("count")) {
        countLines(out, f);
        const std::string below = f.text("below_number");
        int64_t limit = 0;
        std::from_chars(below.data(), below.data() + below.size(), limit);
        const int64_t count = f.whole("count");
        out.push_back("  Aprobados del empleado " + f.text("employee") + ", tipo " + f.text("auxilio") +
                      ", con n\u00famero menor que " + below + ": " + std::to_string(count) +
                      stored.approved(f.text("auxilio"), count,
                                      [limit](const store::StoredRow& r) { return r.number < limit; }));
        if (f.has("outcome")) out.push_back("  " + verdictWords(f, "Ya se aplic\u00f3"));
    }
    tail(out, f, "");
}

template <typename F>
void windowLines(Lines& out, const F& f, const StoredRows& stored) {
    out.push_back(head("Una vez por per\u00edodo", f, "activa"));
    if (!f.flag("on")) return;
    if (f.has("days")) {
        std::string s = "  Per\u00edodo de " + std::to_string(f.whole("days")) + " d\u00edas (" +
                        std::string(param::DIAS_ANO.name) + "): ";
        if (f.isString("window_first_day") && f.isString("window_last_day")) {
            s += "del " + f.day("window_first_day") + " al " + f.day("window_last_day");
        } else {
            // An edge past the calendar: the statement's own date texts.
            s += "fuera del calendario; la consulta cuenta desde \"" + f.text("window_from_text") +
                 "\" hasta antes de \"" + f.text("window_before_text") + "\"";
        }
        if (f.flag("window_empty")) s += ", vac\u00edo";
        out.push_back(s);
    }
    if (f.has("count")) {
        countLines(out, f);
        const std::string first = f.day("window_first_day"), last = f.day("window_last_day");
        const int64_t count = f.whole("count");
        out.push_back("  Aprobados del empleado " + f.text("employee") + ", tipo " + f.text("auxilio") +
                      ", con inicio en el per\u00edodo: " + std::to_string(count) +
                      stored.approved(f.text("auxilio"), count, [&](const store::StoredRow& r) {
                          const std::string start = isoDate(r.start);
                          return r.start != 0 && first <= start && start <= last;
                      }));
        if (f.has("outcome")) out.push_back("  " + verdictWords(f, "Ya se aplic\u00f3 en el per\u00edodo"));
    }
    tail(out, f, "");
}

template <typename F>
void salaryLines(Lines& out, const F& f) {
    out.push_back(head("Salario m\u00ednimo", f, "activa"));
    if (!f.flag("on")) return;
    const std::string reason = f.text("reason");
    if (f.has("employee_found") && !f.flag("employee_found")) {
        out.push_back("  Empleado " + f.text("employee") + " no encontrado: no se compara");
    }
    if (reason == "no-salary") {
        out.push_back("  Sin salario en la historia (resultado " + std::to_string(f.whole("salary_result")) +
                      "): no se compara");
    }
    if (f.has("salary")) {
        std::string s = "  Salario del empleado " + f.text("employee") + ": " + f.amount("salary");
        if (f.has("salary_from")) s += " (vigente desde " + f.day("salary_from") + ")";
        out.push_back(s);
    }
    if (f.has("minimum_amount")) {
        const std::string which = f.text("minimum");
        const char* word = which == "company"     ? "de la empresa"
                           : which == "agreement" ? "convencional"
                                                  : "legal";
        out.push_back("  M\u00ednimo " + std::string(word) + " (" + f.text("minimum_source") +
                      "): " + f.amount("minimum_amount") + " (" +
                      param(param::TP_SALMIN.name, f.text("minimum_value")) + ")");
    }
    const std::string mode = f.text("mode");
    const std::string p = param(param::TP_VAL_SALARIO.name, f.text("mode_value"));
    const std::string payrollType = "tipo de n\u00f3mina " + f.text("payroll_type");
    if (mode == "percentage") {
        out.push_back("  Modo porcentaje (" + p + "): " + f.plain("percentage") +
                      " % del salario = " + f.amount("measure"));
    } else if (mode == "multiple") {
        out.push_back("  Modo veces (" + p + "): " + f.plain("multiple") +
                      " \u00d7 m\u00ednimo = " + f.amount("limit"));
    } else if (mode == "salary") {
        out.push_back("  Modo salario (" + p + ")");
    } else if (mode == "day" || mode == "hour") {
        std::string s = std::string("  Modo ") + (mode == "day" ? "d\u00eda" : "hora") + " (" + p + ")";
        if (f.has("payroll_type_found") && !f.flag("payroll_type_found")) {
            s += ": " + payrollType + " no encontrado";
        } else if (f.has("salary_hours")) {
            s += ": " + payrollType + ", salario / " + f.plain("salary_hours") + " h";
            if (mode == "day") s += " \u00d7 " + f.plain("day_hours") + " h";
            if (f.has("day_salary")) s += " = " + f.amount("day_salary");
            if (f.has("hour_salary")) s += " = " + f.amount("hour_salary");
        }
        out.push_back(s);
    } else if (mode == "none") {
        out.push_back("  Sin modo de comparaci\u00f3n (" + p + ")");
    }

    const std::string comparison = f.text("comparison");
    if (!comparison.empty()) {
        std::string left = "M\u00ednimo", right = "salario";
        if (comparison == "limit > salary") left = "L\u00edmite";
        if (comparison == "minimum_amount > measure") right = f.plain("percentage") + " % del salario";
        if (comparison == "minimum_amount > day_salary") right = "salario de un d\u00eda";
        if (comparison == "minimum_amount > hour_salary") right = "salario de una hora";
        const bool pass = f.text("outcome") == "passed";
        out.push_back("  " + left + " " + f.amount("left") + (pass ? " > " : " no es mayor que ") + right +
                      " " + f.amount("right") + (pass ? ": pasa" : ": rechazado"));
    }
    const char* skipped = reason == "no-payroll-type"   ? "Sin tipo de n\u00f3mina"
                          : reason == "no-salary-hours" ? "El tipo de n\u00f3mina no tiene horas de salario"
                          : reason == "no-comparison"   ? "Sin modo de comparaci\u00f3n"
                                                        : "";
    tail(out, f, skipped);
}

ojson ruleJson(const WorkingRule& r) {
    ojson rule = ojson::object();
    rule["rule"] = r.rule;
    return fieldsJson(r.fields, std::move(rule));
}

// Why the accumulation left a stored row out, as the audit counts it.
std::string leftOutReason(const std::vector<WorkingField>& row) {
    const WorkingField* why = lastField(row, "reason");
    return why != nullptr && why->kind == WorkingField::Kind::Text ? latin1ToUtf8(why->text) : "other";
}

bool counted(const std::vector<WorkingField>& row) {
    const WorkingField* c = lastField(row, "counted");
    return c != nullptr && c->kind == WorkingField::Kind::Flag && c->whole != 0;
}

ojson auditedRuleJson(const WorkingRule& r) {
    ojson rule = ojson::object();
    rule["rule"] = r.rule;
    for (const WorkingField& f : r.fields) {
        if (f.kind != WorkingField::Kind::List || f.name != "stored_rows") {
            addField(rule, f);
            continue;
        }
        ojson rows = ojson::array();
        ojson leftOut = ojson::object();
        for (const auto& row : f.items) {
            if (counted(row)) {
                rows.push_back(fieldsJson(row, ojson::object()));
                continue;
            }
            const std::string reason = leftOutReason(row);
            leftOut[reason] = leftOut.value(reason, int64_t{0}) + 1;
        }
        rule["stored_rows"] = std::move(rows);
        if (!leftOut.empty()) rule["stored_rows_left_out"] = std::move(leftOut);
    }
    return rule;
}

}  // namespace

ojson explainJson(const std::vector<WorkingRule>& rules) {
    ojson out = ojson::array();
    for (const WorkingRule& r : rules) out.push_back(ruleJson(r));
    return out;
}

ojson explainJson(const RecordedWorking& working) { return explainJson(working.rules()); }

ojson auditedWorking(const std::vector<WorkingRule>& rules) {
    // Made from the rules' fields, not from explainJson: an employee's long
    // history would be turned into JSON only to be counted.
    ojson out = ojson::array();
    for (const WorkingRule& r : rules) out.push_back(auditedRuleJson(r));
    return out;
}

namespace {

// The deepest nesting of arrays and objects in a JSON text, counted
// without parsing it (strings skipped), stopping past `limit`.
size_t nesting(std::string_view text, size_t limit) {
    size_t depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

ojson readWorking(std::string_view text, std::string& unreadable) {
    unreadable.clear();
    if (nesting(text, kWorkingDepth) > kWorkingDepth) {
        unreadable = "nested deeper than " + std::to_string(kWorkingDepth) + " levels";
        return nullptr;
    }
    ojson j = ojson::parse(text, nullptr, false);
    if (j.is_discarded()) {
        unreadable = "not JSON";
        return nullptr;
    }
    if (!j.is_array()) {
        unreadable = "not an array";
        return nullptr;
    }
    return j;
}

namespace {

// The dated values a rule read: "Vigente desde 2026-07-01: ...".
template <typename F>
void inForceLines(Lines& out, const F& f) {
    for (const F& v : f.list("in_force")) {
        const std::string table = v.text("table"), head = "  Vigente desde " + v.day("from") + ": ";
        if (table == "CPT") {
            out.push_back(head + v.text("name") + " = \"" + v.text("value") + "\" (concepto " + v.text("key") + ")");
        } else if (table == "VSY") {
            const std::optional<double> amount = parsePlainDecimal(v.text("value"));
            out.push_back(head + v.text("name") + " = " + (amount ? money(*amount) : v.text("value")));
        } else if (table == "MNDC") {
            out.push_back(head + "tasa de " + v.text("key") + " a " + v.text("name") + " = " + v.text("value"));
        }
    }
}

template <typename F>
void ruleLines(Lines& out, const F& f, StoredRows& rows) {
    const std::string rule = f.text("rule");
    if (rule == "cap") {
        capLines(out, f, rows);
    } else if (rule == "once_in_a_lifetime") {
        lifetimeLines(out, f, rows);
    } else if (rule == "once_per_window") {
        windowLines(out, f, rows);
    } else if (rule == "minimum_salary") {
        salaryLines(out, f);
    } else if (!rule.empty()) {
        out.push_back(rule);
    }
    inForceLines(out, f);
}

}  // namespace

std::vector<std::string> explainLines(const ojson& explain, const std::vector<store::StoredRow>* stored) {
    Lines out;
    if (!explain.is_array()) return out.take();
    StoredRows rows(stored);
    for (const ojson& r : explain) ruleLines(out, JsonFields(r), rows);
    return out.take();
}

std::vector<std::string> explainLines(const RecordedWorking& working, const std::vector<store::StoredRow>* stored) {
    Lines out;
    StoredRows rows(stored);
    Reading reading;
    for (const RecordedWorking::Rule& r : working.ruleList()) ruleLines(out, RecordedFields(working, r, reading), rows);
    return out.take();
}

std::vector<std::string> explainLines(const std::vector<WorkingRule>& rules,
                                      const std::vector<store::StoredRow>* stored) {
    return explainLines(RecordedWorking::of(rules), stored);
}

std::vector<std::string> ruleExplainLines(const ojson& rule) {
    Lines out;
    StoredRows rows(nullptr);
    ruleLines(out, JsonFields(rule), rows);
    return out.take();
}

std::vector<std::string> ruleExplainLines(const RecordedWorking& working, size_t rule) {
    Lines out;
    StoredRows rows(nullptr);
    Reading reading;
    ruleLines(out, RecordedFields(working, working.ruleList()[rule], reading), rows);
    return out.take();
}

void writeWorkingLines(JsonText& json, const RecordedWorking& working) {
    // One reading for all the rules: its cache of names is kilobytes.
    Lines out(json);
    StoredRows rows(nullptr);
    Reading reading;
    json.beginArray();
    for (size_t r = 0; r < working.size(); ++r) {
        json.beginObject().key("rule").utf8(ruleName(working, r)).key("lines").beginArray();
        ruleLines(out, RecordedFields(working, working.ruleList()[r], reading), rows);
        json.endArray().endObject();
    }
    json.endArray();
}

std::vector<std::string> ruleExplainLines(const WorkingRule& rule) {
    return ruleExplainLines(RecordedWorking::of({rule}), 0);
}

std::string ruleName(const ojson& rule) {
    if (!rule.is_object()) return "";
    const auto it = rule.find("rule");
    return it != rule.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string ruleName(const WorkingRule& rule) { return ruleName(RecordedWorking::of({rule}), 0); }

namespace {

// The last value of the name of index `id` among an item's, or nullptr.
const Entry* lastOf(const Entry* e, uint32_t from, uint32_t to, uint32_t id) {
    const Entry* found = nullptr;
    for (uint32_t i = from; id != kNone && i < to; i = e[i].next) {
        if (e[i].name == id) found = e + i;
    }
    return found;
}

}  // namespace

std::string ruleName(const RecordedWorking& working, size_t rule) {
    const RecordedWorking::Rule& r = working.ruleList()[rule];
    const Entry* f =
        lastOf(r.entries.data(), 0, static_cast<uint32_t>(r.entries.size()), working.find("rule"));
    if (f == nullptr) return r.name;
    if (f->tag == Tag::Text) return latin1ToUtf8(working.text(*f));
    return f->tag == Tag::Date && inCalendar(f->whole) ? isoDate(static_cast<int32_t>(f->whole)) : "";
}

namespace {

// A working is written value by value as it comes, its names checked
// first: an object whose values share a name (none does today) is not
// written so, since its JSON tree keeps a name's first place and its last
// value. Its rule is then written from its tree.
class WorkingWriter {
public:
    explicit WorkingWriter(const RecordedWorking& w) : w_(w), stamps_(w.names().size(), 0), plain_(w.names().size()) {
        // Each name checked once for what its key needs.
        for (size_t i = 0; i < plain_.size(); ++i) plain_[i] = JsonText::plain(w.names()[i]) ? 1 : 0;
    }

    JsonText& key(JsonText& out, const Entry& e) {
        const std::string_view name = w_.name(e);
        return plain_[e.name] != 0 ? out.plainKey(name) : out.key(name);
    }

    // The values [from, to) of one level as an object's members; false
    // when two share a name or one bears a name of `taken`.
    bool members(JsonText& out, const Entry* e, uint32_t from, uint32_t to, uint32_t takenA = kNone,
                 uint32_t takenB = kNone) {
        if (!distinct(e, from, to, takenA, takenB)) return false;
        for (uint32_t i = from; i < to; i = e[i].next) {
            if (!value(key(out, e[i]), e, i)) return false;
        }
        return true;
    }

    bool value(JsonText& out, const Entry* e, uint32_t i) {
        const Entry& v = e[i];
        switch (v.tag) {
            case Tag::Number:
                out.number(v.number);
                break;
            case Tag::Whole:
                out.integer(v.whole);
                break;
            case Tag::Text:
                out.latin1(w_.text(v));
                break;
            case Tag::Date: {
                // In the calendar: ten plain characters, written as they are.
                char digits[10];
                if (inCalendar(v.whole) && isoDateInto(static_cast<int32_t>(v.whole), digits)) {
                    out.latin1(std::string_view(digits, sizeof digits));
                } else {
                    out.null();
                }
                break;
            }
            case Tag::Flag:
                out.boolean(v.whole != 0);
                break;
            case Tag::List:
            case Tag::Item:
                out.beginArray();
                for (uint32_t j = i + 1; j < v.next; j = e[j].next) {
                    if (!item(out, e, j)) return false;
                }
                out.endArray();
                break;
        }
        return true;
    }

    bool item(JsonText& out, const Entry* e, uint32_t at) {
        out.beginObject();
        if (!members(out, e, at + 1, e[at].next)) return false;
        out.endObject();
        return true;
    }

    // Whether the values of one level bear distinct names, none of them taken.
    bool distinct(const Entry* e, uint32_t from, uint32_t to, uint32_t takenA, uint32_t takenB) {
        const uint32_t stamp = ++stamp_;
        if (takenA != kNone) stamps_[takenA] = stamp;
        if (takenB != kNone) stamps_[takenB] = stamp;
        for (uint32_t i = from; i < to; i = e[i].next) {
            uint32_t& s = stamps_[e[i].name];
            if (s == stamp) return false;
            s = stamp;
        }
        return true;
    }

private:
    const RecordedWorking& w_;
    std::vector<uint32_t> stamps_;  // by name: the object that met it last
    uint32_t stamp_ = 0;
    std::vector<uint8_t> plain_;  // by name: its key needs no escape
};

bool writeRuleMembers(JsonText& out, WorkingWriter& writer, const RecordedWorking& w, const RecordedWorking::Rule& r) {
    out.beginObject().key("rule").utf8(r.name);
    if (!writer.members(out, r.entries.data(), 0, static_cast<uint32_t>(r.entries.size()), w.find("rule")))
        return false;
    out.endObject();
    return true;
}

// The audit keeps the counted stored rows, then how many were left out
// for each reason (in the order the reasons came).
bool writeAuditedMembers(JsonText& out, WorkingWriter& writer, const RecordedWorking& w,
                         const RecordedWorking::Rule& r) {
    out.beginObject().key("rule").utf8(r.name);
    const Entry* e = r.entries.data();
    const auto size = static_cast<uint32_t>(r.entries.size());
    if (!writer.distinct(e, 0, size, w.find("rule"), w.find("stored_rows_left_out"))) return false;
    const uint32_t storedRows = w.find("stored_rows"), counted = w.find("counted"), why = w.find("reason");
    for (uint32_t i = 0; i < size; i = e[i].next) {
        if (e[i].tag != Tag::List || e[i].name != storedRows) {
            if (!writer.value(writer.key(out, e[i]), e, i)) return false;
            continue;
        }
        std::vector<std::pair<std::string_view, int64_t>> leftOut;
        writer.key(out, e[i]).beginArray();
        for (uint32_t j = i + 1; j < e[i].next; j = e[j].next) {
            const Entry* c = lastOf(e, j + 1, e[j].next, counted);
            if (c != nullptr && c->tag == Tag::Flag && c->whole != 0) {
                if (!writer.item(out, e, j)) return false;
                continue;
            }
            // Counted by its Latin-1 text, written as UTF-8: the same buckets.
            const Entry* reasonAt = lastOf(e, j + 1, e[j].next, why);
            const std::string_view reason =
                reasonAt != nullptr && reasonAt->tag == Tag::Text ? w.text(*reasonAt) : std::string_view("other");
            const auto it = std::find_if(leftOut.begin(), leftOut.end(), [&](const auto& p) { return p.first == reason; });
            if (it == leftOut.end()) {
                leftOut.emplace_back(reason, 1);
            } else {
                ++it->second;
            }
        }
        out.endArray();
        if (leftOut.empty()) continue;
        out.key("stored_rows_left_out").beginObject();
        for (const auto& [reason, count] : leftOut) out.key(latin1ToUtf8(reason)).integer(count);
        out.endObject();
    }
    out.endObject();
    return true;
}

}  // namespace

void writeExplain(JsonText& out, const RecordedWorking& working) {
    WorkingWriter writer(working);
    out.beginArray();
    for (size_t k = 0; k < working.size(); ++k) {
        const JsonText::Mark start = out.mark();
        if (writeRuleMembers(out, writer, working, working.ruleList()[k])) continue;
        out.backTo(start);
        out.raw(ruleJson(working.rule(k)).dump());
    }
    out.endArray();
}

void writeExplain(JsonText& out, const std::vector<WorkingRule>& rules) {
    writeExplain(out, RecordedWorking::of(rules));
}

std::string auditedWorkingText(const RecordedWorking& working) {
    JsonText out;
    WorkingWriter writer(working);
    out.beginArray();
    for (size_t k = 0; k < working.size(); ++k) {
        const JsonText::Mark start = out.mark();
        if (writeAuditedMembers(out, writer, working, working.ruleList()[k])) continue;
        out.backTo(start);
        out.raw(auditedRuleJson(working.rule(k)).dump());
    }
    out.endArray();
    return out.take();
}

std::string auditedWorkingText(const std::vector<WorkingRule>& rules) {
    return auditedWorkingText(RecordedWorking::of(rules));
}

namespace {

// The rule that reads a parameter (the catalogue's "read by"); "" for the
// entry's own read.
std::string_view ruleOf(std::string_view name) {
    using namespace param;
    for (const ParamDef* p : {&MNJ_TVIDA}) {
        if (p->name == name) return "once_in_a_lifetime";
    }
    for (const ParamDef* p : {&MNJ_ANO, &DIAS_ANO}) {
        if (p->name == name) return "once_per_window";
    }
    for (const ParamDef* p : {&MNJ_SALMIN, &TP_SALMIN, &TP_VAL_SALARIO, &VR_TP_VAL_SALMIN}) {
        if (p->name == name) return "minimum_salary";
    }
    return name == Debug.name ? "" : "cap";
}

// The first value of that name among a rule's, as a text ("" when it is none).
std::string_view firstText(const RecordedWorking& w, const RecordedWorking::Rule& r, std::string_view name,
                           bool& found) {
    const uint32_t id = w.find(name);
    found = false;
    for (uint32_t i = 0; id != kNone && i < r.entries.size(); i = r.entries[i].next) {
        if (r.entries[i].name != id) continue;
        found = true;
        return r.entries[i].tag == Tag::Text ? w.text(r.entries[i]) : std::string_view();
    }
    return {};
}

}  // namespace

void noteVersions(RecordedWorking& working, const HostJournal& journal) {
    if (journal.versions.empty() || working.empty()) return;
    for (size_t k = 0; k < working.size(); ++k) {
        const std::string rule = working.ruleList()[k].name;
        bool hasSource = false;
        const std::string source(firstText(working, working.ruleList()[k], "minimum_source", hasSource));
        std::vector<std::vector<std::string_view>> texts;
        std::vector<int32_t> days;
        for (const HostJournal::Version& v : journal.versions) {
            bool mine = false;
            if (v.table == "CPT") {
                const std::string_view owner = ruleOf(v.name);
                mine = owner == rule || (owner.empty() && k == 0);
            } else if (v.table == "MNDC") {
                mine = rule == "cap";
            } else if (v.table == "VSY") {
                mine = rule == "minimum_salary" && hasSource && source == "VSY:" + v.name;
            }
            if (!mine) continue;
            texts.push_back({v.table, v.key, v.name, v.value});
            days.push_back(v.from);
        }
        if (texts.empty()) continue;
        working.appendTextItems(k, "in_force", {"table", "key", "name", "value"}, "from", texts, days);
    }
}

}  // namespace axe::app
