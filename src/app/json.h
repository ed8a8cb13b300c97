// The JSON both fronts speak: the response of a check and of an add, the
// audit's records, stored rows, an import's summary and report lines, the
// concept parameters, and an error. Each is made from values when a front
// asks, after the unit that produced them has ended. Texts come out UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "app/error.h"
#include "app/rows.h"
#include "app/use_cases.h"

namespace axe::app {

using ojson = nlohmann::ordered_json;

// A check's or an add's decision as one word for clients: "accepted",
// "cut-down", "rejected" or "not-validated" (the "verdict" of their
// answers).
const char* verdictWord(const Outcome& outcome);

// The response of `axe check --request`, keys in this order:
// {"numero", "lines", "axe", "glo", "boxes", "statements", "params", "warnings", "explain", "verdict"};
// `explain` is the rules' working (explainJson()).
ojson checkResponseJson(const Outcome& outcome);

// The `add --json` response: the check response plus "stored" (the
// number, or null).
ojson addResponseJson(const Outcome& outcome);

// The same two responses as their compact JSON text (what dump() of the
// above prints), written at once: what the service sends.
std::string checkResponseText(const Outcome& outcome);
std::string addResponseText(const Outcome& outcome);

// {"cap": {"mode", "room", "ceiling", "lower", "upper"}, "blocked_by",
// "until", "salary", "passes"}: amounts or null, a date YYYY-MM-DD or null.
ojson roomJson(const Room& room);

// The working in Spanish, as `axe check --explain` says it: one
// {"rule", "lines"} per rule of `explain`, the first line naming the rule
// and the lines under it indented (two blanks, four for stored rows).
ojson workingLinesJson(const ojson& explain);

// One audit record as `axe audit --json` prints it, its working as `explain`.
ojson auditRecordJson(const store::AuditRecord& record);

// The working kept with an audit record: the array, or null when none was
// kept (a record written before the audit kept it, or a decision without
// a validation) or when it cannot be read; `unreadable` then says why.
ojson keptWorking(const store::AuditRecord& record, std::string& unreadable);

// A stored row as GET /api/rows lists it.
ojson storedRowJson(const store::StoredRow& row);

// A load's report: {"kind", "dialect", "committed", "summary": {"stored",
// "updated", "unchanged", "bad"}, "lines": [{"line", "verdict", "detail"}]};
// a bad line also has "column" and "reason" (LoadLine).
ojson loadReportJson(const LoadReport& report);

// An import's summary ("summary") and one line of its report.
ojson tallyJson(const ImportTally& tally);
ojson importLineJson(size_t line, const char* verdict, int64_t number, const std::string& messages,
                     const std::string& reason = {});
// The import's "status": 0 clean, 1 some rows rejected, 2 some bad, as the
// exit status of `axe import` says it.
int importStatusJson(const ImportTally& tally);

// The parameters of a concept (GET /api/params/C) and a change of one.
ojson conceptParamsJson(const std::string& conceptCode, const ConceptParams& params);
ojson paramChangeJson(const std::string& conceptCode, const ParamDef& def, const std::string& value,
                      const ParamChange& change);

// A table's values over time (axe param|minimum|rate|salary history,
// GET /api/history): {"table", "versions": [{"key", "name", "value",
// "from" (YYYY-MM-DD, null since always), "recorded", "user" (null for
// the payroll's own row), "own", "in_force"}]}.
ojson historyJson(const std::string& table, const std::vector<ValueVersion>& versions);
// A replay (axe replay --json, POST /api/replay): {"summary": {"replayed",
// "unchanged", "rejected", "cut_down", "passing", "not_validated"}, "rows":
// [each changed row: {"number", "employee", "auxilio", "start",
// "installment" (as proposed), "state", "stored": {"verdict",
// "installment", "when", "explain"}, "now": {"verdict", "installment",
// "lines", "explain", "working"}}]}.
ojson replayJson(const ReplayReport& report);
// A new dated value: {"table", "key", "name", "value", "from", "before"}.
ojson valueChangeJson(const std::string& table, const std::string& key, const std::string& name,
                      const ValueChange& change);

// {"error": message, "code": code}.
ojson errorJson(const Error& error);

}  // namespace axe::app
