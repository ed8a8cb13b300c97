/*
 * Turns the outcomes of checks, adds, imports, loads, replays and value changes into JSON. Check
 * and add responses are streamed as text through one shared writer, and their ojson forms are
 * parsed back from that same text, so the two forms cannot differ in content. The other builders
 * assemble ojson values directly. Text held as Latin-1 is converted to UTF-8 on the way out, day
 * numbers go through isoDate, and many absent values are written as null so that their key stays
 * present.
 */
#include "app/json.h"

#include <type_traits>

#include "app/explain.h"
#include "app/json_text.h"
#include "host/common.h"
#include "support/calendar.h"
#include "support/latin1.h"

namespace axe::app {

namespace {

// Converts before storing, because a Latin-1 byte above 0x7F is not valid UTF-8 by itself and JSON
// text must be UTF-8.
ojson texts(const std::vector<std::string>& latin1) {
    ojson out = ojson::array();
    for (const auto& t : latin1) out.push_back(latin1ToUtf8(t));
    return out;
}

}  // namespace

// Passed, Stored and StoredCutDown share one branch in which cutDown(o) picks the word, so the
// verdict alone does not decide between "cut-down" and "accepted". AlreadyStored, Conflict and
// Duplicate read as "rejected", the same as a plain rejection. The result points to a string
// literal, so nobody has to free it.
const char* verdictWord(const Outcome& o) {
    switch (o.verdict) {
        case Verdict::Passed:
        case Verdict::Stored:
        case Verdict::StoredCutDown:
            return cutDown(o) ? "cut-down" : "accepted";
        case Verdict::NotValidated:
            return "not-validated";
        case Verdict::Rejected:
        case Verdict::AlreadyStored:
        case Verdict::Conflict:
        case Verdict::Duplicate:
            break;
    }
    return "rejected";
}

namespace {

// Streaming counterpart of texts(). It writes only the array, so the caller must have written the
// key first; passing out.key(...) as the argument does that.
void writeTexts(JsonText& out, const std::vector<std::string>& latin1) {
    out.beginArray();
    for (const auto& t : latin1) out.latin1(t);
    out.endArray();
}

// The check response's keys, the object left open for an add's "stored".
void writeCheckResponse(JsonText& out, const Outcome& o) {
    const HostJournal& journal = o.journal;
    const Globals& g = o.globals;
    out.beginObject();
    out.key("numero").integer(g.NUMERO);
    writeTexts(out.key("lines"), journal.lines);

    out.key("axe").beginObject();
    // The lambda is compiled once per field type, and if constexpr drops the branches that would
    // not compile for it: only Date has day, and a double has no view(). A field that is neither
    // double nor Date must offer view() with Latin-1 text, or the build fails here.
    forEachField(o.result, [&](std::string_view name, const auto& field) {
        using T = std::decay_t<decltype(field)>;
        out.key(name);
        if constexpr (std::is_same_v<T, double>) {
            out.number(field);
        } else if constexpr (std::is_same_v<T, Date>) {
            out.utf8(isoDate(field.day));
        } else {
            out.latin1(field.view());
        }
    });
    out.endObject();

    out.key("glo").beginObject();
    out.key("TIPO_NOM").latin1(g.TIPO_NOM.view());
    out.key("CLASE_NOM").latin1(g.CLASE_NOM.view());
    out.key("ANO").latin1(g.ANO.view());
    out.key("MES").latin1(g.MES.view());
    out.key("PRD").latin1(g.PRD.view());
    out.endObject();

    out.key("boxes").beginArray();
    for (const auto& b : journal.boxes) {
        out.beginObject();
        out.key("text").latin1(b.text);
        out.key("caption").latin1(b.caption);
        out.key("icon").utf8(b.icon == Icon::Stop ? "stop" : "none");
        out.key("clipboard");
        // An empty optional gives null, which keeps "no clipboard text" apart from an empty text.
        if (b.clipboard) {
            out.latin1(*b.clipboard);
        } else {
            out.null();
        }
        out.endObject();
    }
    out.endArray();

    out.key("statements").beginArray();
    for (const auto& s : journal.statements) {
        out.beginObject();
        out.key("file").utf8(fileName(s.file));
        out.key("sql").latin1(s.sql);
        out.key("error").integer(s.error);
        out.key("error_text").latin1(s.errorText);
        out.endObject();
    }
    out.endArray();

    out.key("params").beginArray();
    for (const auto& p : journal.params) {
        out.beginObject();
        out.key("name").latin1(p.name);
        out.key("concept").latin1(p.conceptCode);
        out.key("fifth");
        // Tests whether a value is present, not whether it is nonzero, so a fifth of 0 is written
        // as 0 and only a missing one as null.
        if (p.fifth) {
            out.integer(*p.fifth);
        } else {
            out.null();
        }
        out.key("answer").latin1(p.answer);
        out.endObject();
    }
    out.endArray();

    writeTexts(out.key("warnings"), journal.warnings);
    // Both keys are drawn from the same o.working: "explain" in structured form, "working" as
    // lines.
    writeExplain(out.key("explain"), o.working);
    writeWorkingLines(out.key("working"), o.working);
    out.key("verdict").utf8(verdictWord(o));
}

// Room for the response at once: a few kilobytes, and about 400 bytes
// (its fields and its line) for each stored row the working lists.
size_t responseSize(const Outcome& o) {
    // With 100 items this gives 16384 + 40000 = 56384 bytes.
    return 16384 + 400 * o.working.items();
}

// An add's response is the check's with "stored" last.
std::string responseText(const Outcome& o, bool stored) {
    JsonText out(responseSize(o));
    writeCheckResponse(out, o);
    // A check leaves the "stored" key out altogether. An add always has it, with null when the
    // number is 0, meaning no number was given.
    if (stored) {
        out.key("stored");
        if (o.number != 0) {
            out.integer(o.number);
        } else {
            out.null();
        }
    }
    // Closes the object that writeCheckResponse opened; no key can be added after this.
    out.endObject();
    return out.take();
}

}  // namespace

std::string checkResponseText(const Outcome& o) { return responseText(o, false); }

std::string addResponseText(const Outcome& o) { return responseText(o, true); }

// Costs a full write and a full parse. Where only the text is needed, checkResponseText avoids the
// second step.
ojson checkResponseJson(const Outcome& o) { return ojson::parse(checkResponseText(o)); }

ojson addResponseJson(const Outcome& o) { return ojson::parse(addResponseText(o)); }

// Expects the explain array, either freshly built or read back from a record, and gives one entry
// per rule in the same order.
ojson workingLinesJson(const ojson& explain) {
    ojson out = ojson::array();
    // Null is a normal input here: keptWorking returns it for a record without working, and the
    // result is then an empty array.
    if (!explain.is_array()) return out;
    for (const ojson& rule : explain) {
        // The first line names the rule; the working under it is indented
        // by two blanks, the stored rows it read by four.
        out.push_back({{"rule", ruleName(rule)}, {"lines", ruleExplainLines(rule)}});
    }
    return out;
}

// "blocked_by" and "passes" both come from blockedBy, so they always agree: an empty string gives
// null and true, anything else gives the text and false.
ojson roomJson(const Room& r) {
    // Keeps a missing limit (null) apart from a limit of 0. Both arms are wrapped in ojson because
    // the conditional needs one common type.
    const auto amount = [](const std::optional<double>& v) { return v ? ojson(*v) : ojson(nullptr); };
    // A braced list becomes an object only while each element is a pair that starts with a string;
    // one element of another shape would turn the whole list into an array.
    return {{"cap",
             {{"mode", r.mode},
              {"room", amount(r.room)},
              {"ceiling", amount(r.ceiling)},
              {"lower", amount(r.lower)},
              {"upper", amount(r.upper)}}},
            {"blocked_by", r.blockedBy.empty() ? ojson(nullptr) : ojson(r.blockedBy)},
            {"until", r.until ? ojson(isoDate(*r.until)) : ojson(nullptr)},
            {"salary", r.salary.empty() ? ojson(nullptr) : ojson(r.salary)},
            {"passes", r.blockedBy.empty()}};
}

// Returns null for a record with no working, without trying to read it. The caller's string is
// cleared first, so text from an earlier call cannot be taken for this record's.
ojson keptWorking(const store::AuditRecord& r, std::string& unreadable) {
    unreadable.clear();
    if (r.working.empty()) return nullptr;
    return readWorking(r.working, unreadable);
}

ojson auditRecordJson(const store::AuditRecord& r) {
    ojson out = ojson::object();
    out["id"] = r.id;
    out["when"] = r.when;
    out["verdict"] = r.verdict;
    out["number"] = r.number != 0 ? ojson(r.number) : ojson(nullptr);
    out["row"] = {{"N_AUXILIO", r.row.number},
                  {"EMPLEADO", latin1ToUtf8(r.row.employee)},
                  {"AUXILIO", latin1ToUtf8(r.row.auxilio)},
                  {"F_INI", r.row.start == 0 ? std::string() : isoDate(r.row.start)},
                  {"CUOTA", r.row.amount},
                  {"ESTADOAXE", latin1ToUtf8(r.row.state)}};
    out["lines"] = texts(r.lines);
    out["warnings"] = texts(r.warnings);
    out["boxes"] = texts(r.boxes);
    out["errors"] = texts(r.errors);
    std::string unreadable;
    // Must come before "working", which is derived from the value stored here. The text left in
    // unreadable is not passed on to the output.
    out["explain"] = keptWorking(r, unreadable);
    out["working"] = workingLinesJson(out["explain"]);
    // Who did what; null in records written before they were kept.
    out["user"] = r.user.empty() ? ojson(nullptr) : ojson(r.user);
    out["action"] = r.action.empty() ? ojson(nullptr) : ojson(r.action);
    out["detail"] = r.detail.empty() ? ojson(nullptr) : ojson(r.detail);
    return out;
}

// Uses the same column names as the "row" of an audit record, without EMPLEADO, and the same empty
// string for a start day of 0.
ojson storedRowJson(const store::StoredRow& r) {
    return {{"N_AUXILIO", r.number},
            {"AUXILIO", latin1ToUtf8(r.auxilio)},
            {"F_INI", r.start == 0 ? std::string() : isoDate(r.start)},
            {"CUOTA", r.installment},
            {"ESTADOAXE", latin1ToUtf8(r.state)}};
}

// Two similar names are separate fields: already goes out as "already_stored", alreadyImported as
// "already_imported".
ojson tallyJson(const ImportTally& t) {
    return {{"rows", t.rows},
            {"stored", t.stored},
            {"stored_cut_down", t.cutDown},
            {"rejected", t.rejected},
            {"bad", t.bad},
            {"conflicts", t.conflicts},
            {"duplicates", t.duplicates},
            {"already_stored", t.already},
            {"done_before", t.doneBefore},
            {"resumed_after", t.resumedAfter},
            {"not_done", t.notDone},
            {"stopped_at", t.stoppedAt},
            {"bad_lines", t.badLines},
            {"already_imported", t.alreadyImported},
            {"dialect", t.dialect}};
}

// A number of 0 and an empty reason become null, while empty messages stay an empty string. Both
// texts go in unconverted, so they must already be UTF-8.
ojson importLineJson(size_t line, const char* verdict, int64_t number, const std::string& messages,
                     const std::string& reason) {
    return {{"line", line},
            {"verdict", verdict},
            {"number", number != 0 ? ojson(number) : ojson(nullptr)},
            {"messages", messages},
            {"reason", reason.empty() ? ojson(nullptr) : ojson(reason)}};
}

// Gives a plain int, not JSON: 0 for Clean, 1 for SomeRejected, 2 for SomeBad. A value outside the
// enumerators would also end as 2.
int importStatusJson(const ImportTally& t) {
    switch (importResult(t)) {
        case ImportResult::Clean:
            return 0;
        case ImportResult::SomeRejected:
            return 1;
        case ImportResult::SomeBad:
            break;
    }
    return 2;
}

// Walks the catalogue, not the stored values, so each catalogue parameter is listed in catalogue
// order, with a null value if nothing is stored. A stored name that the catalogue lacks does not
// appear.
ojson conceptParamsJson(const std::string& conceptCode, const ConceptParams& p) {
    ojson list = ojson::array();
    for (const ParamDef* d : kCatalogue) {
        const auto v = p.stored.find(std::string(d->name));
        const auto from = p.from.find(std::string(d->name));
        // "from" is null both when no day is recorded and when the recorded day is 0.
        list.push_back({{"name", d->name},
                        {"meaning", d->meaning},
                        {"value", v != p.stored.end() ? ojson(v->second) : ojson(nullptr)},
                        {"from", from != p.from.end() && from->second != 0 ? ojson(isoDate(from->second))
                                                                           : ojson(nullptr)}});
    }
    ojson types = ojson::array();
    for (const store::AuxilioType& t : p.types) types.push_back({{"code", t.code}, {"name", t.name}});
    return {{"concept", conceptCode}, {"params", list}, {"auxilios", types}};
}

// "value" is what the caller passed in and "stored" is what the change holds, so a reader can
// compare the two. "before" is null when there was no earlier value.
ojson paramChangeJson(const std::string& conceptCode, const ParamDef& def, const std::string& value,
                      const ParamChange& change) {
    return {{"concept", conceptCode},
            {"name", def.name},
            {"value", value},
            {"before", change.before ? ojson(*change.before) : ojson(nullptr)},
            {"no_auxilio_type", change.noType},
            {"stored", change.value},
            {"from", isoDate(change.from)}};
}

// For a version marked own, "recorded" and "user" are null whatever the fields hold. A from day of
// 0 also becomes null.
ojson historyJson(const std::string& table, const std::vector<ValueVersion>& versions) {
    ojson list = ojson::array();
    for (const ValueVersion& v : versions) {
        list.push_back({{"key", v.key},
                        {"name", v.name},
                        {"value", v.value},
                        {"from", v.from != 0 ? ojson(isoDate(v.from)) : ojson(nullptr)},
                        {"recorded", v.own ? ojson(nullptr) : ojson(v.recorded)},
                        {"user", v.own ? ojson(nullptr) : ojson(v.user)},
                        {"own", v.own},
                        {"in_force", v.inForce}});
    }
    return {{"table", table}, {"versions", list}};
}

// Lists only the rows whose result changed, while the summary covers the whole replay: 50 rows
// with 3 changed give "replayed" 50 and three entries in "rows".
ojson replayJson(const ReplayReport& report) {
    ojson rows = ojson::array();
    for (const ReplayedRow& r : report.rows) {
        if (!r.changed) continue;
        std::string unreadable;
        const ojson kept = r.storedWorking.empty() ? ojson(nullptr) : readWorking(r.storedWorking, unreadable);
        // Built once and used twice below, as the "explain" value and as the source of the
        // "working" lines, so the two match.
        const ojson explain = explainJson(r.now.working);
        ojson lines = ojson::array();
        for (const std::string& l : r.now.journal.lines) lines.push_back(latin1ToUtf8(l));
        // Three amounts appear per row: the proposed installment at the top, the one recorded
        // earlier under "stored", and the one this replay reached under "now".
        rows.push_back({{"number", r.number},
                        {"employee", latin1ToUtf8(r.employee)},
                        {"auxilio", latin1ToUtf8(r.auxilio)},
                        {"start", r.start != 0 ? ojson(isoDate(r.start)) : ojson(nullptr)},
                        {"installment", r.proposed},
                        {"state", latin1ToUtf8(r.state)},
                        {"stored",
                         {{"verdict", r.storedVerdict},
                          {"installment", r.storedInstallment},
                          {"when", r.storedWhen.empty() ? ojson(nullptr) : ojson(r.storedWhen)},
                          {"explain", kept}}},
                        {"now",
                         {{"verdict", r.nowVerdict},
                          {"installment", r.nowInstallment},
                          {"lines", lines},
                          {"explain", explain},
                          {"working", workingLinesJson(explain)}}}});
    }
    return {{"summary",
             {{"replayed", report.rows.size()},
              {"unchanged", report.unchanged},
              {"rejected", report.rejected},
              {"cut_down", report.cutDown},
              {"passing", report.passing},
              {"not_validated", report.notValidated}}},
            {"rows", rows}};
}

// "before" is null when the key had no earlier value, which differs from an earlier value that was
// empty.
ojson valueChangeJson(const std::string& table, const std::string& key, const std::string& name,
                      const ValueChange& change) {
    return {{"table", table},
            {"key", key},
            {"name", name},
            {"value", change.value},
            {"from", isoDate(change.from)},
            {"before", change.before ? ojson(*change.before) : ojson(nullptr)}};
}

ojson errorJson(const Error& e) { return ojson{{"error", e.what()}, {"code", e.code()}}; }

ojson loadReportJson(const LoadReport& r) {
    ojson lines = ojson::array();
    for (const LoadLine& l : r.lines) {
        ojson line = {{"line", l.line}, {"verdict", l.verdict}, {"detail", l.detail}};
        // Here the keys are left out instead of set to null: a line without a reason has neither
        // "column" nor "reason", so readers must test for them.
        if (!l.reason.empty()) line.update({{"column", l.column}, {"reason", l.reason}});
        lines.push_back(line);
    }
    return {{"kind", r.kind},
            {"dialect", r.dialect},
            {"committed", r.committed},
            {"summary", {{"stored", r.stored}, {"updated", r.updated}, {"unchanged", r.unchanged}, {"bad", r.bad}}},
            {"lines", lines}};
}

}  // namespace axe::app
