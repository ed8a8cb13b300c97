// Reporting the working of the rules to the host's observer, when it gave
// one. Each call is a no-op without an observer; the rules make them next
// to the computation they report, with the values they use.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "axe/params.h"
#include "axe/working.h"
#include "core/storage.h"

namespace axe {

// Distinct names, not overloads: a string literal would otherwise pick the
// bool overload.
inline void noteNumber(Ctx& ctx, std::string_view name, double value) {
    if (ctx.working != nullptr) ctx.working->number(name, value);
}
inline void noteWhole(Ctx& ctx, std::string_view name, int64_t value) {
    if (ctx.working != nullptr) ctx.working->whole(name, value);
}
inline void noteText(Ctx& ctx, std::string_view name, std::string_view value) {
    if (ctx.working != nullptr) ctx.working->text(name, value);
}
inline void noteDate(Ctx& ctx, std::string_view name, Date value) {
    if (ctx.working != nullptr) ctx.working->date(name, value);
}
inline void noteFlag(Ctx& ctx, std::string_view name, bool value) {
    if (ctx.working != nullptr) ctx.working->flag(name, value);
}

// A list about to be reported item by item; present even when empty.
inline void noteList(Ctx& ctx, std::string_view name) {
    if (ctx.working != nullptr) ctx.working->list(name);
}

// The fields every rule starts with: the concept whose parameters it reads,
// the parameter that switches it on and its answer as stored, and whether
// that turned the rule on.
inline void noteSwitch(Ctx& ctx, const ParamDef& p, std::string_view stored, bool on) {
    if (ctx.working == nullptr) return;
    ctx.working->text("concept", ctx.b.AXT.CONCEPTO.view());
    ctx.working->text("switch_parameter", p.name);
    ctx.working->text("switch_value", stored);
    ctx.working->flag("on", on);
}

// A rule that ends early and silently: the row passes it unexamined.
inline void noteSkipped(Ctx& ctx, std::string_view reason) {
    noteText(ctx, "outcome", "skipped");
    noteText(ctx, "reason", reason);
}

// One rule's record, from construction to destruction. When a failing host
// cuts the rule short, the record says so ("interrupted") and still ends.
class RuleNotes {
public:
    RuleNotes(Ctx& ctx, std::string_view rule) : working_(ctx.working) {
        if (working_ != nullptr) working_->beginRule(rule);
    }
    ~RuleNotes() {
        if (working_ == nullptr) return;
        try {
            if (std::uncaught_exceptions() > exceptions_) working_->flag("interrupted", true);
            working_->endRule();
        } catch (...) {  // a destructor must not throw
        }
    }
    RuleNotes(const RuleNotes&) = delete;
    RuleNotes& operator=(const RuleNotes&) = delete;

private:
    WorkingObserver* working_;
    int exceptions_ = std::uncaught_exceptions();
};

// One item of a list, for the length of the scope.
class ItemNotes {
public:
    ItemNotes(Ctx& ctx, std::string_view list) : working_(ctx.working) {
        if (working_ != nullptr) working_->beginItem(list);
    }
    ~ItemNotes() {
        if (working_ == nullptr) return;
        try {
            working_->endItem();
        } catch (...) {  // a destructor must not throw
        }
    }
    ItemNotes(const ItemNotes&) = delete;
    ItemNotes& operator=(const ItemNotes&) = delete;

private:
    WorkingObserver* working_;
};

}  // namespace axe
