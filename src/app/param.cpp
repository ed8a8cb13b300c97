// The concept parameters of a payroll (table CPT), by the names the module
// reads them with.
#include <algorithm>
#include <memory>

#include "app/shown.h"
#include "app/people.h"
#include "app/use_cases.h"
#include "support/latin1.h"

namespace axe::app {

namespace {

constexpr std::string_view kPrefix = "AXE:";

std::string knownNames() {
    std::string names;
    for (const ParamDef* p : kCatalogue) {
        if (!names.empty()) names += ", ";
        names += p->name;
    }
    return names;
}

[[noreturn]] void badConcept(const std::string& message) {
    throw Error(Error::Kind::BadInput, "concept-code", message);
}

}  // namespace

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
    const auto latin1 = utf8ToLatin1Strict(conceptCode);
    const std::string shownConcept = "concept '" + shownValue(conceptCode) + "'";
    if (!latin1) badConcept(shownConcept + " has a character with no Latin-1 form");
    if (latin1->empty()) badConcept("the concept code is empty");
    if (std::any_of(latin1->begin(), latin1->end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        })) {
        badConcept(shownConcept + " has a control character");
    }
    if (latin1->size() > 20) badConcept(shownConcept + " is longer than 20 characters");
    if (latin1->back() == ' ') badConcept(shownConcept + " ends in a blank, which the module never looks up");
}

void checkParamValue(const std::string& value) {
    if (!utf8ToLatin1Strict(value)) {
        throw Error(Error::Kind::BadInput, "param-value",
                    "value " + quotedValue(value) + " has a character with no Latin-1 form");
    }
}

ConceptParams conceptParams(PayrollStore& payroll, const std::string& conceptCode) {
    checkConcept(conceptCode);
    return storeCall([&] {
        const std::unique_ptr<store::ReadUnit> snapshot = payroll.snapshot();
        return ConceptParams{snapshot->params(conceptCode), snapshot->auxilioTypesOf(conceptCode)};
    });
}

std::optional<std::string> conceptParam(PayrollStore& payroll, const std::string& conceptCode,
                                        const ParamDef& p) {
    checkConcept(conceptCode);
    return storeCall([&] { return payroll.snapshot()->param(conceptCode, p.name); });
}

ParamChange setConceptParam(PayrollStore& payroll, const Actor& actor, const std::string& conceptCode,
                            const ParamDef& p, const std::string& value) {
    requireRole(actor, Role::Admin, "changing a concept parameter");
    checkConcept(conceptCode);
    checkParamValue(value);
    return storeCall([&] {
        const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
        ParamChange change;
        change.before = unit->param(conceptCode, p.name);
        unit->setParam(conceptCode, p.name, value);
        change.noType = unit->auxilioTypesOf(conceptCode).empty();
        unit->audit(actionRecord(actor, "param", 0, "",
                                 conceptCode + " " + std::string(p.name) + ": " +
                                     (change.before ? "\"" + *change.before + "\"" : std::string("(not set)")) +
                                     " -> \"" + value + "\""));
        unit->commit();
        return change;
    });
}

}  // namespace axe::app
