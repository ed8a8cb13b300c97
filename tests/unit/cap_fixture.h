// Set-up shared by the cap rule tests: runs the cap rule on its own (after
// the type fetch the pipeline makes) and keeps the working storage so that
// the tests can look at it afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/storage.h"
#include "fixture.h"
#include "rules/cap/cap.h"

namespace axe::test {

inline const std::string kAccumulationPrefix =
    "SELECT AXE.AUXILIO,AXE.CUOTA,AXE.VLRMONEDA,AXE.F_INI FROM AXE  WHERE  AXE.EMPLEADO = ";

// The accumulation statement of employee E1 for a list of type literals.
inline std::string accumulationSql(const std::string& list) {
    return kAccumulationPrefix + "'E1' AND  AXE.AUXILIO IN(" + list + ")";
}
inline std::string groupingSql(const std::string& literal) {
    return "SELECT * FROM CAD  WHERE  CAD.AGRUPACION = " + literal;
}
inline std::string conceptSql(const std::string& literal) {
    return "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = " + literal;
}

class CapTest : public HostTest {
protected:
    std::unique_ptr<Ctx> ctx;

    void runCap(uint8_t debug = 0) {
        ctx = std::make_unique<Ctx>(host);
        ctx->TBC.DEBUG = debug;
        host.buf.AXT.AUXILIO = host.buf.AXE.AUXILIO;
        ASSERT_EQ(host.fetch(File::AXT), 0);
        VALIDAR_TOPE(*ctx);
    }

    // Stored rows of E1 for the list: type, CUOTA, VLRMONEDA, F_INI text.
    void stored(std::vector<MemoryHost::Row> rows, const std::string& list = "'01'") {
        host.script(File::WDUM, accumulationSql(list), {std::move(rows), 0, ""});
    }

    std::vector<std::string> sqlSent(File f) const {
        std::vector<std::string> out;
        for (const auto& s : host.journal().statements) {
            if (s.file == f) out.push_back(s.sql);
        }
        return out;
    }
};

}  // namespace axe::test
