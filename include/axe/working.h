// The working of a validation, as the rules compute it: where a cap came
// from, which stored rows made up the accumulated total, which window of
// days was counted, which salary was compared with which minimum.
//
// A host that wants it hands out a WorkingObserver (Host::workingObserver());
// each rule that runs then reports, in the order the rules run, one record:
// beginRule(), its values in the order it used them, endRule(). A value is
// named and typed; a list (the stored rows of the accumulation, the types
// that share a cap) is a run of items, each item a beginItem() .. endItem()
// bracket holding values of its own. Names are stable; the README lists
// them under "Explain fields". Texts are Latin-1 bytes, as the module holds
// them.
//
// WorkingRecorder collects everything into plain structs that a caller can
// show or serialise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "axe/records.h"

namespace axe {

// What the rules report. The figures are the values a rule used, at the
// point it used them; reporting changes nothing the module does. The
// methods are called from inside O_AXE(), on its thread. An observer that
// throws fails the call as a failing host does: the row is blocked.
class WorkingObserver {
public:
    virtual ~WorkingObserver() = default;

    // One rule: "cap", "once_in_a_lifetime", "once_per_window",
    // "minimum_salary". Rules that do not run report nothing.
    virtual void beginRule(std::string_view rule) = 0;
    virtual void endRule() = 0;

    virtual void number(std::string_view name, double value) = 0;
    virtual void whole(std::string_view name, int64_t value) = 0;
    virtual void text(std::string_view name, std::string_view value) = 0;
    virtual void date(std::string_view name, Date value) = 0;  // a day number
    virtual void flag(std::string_view name, bool value) = 0;

    // One item of the list `list`; the values until endItem() are the
    // item's. The items of one list follow each other within a rule.
    virtual void beginItem(std::string_view list) = 0;
    virtual void endItem() = 0;

    // A list that may have no items, announced before its first item (if
    // any), so that an empty list is still told from a list not reached.
    virtual void list(std::string_view name) { (void)name; }
};

// One recorded value. `kind` says which member holds it.
struct WorkingField {
    enum class Kind { Number, Whole, Text, Date, Flag, List };

    std::string name;
    Kind kind = Kind::Text;
    double number = 0;  // Number
    int64_t whole = 0;  // Whole; Date: the day number (1 = 1 January of year 1); Flag: 0 or 1
    std::string text;   // Text, Latin-1
    std::vector<std::vector<WorkingField>> items;  // List: the fields of each item, in order
};

// The first field of that name, or nullptr.
inline const WorkingField* findField(const std::vector<WorkingField>& fields, std::string_view name) {
    for (const WorkingField& f : fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// The working of one rule, its fields in the order they were reported.
struct WorkingRule {
    std::string rule;
    std::vector<WorkingField> fields;

    const WorkingField* find(std::string_view name) const { return findField(fields, name); }
};

// Collects what the rules report: one WorkingRule per rule that ran, in the
// order they ran. Reusable: clear() between calls of O_AXE().
class WorkingRecorder : public WorkingObserver {
public:
    std::vector<WorkingRule> rules;

    void clear() {
        rules.clear();
        open_.clear();
    }

    void beginRule(std::string_view rule) override {
        // Room for the four rules and a rule's few dozen fields at once:
        // each growth would move every field recorded so far.
        if (rules.empty()) rules.reserve(4);
        rules.push_back(WorkingRule{std::string(rule), {}});
        rules.back().fields.reserve(48);
        open_.assign(1, &rules.back().fields);
    }
    void endRule() override { open_.clear(); }

    void number(std::string_view name, double value) override {
        if (auto* f = add(name, WorkingField::Kind::Number)) f->number = value;
    }
    void whole(std::string_view name, int64_t value) override {
        if (auto* f = add(name, WorkingField::Kind::Whole)) f->whole = value;
    }
    void text(std::string_view name, std::string_view value) override {
        if (auto* f = add(name, WorkingField::Kind::Text)) f->text.assign(value.data(), value.size());
    }
    void date(std::string_view name, Date value) override {
        if (auto* f = add(name, WorkingField::Kind::Date)) f->whole = value.day;
    }
    void flag(std::string_view name, bool value) override {
        if (auto* f = add(name, WorkingField::Kind::Flag)) f->whole = value ? 1 : 0;
    }

    void beginItem(std::string_view list) override {
        if (open_.empty()) return;
        std::vector<WorkingField>& here = *open_.back();
        // Items of a list follow each other, so the list is the last field
        // when it already exists.
        WorkingField* target = nullptr;
        if (!here.empty() && here.back().kind == WorkingField::Kind::List && here.back().name == list) {
            target = &here.back();
        } else {
            target = add(list, WorkingField::Kind::List);
        }
        // An item is a stored row's fields, a dozen or so, as many as the
        // item before it had: room for them at once, not four growths per
        // row read.
        const size_t room = target->items.empty() ? 16 : target->items.back().size();
        target->items.emplace_back().reserve(room);
        // Only the innermost open list grows while an item is open, so the
        // pointers to the outer ones stay valid.
        open_.push_back(&target->items.back());
    }
    void endItem() override {
        if (open_.size() > 1) open_.pop_back();
    }
    void list(std::string_view name) override {
        if (open_.empty()) return;
        const std::vector<WorkingField>& here = *open_.back();
        if (!here.empty() && here.back().kind == WorkingField::Kind::List && here.back().name == name) return;
        add(name, WorkingField::Kind::List);
    }

private:
    // A new field in the innermost open rule or item; nullptr outside a rule.
    WorkingField* add(std::string_view name, WorkingField::Kind kind) {
        if (open_.empty()) return nullptr;
        WorkingField& f = open_.back()->emplace_back();
        f.name = name;
        f.kind = kind;
        return &f;
    }

    std::vector<std::vector<WorkingField>*> open_;
};

}  // namespace axe
