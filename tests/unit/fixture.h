// Shared set-up for the unit tests: an in-memory host with one auxilio
// type "01" of concept "C1", bound around each call of O_AXE.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "axe/o_axe.h"
#include "host/memory_host.h"
#include "support/calendar.h"

namespace axe::test {

inline Date day(int y, int m, int d) { return Date{static_cast<int32_t>(dayNumber(y, m, d))}; }

class HostTest : public ::testing::Test {
protected:
    MemoryHost host;

    void SetUp() override {
        host.addAxt("01", "C1");
        host.buf.AXE.N_AUXILIO = "7";
        host.buf.AXE.EMPLEADO = "E1";
        host.buf.AXE.AUXILIO = "01";
        host.buf.AXE.F_INI = day(2026, 3, 15);
        host.buf.AXE.CUOTA = 300;
        host.buf.EMP.EMPLEADO = "E1";
        host.buf.EMP.F_INGRESO = day(2020, 1, 1);
        host.glo.NUMERO = 1;
    }

    void param(const std::string& name, const std::string& value, const std::string& conceptCode = "C1") {
        host.setParam(conceptCode, name, value);
    }

    // Runs one validation the way a payroll host does.
    void run() {
        AXE_BindHost(&host);
        O_AXE();
        AXE_BindHost(nullptr);
    }
};

}  // namespace axe::test
