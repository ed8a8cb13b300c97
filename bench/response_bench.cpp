// What the application adds to a validation for a clerk: the response of
// a check written as JSON text, the working's lines, the audit's working,
// each beside the JSON tree that made it before. Measured over the demo's
// decisions (every outcome of every rule), and over one decision of a
// long history, whose cost is its stored rows.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/demo.h"
#include "app/explain.h"
#include "app/json.h"

namespace {

const std::vector<axe::app::Outcome>& demoOutcomes() {
    static const std::vector<axe::app::Outcome> outcomes = [] {
        struct Steps : axe::app::DemoSink {
            void seeded(int, size_t) override {}
            void step(const axe::app::DemoStep& s) override { outcomes.push_back(s.outcome); }
            std::vector<axe::app::Outcome> outcomes;
        } sink;
        std::string dir = (std::filesystem::temp_directory_path() / "axe-bench-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        axe::app::buildDemo(dir + "/demo.db", sink);
        std::filesystem::remove_all(dir);
        return sink.outcomes;
    }();
    return outcomes;
}

void perOutcome(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(demoOutcomes().size()));
}

void BM_CheckResponseText(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& o : demoOutcomes()) benchmark::DoNotOptimize(axe::app::checkResponseText(o));
    }
    perOutcome(state);
}
BENCHMARK(BM_CheckResponseText);

// The demo's workings as the rules' structs, made once.
const std::vector<std::vector<axe::WorkingRule>>& demoRules() {
    static const std::vector<std::vector<axe::WorkingRule>> rules = [] {
        std::vector<std::vector<axe::WorkingRule>> out;
        for (const auto& o : demoOutcomes()) out.push_back(o.working.rules());
        return out;
    }();
    return rules;
}

// The working and its lines as the tree made them, and as written now.
void BM_WorkingByTree(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& rules : demoRules()) {
            const nlohmann::ordered_json explain = axe::app::explainJson(rules);
            benchmark::DoNotOptimize(explain.dump());
            benchmark::DoNotOptimize(axe::app::workingLinesJson(explain).dump());
        }
    }
    perOutcome(state);
}
BENCHMARK(BM_WorkingByTree);

void BM_WorkingWritten(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& o : demoOutcomes()) {
            axe::app::JsonText text;
            axe::app::writeExplain(text, o.working);
            benchmark::DoNotOptimize(text.text());
            for (size_t r = 0; r < o.working.size(); ++r)
                benchmark::DoNotOptimize(axe::app::ruleExplainLines(o.working, r));
        }
    }
    perOutcome(state);
}
BENCHMARK(BM_WorkingWritten);

void BM_AuditedWorkingByTree(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& rules : demoRules()) benchmark::DoNotOptimize(axe::app::auditedWorking(rules).dump());
    }
    perOutcome(state);
}
BENCHMARK(BM_AuditedWorkingByTree);

void BM_AuditedWorkingWritten(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& o : demoOutcomes()) benchmark::DoNotOptimize(axe::app::auditedWorkingText(o.working));
    }
    perOutcome(state);
}
BENCHMARK(BM_AuditedWorkingWritten);

// A demo decision whose cap read stored rows, its rows made 500 (an
// employee with a long history: what a check at a million stored rows
// reads), each row's figures its own.
const axe::app::Outcome& longHistory() {
    static const axe::app::Outcome outcome = [] {
        for (axe::app::Outcome o : demoOutcomes()) {
            std::vector<axe::WorkingRule> rules = o.working.rules();
            for (axe::WorkingRule& rule : rules) {
                for (axe::WorkingField& f : rule.fields) {
                    if (f.name != "stored_rows" || f.items.empty()) continue;
                    const std::vector<axe::WorkingField> row = f.items.front();
                    f.items.clear();
                    for (int i = 0; i < 500; ++i) {
                        f.items.push_back(row);
                        for (axe::WorkingField& v : f.items.back()) {
                            if (v.kind == axe::WorkingField::Kind::Number) v.number += i * 1000.5;
                            if (v.kind == axe::WorkingField::Kind::Whole) v.whole += i;
                        }
                    }
                    o.working = axe::app::RecordedWorking::of(rules);
                    return o;
                }
            }
        }
        std::abort();
    }();
    return outcome;
}

void BM_LongHistoryResponse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(axe::app::checkResponseText(longHistory()));
}
BENCHMARK(BM_LongHistoryResponse);

// Its two parts: the explain array and the working's lines.
void BM_LongHistoryExplain(benchmark::State& state) {
    for (auto _ : state) {
        axe::app::JsonText text;
        axe::app::writeExplain(text, longHistory().working);
        benchmark::DoNotOptimize(text.text());
    }
}
BENCHMARK(BM_LongHistoryExplain);

void BM_LongHistoryLines(benchmark::State& state) {
    for (auto _ : state) {
        const axe::app::RecordedWorking& w = longHistory().working;
        for (size_t r = 0; r < w.size(); ++r) benchmark::DoNotOptimize(axe::app::ruleExplainLines(w, r));
    }
}
BENCHMARK(BM_LongHistoryLines);

void BM_LongHistoryAudited(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(axe::app::auditedWorkingText(longHistory().working));
}
BENCHMARK(BM_LongHistoryAudited);

// The calls the rules make to report a working, made again from it.
struct Replay {
    static void fields(axe::WorkingObserver& w, const std::vector<axe::WorkingField>& fs) {
        for (const axe::WorkingField& f : fs) {
            switch (f.kind) {
                case axe::WorkingField::Kind::Number: w.number(f.name, f.number); break;
                case axe::WorkingField::Kind::Whole: w.whole(f.name, f.whole); break;
                case axe::WorkingField::Kind::Text: w.text(f.name, f.text); break;
                case axe::WorkingField::Kind::Date: w.date(f.name, axe::Date{static_cast<int32_t>(f.whole)}); break;
                case axe::WorkingField::Kind::Flag: w.flag(f.name, f.whole != 0); break;
                case axe::WorkingField::Kind::List:
                    w.list(f.name);
                    for (const auto& item : f.items) {
                        w.beginItem(f.name);
                        fields(w, item);
                        w.endItem();
                    }
                    break;
            }
        }
    }
};

// Recorded by the module's public recorder (WorkingRecorder), or as the
// application keeps it (RecordedWorking).
template <class Recorder>
void record(const std::vector<axe::WorkingRule>& rules) {
    Recorder recorder;
    for (const axe::WorkingRule& r : rules) {
        recorder.beginRule(r.rule);
        Replay::fields(recorder, r.fields);
        recorder.endRule();
    }
    benchmark::DoNotOptimize(&recorder);
}

// Recording the demo's workings, and the long history's, as the rules
// report them, and letting them go, as each check does.
void BM_WorkingRecorded(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& rules : demoRules()) record<axe::WorkingRecorder>(rules);
    }
    perOutcome(state);
}
BENCHMARK(BM_WorkingRecorded);

void BM_WorkingRecordedCompact(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& rules : demoRules()) record<axe::app::RecordedWorking>(rules);
    }
    perOutcome(state);
}
BENCHMARK(BM_WorkingRecordedCompact);

void BM_LongHistoryRecorded(benchmark::State& state) {
    const std::vector<axe::WorkingRule> rules = longHistory().working.rules();
    for (auto _ : state) record<axe::WorkingRecorder>(rules);
}
BENCHMARK(BM_LongHistoryRecorded);

void BM_LongHistoryRecordedCompact(benchmark::State& state) {
    const std::vector<axe::WorkingRule> rules = longHistory().working.rules();
    for (auto _ : state) record<axe::app::RecordedWorking>(rules);
}
BENCHMARK(BM_LongHistoryRecordedCompact);

}  // namespace
