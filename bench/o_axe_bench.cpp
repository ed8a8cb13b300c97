// Cost of one validation through the in-memory host: the cap rule with
// accumulation over a grouping, and the full pipeline with every rule on.
#include <benchmark/benchmark.h>

#include "axe/o_axe.h"
#include "host/memory_host.h"
#include "support/calendar.h"
#include "support/real_text.h"

namespace {

// Returns the host by value, so a caller binds its address only once it holds the final object.
axe::MemoryHost makeHost(bool allRules, int storedRows) {
    axe::MemoryHost host;
    host.addAxt("01", "C1");
    host.addAxt("02", "C2");
    auto p = [&](const char* n, const char* v) { host.setParam("C1", n, v); };
    p("AXE:MNJ_TOPE", "P");
    p("AXE:TOPE_DESDE", "100000000");
    p("AXE:TipoCuota", "A");
    p("AXE:AgrAuxilios", "G1");
    if (allRules) {
        p("AXE:MNJ_TVIDA", "S");
        p("AXE:MNJ_ANO", "S");
        p("AXE:DIAS_ANO", "365");
        p("AXE:MNJ_SALMIN", "S");
        p("AXE:TP_VAL_SALARIO", "G");
    }
    // The group code is the one set in AXE:AgrAuxilios, and its two concepts are those given to
    // types 01 and 02 above; keep them in step.
    host.scriptDefault(axe::File::CAD, {{{"G1", "C1"}, {"G1", "C2"}}, 0, ""});
    host.scriptDefault(axe::File::AXT, {{{"01", "C1"}, {"02", "C2"}}, 0, ""});
    axe::MemoryHost::Result stored;
    // Even i gives type 02 and odd i type 01, so 10 rows make five of each; 0 leaves the result
    // empty.
    for (int i = 0; i < storedRows; ++i) stored.rows.push_back({i % 2 ? "01" : "02", "10", "10", "20260105"});
    host.scriptDefault(axe::File::WDUM, stored);
    host.buf.AXE.AUXILIO = "01";
    host.buf.AXE.EMPLEADO = "E1";
    host.buf.AXE.N_AUXILIO = "9";
    host.buf.AXE.F_INI.day = static_cast<int32_t>(axe::dayNumber(2026, 3, 15));
    host.buf.EMP.EMPLEADO = "E1";
    // Assigned after EMPLEADO is filled in, so the stored row carries the code too.
    host.empRows["E1"] = host.buf.EMP;
    host.salaries["E1"] = 1000;
    host.buf.VSY.SALMIN_LEGAL = 5000;
    return host;
}

void validate(benchmark::State& state, bool allRules) {
    axe::MemoryHost host = makeHost(allRules, static_cast<int>(state.range(0)));
    // The host is a local bound by address, so it has to be unbound before this function returns.
    AXE_BindHost(&host);
    for (auto _ : state) {
        // Set again on each pass, so every validation starts from the same number and amount
        // whatever the last one left there.
        host.glo.NUMERO = 1;
        host.buf.AXE.CUOTA = 300;
        O_AXE();
        // Keep the host's own records from growing without bound.
        host.log.clear();
        // These clears run inside the timed loop, so their cost is part of the reported time.
        host.journal().clear();
        host.rawLines.clear();
        benchmark::DoNotOptimize(host.glo.NUMERO);
    }
    AXE_BindHost(nullptr);
}

void BM_CapRule(benchmark::State& state) { validate(state, false); }
void BM_AllRules(benchmark::State& state) { validate(state, true); }
// Each Arg reaches makeHost as storedRows through state.range(0).
BENCHMARK(BM_CapRule)->Arg(0)->Arg(10)->Arg(200);
BENCHMARK(BM_AllRules)->Arg(10);

void BM_AmountText(benchmark::State& state) {
    double v = 1234567.891;
    for (auto _ : state) {
        benchmark::DoNotOptimize(axe::amountText(v));
        // The amount changes on each pass, so no two successive calls format the same value.
        v += 0.01;
    }
}
BENCHMARK(BM_AmountText);

}  // namespace

BENCHMARK_MAIN();
