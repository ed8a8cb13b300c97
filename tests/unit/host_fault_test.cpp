// A host that throws from any of its routines, at any point of a full run:
// the row was not validated, so it is blocked (GLO:NUMERO 0) and nothing
// escapes O_AXE. The faults are injected by a wrapper over the in-memory
// host of a row that passes with every rule on.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "axe/o_axe.h"
#include "axe/params.h"
#include "cap_fixture.h"
#include "host/common.h"
#include "host/memory_host.h"
#include "host/wrapper.h"

namespace axe::test {
namespace {

// Throws DatabaseFailure from the n-th call (from 1) of one routine, named
// as "VARCPTGEN" or, for the routines on a file, "next WDUM"; every other
// call goes through. Counts every call by that name.
class FaultyHost : public HostWrapper {
public:
    explicit FaultyHost(Host& target, std::string call = "", int nth = 0)
        : HostWrapper(target), call_(std::move(call)), nth_(nth) {}

    int calls(const std::string& name) const {
        auto it = calls_.find(name);
        return it == calls_.end() ? 0 : it->second;
    }
    bool threw() const { return threw_; }

    Buffers& buffers() override {
        trip("buffers");
        return HostWrapper::buffers();
    }
    Globals& globals() override {
        trip("globals");
        return HostWrapper::globals();
    }
    void clear(File f) override {
        trip("clear", f);
        HostWrapper::clear(f);
    }
    int fetch(File f) override {
        trip("fetch", f);
        return HostWrapper::fetch(f);
    }
    void send(File f, std::string_view sql) override {
        trip("send", f);
        HostWrapper::send(f, sql);
    }
    int errorCode(File f) override {
        trip("errorCode", f);
        return HostWrapper::errorCode(f);
    }
    std::string errorText(File f) override {
        trip("errorText", f);
        return HostWrapper::errorText(f);
    }
    int next(File f) override {
        trip("next", f);
        return HostWrapper::next(f);
    }
    int append(File f) override {
        trip("append", f);
        return HostWrapper::append(f);
    }
    std::string VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                          std::string_view conceptCode, std::optional<uint8_t> fifth) override {
        trip("VARCPTGEN");
        return HostWrapper::VARCPTGEN(name, text1, text2, conceptCode, fifth);
    }
    std::string FNSQLFMT(std::string_view value) override {
        trip("FNSQLFMT");
        return HostWrapper::FNSQLFMT(value);
    }
    uint8_t O_CNSHSL() override {
        trip("O_CNSHSL");
        return HostWrapper::O_CNSHSL();
    }
    double O_MULTIPLEMND(std::string_view tabc, double amount, std::string_view from, std::string_view to,
                         std::optional<int32_t> n1, std::optional<int32_t> n2, std::optional<int32_t> n3,
                         std::string_view text, uint8_t debug) override {
        trip("O_MULTIPLEMND");
        return HostWrapper::O_MULTIPLEMND(tabc, amount, from, to, n1, n2, n3, text, debug);
    }
    void O_PERIODOS(int32_t day, uint8_t debug, std::optional<uint8_t> third) override {
        trip("O_PERIODOS");
        HostWrapper::O_PERIODOS(day, debug, third);
    }
    void messageBox(std::string_view text, std::string_view caption, Icon icon) override {
        trip("messageBox");
        HostWrapper::messageBox(text, caption, icon);
    }
    void setClipboard(std::string_view text) override {
        trip("setClipboard");
        HostWrapper::setClipboard(text);
    }

private:
    void trip(const std::string& name) {
        if (++calls_[name] == nth_ && name == call_) {
            threw_ = true;
            throw DatabaseFailure(name + ": the database went away");
        }
    }
    void trip(const char* routine, File f) { trip(std::string(routine) + " " + std::string(fileName(f))); }

    std::string call_;
    int nth_;
    std::map<std::string, int> calls_;
    bool threw_ = false;
};

// A row that passes with every rule on and every routine of a clean run
// reached: trace lines on, a ceiling in another currency, a grouping of two
// concepts with two stored installments, both frequency rules (no stored
// row counted) and the salary test (below the legal minimum).
void arrangeFullRun(MemoryHost& h) {
    h.addAxt("01", "C1");
    h.addAxt("02", "C2");
    const std::vector<std::pair<const char*, const char*>> params = {
        {"AXE:Debug", "1"},          {"AXE:MNJ_TOPE", "P"},         {"AXE:TOPE_DESDE", "100000000"},
        {"AXE:TopeOtraMoneda", "1"}, {"AXE:TopeMND_PATRON", "USD"}, {"AXE:TopeMND_PAGO", "COP"},
        {"AXE:AgrAuxilios", "G1"},   {"AXE:TipoCuota", "A"},        {"AXE:MNJ_TVIDA", "S"},
        {"AXE:MNJ_ANO", "S"},        {"AXE:DIAS_ANO", "365"},       {"AXE:MNJ_SALMIN", "S"},
        {"AXE:TP_VAL_SALARIO", "G"},
    };
    for (const auto& [name, value] : params) h.setParam("C1", name, value);
    h.rates[{"COP", "USD"}] = 0.00025;

    h.script(File::CAD, groupingSql("'G1'"), {{{"G1", "C1"}, {"G1", "C2"}}, 0, ""});
    h.script(File::AXT, conceptSql("'C1'"), {{{"01", "C1"}}, 0, ""});
    h.script(File::AXT, conceptSql("'C2'"), {{{"02", "C2"}}, 0, ""});
    h.script(File::WDUM, accumulationSql("'01','01','02'"),
             {{{"01", "100", "0.025", "20260105"}, {"02", "100", "0.025", "20260210"}}, 0, ""});
    h.scriptDefault(File::WDUM, {{{"0"}}, 0, ""});  // the frequency counts

    h.buf.AXE.N_AUXILIO = "7";
    h.buf.AXE.EMPLEADO = "E1";
    h.buf.AXE.AUXILIO = "01";
    h.buf.AXE.F_INI = day(2026, 3, 15);
    h.buf.AXE.CUOTA = 300;
    h.buf.AXT = h.axtRows.at("01");  // the trace switch is read for the type the host left here
    h.buf.EMP.EMPLEADO = "E1";
    h.buf.EMP.F_INGRESO = day(2020, 1, 1);
    h.empRows["E1"] = h.buf.EMP;
    h.salaries["E1"] = 1000;
    h.buf.VSY.SALMIN_LEGAL = 5000;
    h.glo.NUMERO = 1;
}

// One validation through `through` (bound to the thread); GLO:NUMERO after it.
int32_t validate(Host& through, MemoryHost& h) {
    HostBinding bound(through);
    EXPECT_NO_THROW(O_AXE());
    return h.glo.NUMERO;
}

// A statement of the grouping that fails, for the routines that only a
// failed statement reaches.
void failGrouping(MemoryHost& h) { h.script(File::CAD, groupingSql("'G1'"), {{}, 1, "no such table: CAD"}); }

TEST(HostFault, EachRoutineThatThrowsBlocksTheRow) {
    struct Case {
        const char* call;
        int nth;
        std::function<void(MemoryHost&)> arrange;
    };
    const std::vector<Case> cases = {
        {"buffers", 1, {}},    // before the working storage exists
        {"globals", 1, {}},    // also: GLO:NUMERO is set through a later call
        {"VARCPTGEN", 1, {}},  // the trace switch
        {"fetch AXT", 1, {}},  // the row's own type
        {"fetch AXT", 2, {}},  // a stored installment's type
        {"fetch EMP", 1, {}},  // the employee of the salary test
        {"clear HSL", 1, {}},
        {"O_PERIODOS", 1, {}},
        {"O_MULTIPLEMND", 1, {}},
        {"FNSQLFMT", 1, {}},
        {"send CAD", 1, {}},
        {"errorCode CAD", 1, {}},
        {"next CAD", 2, {}},    // after the first concept of the grouping
        {"next AXT", 1, {}},    // inside the open grouping result
        {"next WDUM", 2, {}},   // after the first stored installment
        {"next WDUM", 4, {}},   // the count of the once-in-a-lifetime rule
        {"append RRU", 1, {}},  // the first trace line
        {"O_CNSHSL", 1, {}},
        {"errorText CAD", 1, failGrouping},
        {"setClipboard", 1, failGrouping},
        {"messageBox", 1, failGrouping},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        {
            // Without the fault the row passes and the call is made.
            MemoryHost h;
            arrangeFullRun(h);
            if (c.arrange) c.arrange(h);
            FaultyHost counting(h);
            ASSERT_EQ(validate(counting, h), 1);
            ASSERT_GE(counting.calls(c.call), c.nth);
        }
        MemoryHost h;
        arrangeFullRun(h);
        if (c.arrange) c.arrange(h);
        FaultyHost faulty(h, c.call, c.nth);
        EXPECT_EQ(validate(faulty, h), 0);
        EXPECT_TRUE(faulty.threw());
    }
}

TEST(HostFault, EveryParameterReadThatThrowsBlocksTheRow) {
    MemoryHost clean;
    arrangeFullRun(clean);
    FaultyHost counting(clean);
    ASSERT_EQ(validate(counting, clean), 1);
    // Every rule is on: the run reads the whole catalogue.
    const auto names = clean.paramNames();
    for (const ParamDef* p : kCatalogue) {
        EXPECT_NE(std::find(names.begin(), names.end(), p->name), names.end()) << p->name;
    }

    const int reads = counting.calls("VARCPTGEN");
    ASSERT_EQ(reads, static_cast<int>(names.size()));
    for (int n = 1; n <= reads; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + ": " + names[static_cast<size_t>(n - 1)]);
        MemoryHost h;
        arrangeFullRun(h);
        FaultyHost faulty(h, "VARCPTGEN", n);
        EXPECT_EQ(validate(faulty, h), 0);
        EXPECT_TRUE(faulty.threw());
        EXPECT_EQ(h.journal().params.size(), static_cast<size_t>(n - 1));  // nothing read after it
    }
}

// A wrapper that overrides nothing is the host it wraps: every call with
// all its arguments, every answer, the same journal.
TEST(HostWrapper, PassesEveryCallThrough) {
    const std::vector<std::function<void(MemoryHost&)>> arrangements = {[](MemoryHost&) {}, failGrouping};
    for (const auto& arrange : arrangements) {
        MemoryHost direct, wrapped;
        for (MemoryHost* h : {&direct, &wrapped}) {
            arrangeFullRun(*h);
            arrange(*h);
        }
        HostWrapper wrapper(wrapped);
        EXPECT_EQ(&wrapper.target(), &wrapped);
        ASSERT_EQ(validate(direct, direct), 1);
        ASSERT_EQ(validate(wrapper, wrapped), 1);

        EXPECT_EQ(wrapped.log, direct.log);
        const HostJournal& w = wrapped.journal();
        const HostJournal& d = direct.journal();
        EXPECT_EQ(w.lines, d.lines);
        EXPECT_EQ(w.params, d.params);
        EXPECT_EQ(w.statements, d.statements);
        EXPECT_EQ(w.boxes, d.boxes);
        EXPECT_EQ(wrapped.buf.AXE.CUOTA_PERMITIDA, direct.buf.AXE.CUOTA_PERMITIDA);
        EXPECT_EQ(wrapped.buf.AXE.VLRMONEDA, direct.buf.AXE.VLRMONEDA);
        auto multiple = [](const MemoryHost::MultipleCall& m) {
            return std::tie(m.tabc, m.amount, m.from, m.to, m.numbersOmitted, m.text, m.debug);
        };
        ASSERT_EQ(wrapped.multipleCalls.size(), 1u);
        ASSERT_EQ(direct.multipleCalls.size(), 1u);
        EXPECT_EQ(multiple(wrapped.multipleCalls[0]), multiple(direct.multipleCalls[0]));
        auto periodos = [](const MemoryHost::PeriodosCall& p) { return std::tie(p.day, p.debug, p.third); };
        ASSERT_EQ(wrapped.periodosCalls.size(), 1u);
        ASSERT_EQ(direct.periodosCalls.size(), 1u);
        EXPECT_EQ(periodos(wrapped.periodosCalls[0]), periodos(direct.periodosCalls[0]));
    }
}

}  // namespace
}  // namespace axe::test
