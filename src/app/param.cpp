// The concept parameters of a payroll (table CPT), by the names the module
// reads them with.
#include <algorithm>
#include <memory>

#include "app/shown.h"
#include "app/people.h"
#include "app/rows.h"
#include "app/use_cases.h"
#include "support/calendar.h"
#include "support/convert.h"
#include "support/latin1.h"
#include "support/real_text.h"

namespace axe::app {

namespace {

// What paramArg puts in front of a name typed without it.
constexpr std::string_view kPrefix = "AXE:";

// Joins the names in catalogue order for the refusal in paramArg, so a new catalogue entry shows
// up there by itself.
std::string knownNames() {
    std::string names;
    for (const ParamDef* p : kCatalogue) {
        if (!names.empty()) names += ", ";
        names += p->name;
    }
    return names;
}

// Never returns, and checkConcept counts on that: it dereferences the converted text right after
// the refusal of a failed conversion.
[[noreturn]] void badConcept(const std::string& message) {
    throw Error(Error::Kind::BadInput, "concept-code", message);
}

}  // namespace

// The name is tried as typed first, then with the prefix, so "X" also finds "AXE:X". Callers
// should keep the reference and not copy the definition, because checkedParamValue recognises a
// parameter by its address.
const ParamDef& paramArg(const std::string& name) {
    const ParamDef* p = findParam(name);
    if (p == nullptr && name.rfind(kPrefix, 0) != 0) p = findParam(std::string(kPrefix) + name);
    if (p == nullptr) {
        throw Error(Error::Kind::BadInput, "param-name",
                    "unknown parameter name '" + shownValue(name) + "'; known names: " + knownNames());
    }
    return *p;
}

// The module looks a concept up as AXT:CONCEPTO holds it: at most 20
// Latin-1 characters, trailing blanks removed. A code outside that form
// could be stored but never read.
void checkConcept(const std::string& conceptCode) {
    // The checks below work on the Latin-1 form, where a letter such as ñ is one byte, so the
    // limit of 20 counts characters and not UTF-8 bytes.
    const auto latin1 = utf8ToLatin1Strict(conceptCode);
    const std::string shownConcept = "concept '" + shownValue(conceptCode) + "'";
    if (!latin1) badConcept(shownConcept + " has a character with no Latin-1 form");
    // Has to come before back() below, which is undefined on an empty string.
    if (latin1->empty()) badConcept("the concept code is empty");
    if (std::any_of(latin1->begin(), latin1->end(), [](char c) {
            // Plain char may be signed: ñ is 0xF1, which would read as -15 and be refused as a
            // control character without the cast.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        })) {
        badConcept(shownConcept + " has a control character");
    }
    if (latin1->size() > 20) badConcept(shownConcept + " is longer than 20 characters");
    if (latin1->back() == ' ') badConcept(shownConcept + " ends in a blank, which the module never looks up");
}

// Applies to raw values too, since setConceptParam calls it before it looks at `raw`.
void checkParamValue(const std::string& value) {
    if (!utf8ToLatin1Strict(value)) {
        throw Error(Error::Kind::BadInput, "param-value",
                    "value " + quotedValue(value) + " has a character with no Latin-1 form");
    }
}

namespace {

// What a letter parameter takes, as the catalogue gives its letters.
struct Letters {
    // Compared by address with the parameter in hand, so it must point at the catalogue's own
    // object.
    const ParamDef* def;
    std::string_view letters;  // each meaningful letter
    std::string_view shown;    // the forms, for the refusal
};
// The letter that switches a rule off, N or X, is not in the middle column: checkedParamValue adds
// it where the parameter has one.
const Letters kLetters[] = {
    {&param::MNJ_TOPE, "SP", "S (range), P (ceiling with reduction) or N (no cap)"},
    {&param::TPCLD, "J", "J (calendar days over 365) or N (360-day count)"},
    {&param::TipoCuota, "A", "A (the stored installments are accumulated) or N (they are not)"},
    {&param::MNJ_TVIDA, "S", "S (rule on) or N (off)"},
    {&param::MNJ_ANO, "S", "S (rule on) or N (off)"},
    {&param::MNJ_SALMIN, "S", "S (rule on) or N (off)"},
    {&param::TP_SALMIN, "ECL", "E (company minimum), C (agreement minimum) or L (legal minimum)"},
    {&param::TP_VAL_SALARIO, "PNGDH",
     "P (percentage), N (multiple), G (salary), D (a day), H (an hour) or X (no comparison)"},
};

// An empty text is refused, and so is a sign, a blank or a point.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The hint at the end matches the `raw` argument of setConceptParam, which skips the checks that
// end here.
[[noreturn]] void badValue(const ParamDef& p, const std::string& value, const std::string& forms) {
    throw Error(Error::Kind::BadInput, "param-value",
                std::string(p.name) + " takes " + forms + ", not " + quotedValue(value) +
                    "; --raw stores any text as it is");
}

}  // namespace

// Gives back the text to store, which may differ from what was typed: a lower-case letter can come
// back as a capital. Each branch picks its parameters by address, and one that matches no branch
// passes unchanged.
std::string checkedParamValue(const ParamDef& p, const std::string& value) {
    for (const Letters& l : kLetters) {
        if (l.def != &p) continue;
        std::string v = value;
        // Exact tests compare with "S" as it is: a lower-case letter would be off.
        if (p.test == LetterTest::Folded && v.size() == 1 && v[0] >= 'a' && v[0] <= 'z') v[0] = static_cast<char>(v[0] - 32);
        // This gives "SPN" for MNJ_TOPE, "ECL" for TP_SALMIN, which has no off letter, and
        // "PNGDHX" for TP_VAL_SALARIO, where N already means a multiple and X therefore switches
        // off.
        const std::string allowed = std::string(l.letters) + (&p == &param::TP_VAL_SALARIO ? "X" : "") +
                                    (&p == &param::TP_SALMIN || &p == &param::TP_VAL_SALARIO ? "" : "N");
        // The size is tested first, so an empty value is refused before v[0] is looked up.
        if (v.size() != 1 || allowed.find(v[0]) == std::string::npos) badValue(p, value, std::string(l.shown));
        return v;
    }
    if (&p == &param::TOPE_DESDE || &p == &param::TOPE_HASTA || &p == &param::FactorPag) {
        if (!allDigits(value)) badValue(p, value, "a plain whole number of hundredths (30000000 = 300,000.00)");
        return value;
    }
    if (&p == &param::Debug || &p == &param::DIAS_ANO || &p == &param::TopeOtraMoneda) {
        // The narrower test comes first so that a value such as 2 is refused with the two forms
        // this switch takes; 0 and 1 then pass the digit test as well.
        if (&p == &param::TopeOtraMoneda && value != "0" && value != "1") badValue(p, value, "1 (on) or 0 (off)");
        if (!allDigits(value)) badValue(p, value, "a plain whole number");
        return value;
    }
    if (&p == &param::VR_TP_VAL_SALMIN) {
        // The parse only proves the form. The text is stored as typed, not rewritten from the
        // number.
        if (!parsePlainDecimal(value)) badValue(p, value, "a plain number, a point before any decimals (40 or 2.5)");
        return value;
    }
    if (&p == &param::TopeMND_PATRON || &p == &param::TopeMND_PAGO) {
        // An empty value passes, because all_of is true for no characters; that is the form that
        // ends the conversion.
        const bool code = value.size() <= 4 && std::all_of(value.begin(), value.end(), [](char c) {
                              return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                          });
        if (!code) badValue(p, value, "a currency code of at most 4 letters (USD), or nothing to end the conversion");
        return value;
    }
    if (&p == &param::AgrAuxilios) {
        const auto latin1 = utf8ToLatin1Strict(value);
        if (!latin1 || latin1->size() > 20) badValue(p, value, "a grouping code of at most 20 characters, or N (no grouping)");
        return value;
    }
    return value;
}

// Empty for parameters not held in hundredths, and for a value that is not all digits, which a raw
// change can have stored.
std::string hundredthsShown(const ParamDef& p, const std::string& value) {
    if ((&p != &param::TOPE_DESDE && &p != &param::TOPE_HASTA && &p != &param::FactorPag) || !allDigits(value))
        return {};
    return value + " = " + amountText(textToHundredths(value));
}

namespace {

// The parameters of a concept as they stand on a day: the CPT row since
// always, then each version in force from its day.
std::map<std::string, std::pair<std::string, int32_t>> inForce(store::ReadUnit& unit, const std::string& conceptCode,
                                                               const std::string& name, int32_t day) {
    std::map<std::string, std::pair<std::string, int32_t>> out;
    for (const ValueVersion& v : versionsIn(unit, "CPT", conceptCode, name)) {
        // A later version overwrites an earlier one of the same name, so the result relies on
        // versionsIn giving them oldest first. With versions from day 100 and day 200, day 150
        // gets the first and day 200 already the second.
        if (v.from <= day) out[v.name] = {v.value, v.from};
    }
    return out;
}

}  // namespace

// Day 0 asks for today. `stored` and `from` are filled together and so hold the same names.
ConceptParams conceptParams(PayrollStore& payroll, const std::string& conceptCode, int32_t day) {
    checkConcept(conceptCode);
    if (day == 0) day = today();
    return storeCall([&] {
        // Parameters and types are read from one snapshot, so a change made in between cannot show
        // in only one of them.
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        ConceptParams out;
        for (auto& [name, v] : inForce(*snapshot, conceptCode, "", day)) {
            out.stored[name] = v.first;
            out.from[name] = v.second;
        }
        out.types = snapshot->auxilioTypesOf(conceptCode);
        return out;
    });
}

std::optional<std::string> conceptParam(PayrollStore& payroll, const std::string& conceptCode,
                                        const ParamDef& p) {
    checkConcept(conceptCode);
    return storeCall([&]() -> std::optional<std::string> {
        const auto values = inForce(*payroll.snapshot(), conceptCode, std::string(p.name), today());
        const auto it = values.find(std::string(p.name));
        // No value means that nothing is in force today, which differs from a parameter stored as
        // an empty text.
        if (it == values.end()) return std::nullopt;
        return it->second.first;
    });
}

ParamChange setConceptParam(PayrollStore& payroll, const Actor& actor, const std::string& conceptCode,
                            const ParamDef& p, const std::string& value, int32_t from, bool raw) {
    // Role, concept and value are checked before the write unit is opened, so a refused call never
    // touches the store.
    requireRole(actor, Role::Admin, "changing a concept parameter");
    checkConcept(conceptCode);
    checkParamValue(value);
    ParamChange change;
    change.value = raw ? value : checkedParamValue(p, value);
    change.from = from != 0 ? from : today();
    return storeCall([&] {
        const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
        // Read as of the day the change starts, not as of today, and in the unit that writes: the
        // audit then names the value this version really replaces.
        const auto before = inForce(*unit, conceptCode, std::string(p.name), change.from);
        if (const auto it = before.find(std::string(p.name)); it != before.end()) change.before = it->second.first;
        const std::string now = utcNow();
        // A version is added and the earlier ones are left alone, so days before `from` keep their
        // value.
        unit->addVersion({"CPT", conceptCode, std::string(p.name), change.value, change.from, now, actor.name});
        // A concept without types does not stop the change; the caller is only told of it.
        change.noType = unit->auxilioTypesOf(conceptCode).empty();
        unit->audit(actionRecord(actor, "param", 0, "",
                                 conceptCode + " " + std::string(p.name) + " from " + isoDate(change.from) + ": " +
                                     (change.before ? "\"" + *change.before + "\"" : std::string("(not set)")) +
                                     " -> \"" + change.value + "\""));
        // The new version and its audit record go in with one commit, so neither can exist without
        // the other.
        unit->commit();
        return change;
    });
}

}  // namespace axe::app
