// O_AXE against an in-memory host whose parameter answers, buffers and
// result rows come from the input: no crash, no undefined behaviour, and
// GLO:NUMERO only ever keeps its value or becomes 0.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "axe/o_axe.h"
#include "axe/params.h"
#include "host/memory_host.h"

namespace {

struct Reader {
    std::string_view data;
    // Next piece up to a 0xFF separator.
    std::string piece() {
        const size_t n = data.find('\xff');
        std::string out(data.substr(0, n));
        data = n == std::string_view::npos ? std::string_view() : data.substr(n + 1);
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{std::string_view(reinterpret_cast<const char*>(data), size)};
    axe::MemoryHost host;
    host.addAxt("01", "C1");
    host.addAxt("02", "C2");
    for (const axe::ParamDef* p : axe::kCatalogue) host.setParam("C1", std::string(p->name), r.piece());
    host.setParam("C2", "AXE:TopeOtraMoneda", r.piece());
    host.buf.AXE.AUXILIO = r.piece();
    host.buf.AXE.EMPLEADO = r.piece();
    host.buf.AXE.N_AUXILIO = r.piece();
    host.buf.AXE.CUOTA = static_cast<double>(static_cast<int32_t>(r.piece().size()) * 97 - 500);
    host.buf.AXE.F_INI.day = static_cast<int32_t>(r.piece().size()) * 401;
    host.buf.EMP.F_INGRESO.day = static_cast<int32_t>(r.piece().size()) * 397;
    host.rates[{"USD", "COP"}] = 4000;
    host.salaries["E1"] = 1000000;
    host.empRows["E1"] = host.buf.EMP;
    // Rows for every statement the rules send.
    axe::MemoryHost::Result rows;
    for (int i = 0; i < 3; ++i) rows.rows.push_back({r.piece(), r.piece(), r.piece(), r.piece()});
    rows.error = r.piece().empty() ? 0 : 1;
    host.scriptDefault(axe::File::WDUM, rows);
    host.scriptDefault(axe::File::CAD, {{{"G", r.piece()}, {"G", "C2"}}, 0, ""});
    host.scriptDefault(axe::File::AXT, {{{r.piece(), "C2"}, {"02", "C2"}}, 0, ""});

    const int32_t entry = r.piece().empty() ? 1 : 0;
    host.glo.NUMERO = entry;
    AXE_BindHost(&host);
    O_AXE();
    AXE_BindHost(nullptr);
    if (host.glo.NUMERO != entry && host.glo.NUMERO != 0) std::abort();
    for (const auto& line : host.rawLines) {
        if (line.size() != 1500) std::abort();
    }
    return 0;
}
