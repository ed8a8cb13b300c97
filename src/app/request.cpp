/*
 * Reads a JSON validation request strictly, turns it into typed, Latin-1 record fields, and sets
 * up a payroll host so that O_AXE can run on it. Control goes from parseJson to parseRequest, then
 * prepareHost, then runValidation; requestForRow enters at prepareHost with a row already typed.
 * Problems in the input leave as BadInput errors that name the key, before a host is touched.
 * O_AXE takes no arguments: it works on the buffers and globals that prepareHost filled, so that
 * step has to come first.
 */
#include "app/request.h"

#include <limits>
#include <set>
#include <type_traits>

#include "axe/o_axe.h"
#include "host/common.h"
#include "host/wrapper.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "app/error.h"

namespace axe::app {

using nlohmann::json;

namespace {

[[noreturn]] void bad(const std::string& key, const std::string& why) {
    throw Error(Error::Kind::BadInput, "request-field", "bad request: " + key + ": " + why);
}

// A misspelt key is refused, since ignoring it would leave its field at the default unnoticed.
// `where` is the prefix that gives the full path in the message, such as "glo.".
void onlyKeys(const json& obj, const std::string& where, const std::set<std::string>& known) {
    for (const auto& item : obj.items()) {
        if (known.count(item.key()) == 0) bad(where + item.key(), "unknown key");
    }
}

// A JSON text as Latin-1 that fits `capacity` characters.
std::string latin1Text(const json& v, const std::string& key, size_t capacity) {
    if (!v.is_string()) bad(key, "must be a text");
    // As on the command line: a control character would reach a terminal
    // that lists the row, and a NUL would cut the field short.
    for (const char ch : v.get_ref<const std::string&>()) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            throw Error(Error::Kind::BadInput, "field-control", "bad request: " + key + ": holds a control character");
        }
    }
    // Capacity is measured after the conversion, because the field holds Latin-1: "ñ" is two bytes
    // in UTF-8 but counts as one character here.
    auto text = utf8ToLatin1Strict(v.get_ref<const std::string&>());
    if (!text) bad(key, "has a character with no Latin-1 form");
    if (text->size() > capacity) {
        bad(key, "longer than " + std::to_string(capacity) + " characters");
    }
    return *text;
}

template <size_t N, bool P>
void setText(BasicText<N, P>& field, const json& v, const std::string& key) {
    field = latin1Text(v, key, BasicText<N, P>::capacity);
}

// Tells an absent key from a null one: absent gives the row's own code, null gives nullopt, which
// makes prepareHost leave that buffer cleared.
std::optional<std::string> rowCode(const json& j, const char* key, const std::string& fallback,
                                   size_t capacity) {
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (it->is_null()) return std::nullopt;
    return latin1Text(*it, key, capacity);
}

int32_t int32Value(const json& v, const std::string& key) {
    constexpr auto kMin = std::numeric_limits<int32_t>::min();
    constexpr auto kMax = std::numeric_limits<int32_t>::max();
    // Unsigned values are tested first, since reading them as int64_t could wrap:
    // 18446744073709551615 would become -1 and pass the range check. A number written 1.0 is a
    // float and is refused below.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(kMax)) bad(key, "out of range");
        return static_cast<int32_t>(u);
    }
    if (!v.is_number_integer()) bad(key, "must be a whole number");
    const auto i = v.get<int64_t>();
    if (i < kMin || i > kMax) bad(key, "out of range");
    return static_cast<int32_t>(i);
}

// Fields of the globals a request may set, in the order of the record.
template <class F>
void forEachGlobal(Globals& g, F&& f) {
    f("ANO", g.ANO);
    f("MES", g.MES);
    f("PRD", g.PRD);
    f("TIPO_NOM", g.TIPO_NOM);
    f("CLASE_NOM", g.CLASE_NOM);
    f("TAB_C", g.TAB_C.TEXTO);
}

// Only the presence of these keys is checked against this set, not that their texts hold
// something.
const std::set<std::string> kRequired = {"EMPLEADO", "AUXILIO", "F_INI", "CUOTA"};

void parseAxe(const json& a, AxeRecord& rec) {
    if (!a.is_object()) bad("axe", "must be an object");
    std::set<std::string> known;
    // The names come from the record itself, so a field added to forEachField is accepted without
    // a second list to keep in step.
    forEachField(rec, [&](std::string_view name, auto&) { known.emplace(name); });
    onlyKeys(a, "axe.", known);

    forEachField(rec, [&](std::string_view fieldName, auto& field) {
        const std::string name(fieldName);
        const std::string key = "axe." + name;
        auto it = a.find(name);
        if (it == a.end()) {
            if (kRequired.count(name) != 0) bad(key, "missing");
            return;
        }
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, double>) {
            if (!it->is_number()) bad(key, "must be a number");
            field = it->template get<double>();
        } else if constexpr (std::is_same_v<T, Date>) {
            if (!it->is_string()) bad(key, "must be a date text YYYY-MM-DD or \"\"");
            auto d = parseIsoDate(it->template get_ref<const std::string&>());
            if (!d) bad(key, "not a date YYYY-MM-DD");
            field = Date{*d};
        } else {
            // An entry number may come as a JSON number; other texts may not.
            if (name == "N_AUXILIO" && it->is_number_integer()) {
                // Goes through setText as a text, so the field's capacity applies to the digits
                // too: 7 is stored as "7".
                setText(field, json(std::to_string(it->template get<int64_t>())), key);
            } else {
                setText(field, *it, key);
            }
        }
    });
}

}  // namespace

json parseJson(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        throw Error(Error::Kind::BadInput, "request-json",
                    "bad request: not JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const json::out_of_range&) {
        // The JSON is well formed here, but a number such as 1e999 does not fit a double. The base
        // class json::exception has to stay the last handler, or it would catch this case as well.
        throw Error(Error::Kind::BadInput, "request-json", "bad request: a number is out of range");
    } catch (const json::exception&) {
        throw Error(Error::Kind::BadInput, "request-json", "bad request: not JSON");
    }
}

Request parseRequest(const json& j) {
    if (!j.is_object()) bad("request", "must be an object");
    onlyKeys(j, "", {"axe", "emp", "axt", "numero", "glo"});
    Request r;
    auto axe = j.find("axe");
    if (axe == j.end()) bad("axe", "missing");
    // Must run before the two rowCode calls, whose fallbacks are the employee and type read here.
    parseAxe(*axe, r.axe);

    r.emp = rowCode(j, "emp", r.axe.EMPLEADO.str(), decltype(EmpRecord::EMPLEADO)::capacity);
    r.axt = rowCode(j, "axt", r.axe.AUXILIO.str(), decltype(AxtRecord::AUXILIO)::capacity);
    // Without the key the default of 1 stays; null is refused, unlike for `emp` and `axt`.
    if (auto n = j.find("numero"); n != j.end()) r.numero = int32Value(*n, "numero");

    if (auto g = j.find("glo"); g != j.end()) {
        if (!g->is_object()) bad("glo", "must be an object");
        std::set<std::string> known;
        // NUMERO is not among these names, so "glo.NUMERO" is an unknown key; its value comes only
        // through `numero`.
        forEachGlobal(r.glo, [&](const char* name, auto&) { known.emplace(name); });
        onlyKeys(*g, "glo.", known);
        forEachGlobal(r.glo, [&](const char* name, auto& field) {
            if (auto it = g->find(name); it != g->end()) setText(field, *it, std::string("glo.") + name);
        });
    }
    return r;
}

Request requestForRow(const AxeRecord& axe) {
    Request r;
    r.axe = axe;
    r.emp = axe.EMPLEADO.str();
    r.axt = axe.AUXILIO.str();
    return r;
}

void prepareHost(store::PayrollHost& host, const Request& r) {
    Buffers& b = host.buffers();
    b.AXE = r.axe;
    if (r.emp && r.axt) host.prefetch(*r.emp, *r.axt);

    host.clear(File::EMP);
    if (r.emp) {
        // fetch is given only the file, so the key to look up has to stand in the buffer first.
        b.EMP.EMPLEADO = *r.emp;
        if (host.fetch(File::EMP) != 0) {
            // The key was written into the buffer above; clearing again keeps the rules from
            // seeing a code with no row behind it.
            host.clear(File::EMP);
            host.journal().warn("EMP: no employee " + sqlLiteral(*r.emp) + "; the EMP buffer is cleared");
        }
    }
    host.clear(File::AXT);
    if (r.axt) {
        b.AXT.AUXILIO = *r.axt;
        if (host.fetch(File::AXT) != 0) {
            host.clear(File::AXT);
            host.journal().warn("AXT: no auxilio type " + sqlLiteral(*r.axt) + "; the AXT buffer is cleared");
        }
    }
    host.loadSystemValues();

    Globals& g = host.globals();
    g = r.glo;
    // Has to follow the assignment of the whole struct, which overwrites NUMERO. validate in
    // rows.cpp reads it after the run, and nonzero means passed, so the value set here stands
    // unless the run changes it.
    g.NUMERO = r.numero;
}

namespace {

// The host as it is, handing the rules an observer for their working.
class ObservedHost final : public HostWrapper {
public:
    // Keeps a reference to the observer, which must outlive this wrapper.
    ObservedHost(Host& host, WorkingObserver& working) : HostWrapper(host), working_(working) {}
    WorkingObserver* workingObserver() override { return &working_; }

private:
    WorkingObserver& working_;
};

}  // namespace

void runValidation(Host& host, WorkingObserver* working) {
    if (working == nullptr) {
        HostBinding bound(host);
        O_AXE();
        return;
    }
    ObservedHost observed(host, *working);
    // Declared after `observed`, so the binding ends before the wrapper it refers to is destroyed,
    // also when O_AXE throws.
    HostBinding bound(observed);
    O_AXE();
}

}  // namespace axe::app
