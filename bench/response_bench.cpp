// What the application adds to a validation for a clerk: the response of
// a check written as JSON text, the working's lines, the audit's working,
// each beside the JSON tree that made it before. Measured over the demo's
// decisions (every outcome of every rule).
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

// The working and its lines as the tree made them, and as written now.
void BM_WorkingByTree(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& o : demoOutcomes()) {
            const nlohmann::ordered_json explain = axe::app::explainJson(o.working);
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
            for (const auto& rule : o.working) benchmark::DoNotOptimize(axe::app::ruleExplainLines(rule));
        }
    }
    perOutcome(state);
}
BENCHMARK(BM_WorkingWritten);

void BM_AuditedWorkingByTree(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& o : demoOutcomes()) benchmark::DoNotOptimize(axe::app::auditedWorking(o.working).dump());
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

}  // namespace
