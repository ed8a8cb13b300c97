// The rules' working as the tool shows it: the `explain` array of the JSON
// responses and of the audit (EXPLICACION), and the short lines a payroll
// clerk reads under the verdict (`--explain`, `axe audit`).
//
// The array holds one object per rule that ran, in the order it ran:
//   {"rule": "cap", "<field>": <value>, ...}   fields in the order recorded
// Number -> JSON number, Whole -> integer, Text -> string (Latin-1 to
// UTF-8), Date -> "YYYY-MM-DD" (null for no date), Flag -> true/false,
// List -> array of objects mapped the same way.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/json_text.h"
#include "app/recorded_working.h"
#include "axe/working.h"
#include "store/payroll_store.h"

namespace axe::app {

// Adds to each rule's working the dated values it read, as the list
// "in_force" of {table, key, name, value, from} (see store::Version):
// a parameter to the rule that reads it, a rate to the cap, a minimum to
// the salary rule that chose it. A value in force since always adds
// nothing, so the working of a payroll without dated values is as it was.
void noteVersions(RecordedWorking& working, const HostJournal& journal);

// The working recorded by the rules as the `explain` array.
nlohmann::ordered_json explainJson(const std::vector<WorkingRule>& rules);
nlohmann::ordered_json explainJson(const RecordedWorking& working);

// The working as the audit keeps it: the stored rows the accumulation
// left out are replaced by their count per reason
// ("stored_rows_left_out": {"other-year": 2997}), so that a record holds
// at most one year's rows however long the employee's history.
nlohmann::ordered_json auditedWorking(const std::vector<WorkingRule>& rules);
// auditedWorking(rules).dump(), written without the tree (an import keeps
// one for every row).
std::string auditedWorkingText(const std::vector<WorkingRule>& rules);
std::string auditedWorkingText(const RecordedWorking& working);

// The deepest nesting a kept working is read with: the rules' working is
// four levels deep; a deeper text is not one and is not parsed.
inline constexpr size_t kWorkingDepth = 64;

// A kept working (EXPLICACION) read back: the array, or null with
// `unreadable` saying why (not JSON, not an array, nested too deep).
nlohmann::ordered_json readWorking(std::string_view text, std::string& unreadable);

// The `explain` array as readable lines (UTF-8), one block per rule: a
// line naming the rule, then its working indented by two blanks, the
// stored rows by four. The lines are in Spanish, as the message lines they
// explain. `stored`, when given, is the employee's stored rows as the
// validation saw them: the rows the working counted are then named by
// their number and state. Fields missing from the array (an older or
// interrupted record) leave their line out; anything not an array gives
// no lines.
std::vector<std::string> explainLines(const nlohmann::ordered_json& explain,
                                      const std::vector<store::StoredRow>* stored = nullptr);
// The same lines from the recorded working itself, without its JSON:
// explainLines(explainJson(rules), stored) line for line.
std::vector<std::string> explainLines(const std::vector<WorkingRule>& rules,
                                      const std::vector<store::StoredRow>* stored = nullptr);
std::vector<std::string> explainLines(const RecordedWorking& working,
                                      const std::vector<store::StoredRow>* stored = nullptr);

// The lines of one rule's object alone (explainLines of an array of it),
// and the name it gives its rule ("" when it has none that is a text).
std::vector<std::string> ruleExplainLines(const nlohmann::ordered_json& rule);
std::vector<std::string> ruleExplainLines(const WorkingRule& rule);
std::vector<std::string> ruleExplainLines(const RecordedWorking& working, size_t rule);
// The response's "working": an array of each rule's name and lines.
void writeWorkingLines(JsonText& json, const RecordedWorking& working);
std::string ruleName(const nlohmann::ordered_json& rule);
std::string ruleName(const WorkingRule& rule);
std::string ruleName(const RecordedWorking& working, size_t rule);

// explainJson(rules) written as its compact text, without the tree.
void writeExplain(JsonText& out, const std::vector<WorkingRule>& rules);
void writeExplain(JsonText& out, const RecordedWorking& working);

}  // namespace axe::app
