/*
 * Checks how the cap rule scales its bounds by the share of the control year that follows the hire
 * date, and what it hands to the host on the way. Each table row gives the answer of AXE:TPCLD, a
 * year and a hire date, together with the day count, base and factor they must lead to. The rule
 * runs once per row and the results are read from the working storage that the Ctx keeps. A
 * separate test uses the host's log to pin the order of parameter reads and the O_PERIODOS call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cap_fixture.h"

namespace axe::test {
namespace {

// A day count of 0 does not settle the factor. Someone hired on or before 1 January, or without a
// hire date, has 0 days and factor 1, while a hire on 31 December with base 360 has 0 days and
// factor 0.
struct WindowCase {
    const char* name;
    const char* letter;  // answer of AXE:TPCLD
    int controlYear;
    Date hire;
    double dias;
    double base;
    double factor;
};

class CapWindow : public CapTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(CapWindow, FactorScalesBothBounds) {
    const WindowCase& c = GetParam();
    param("AXE:MNJ_TOPE", "S");
    param("AXE:TPCLD", c.letter);
    param("AXE:TOPE_DESDE", "120000");
    param("AXE:TOPE_HASTA", "240000");
    // Only the year of the start date matters for the window: 15 June still gives a window that
    // opens on 1 January.
    host.buf.AXE.F_INI = day(c.controlYear, 6, 15);
    host.buf.EMP.F_INGRESO = c.hire;
    runCap();

    const Wrk& w = ctx->WRK;
    EXPECT_EQ(w.ANOCTL, c.controlYear);
    EXPECT_EQ(w.BASEDIAS, c.base);
    EXPECT_EQ(w.F_DESDE, day(c.controlYear, 1, 1).day);
    // The window closes on 31 December with base 365 and on 30 December with base 360, where every
    // month counts 30 days.
    EXPECT_EQ(w.F_HASTA, day(c.controlYear, 12, c.base == 365 ? 31 : 30).day);
    EXPECT_EQ(w.DIAS, c.dias);
    EXPECT_DOUBLE_EQ(w.FACTOR, c.factor);
    // Bounds are stored in hundredths, so 120000 stands for 1200. With a hire on 1 July and base
    // 360 the factor 0.5 leaves 600 and 1200.
    EXPECT_DOUBLE_EQ(ctx->LOC.TOPE_DESDE, 1200 * c.factor);
    EXPECT_DOUBLE_EQ(ctx->LOC.TOPE_HASTA, 2400 * c.factor);
    // The factor scales the bounds only.
    EXPECT_EQ(host.buf.AXE.CUOTA, 300);
}

// Base 360 counts 30 for each month between plus 30 minus the hire day plus 1. 28 February gives
// 10 * 30 + 2 + 1 = 303. Day 31 is not folded to 30, so 31 January gives 330, the same as 1
// February. Base 365 counts calendar days with both ends included, so 1 July gives 184. A hire in
// the next year makes the count negative. The whole answer is compared without regard to case,
// hence " J" and "JJ" keep base 360.
INSTANTIATE_TEST_SUITE_P(
    DayCounts, CapWindow,
    ::testing::Values(WindowCase{"M_Jan2", "", 2026, day(2026, 1, 2), 359, 360, 359.0 / 360},
                      WindowCase{"M_Jan31", "", 2026, day(2026, 1, 31), 330, 360, 330.0 / 360},
                      WindowCase{"M_Feb1", "", 2026, day(2026, 2, 1), 330, 360, 330.0 / 360},
                      WindowCase{"M_Feb28", "", 2026, day(2026, 2, 28), 303, 360, 303.0 / 360},
                      WindowCase{"M_Mar1", "", 2026, day(2026, 3, 1), 300, 360, 300.0 / 360},
                      WindowCase{"M_LeapFeb29", "", 2024, day(2024, 2, 29), 302, 360, 302.0 / 360},
                      WindowCase{"M_Jul1", "", 2026, day(2026, 7, 1), 180, 360, 0.5},
                      WindowCase{"M_Dec30", "", 2026, day(2026, 12, 30), 1, 360, 1.0 / 360},
                      WindowCase{"M_Dec31", "", 2026, day(2026, 12, 31), 0, 360, 0},
                      WindowCase{"M_NextYear", "", 2026, day(2027, 1, 15), -14, 360, -14.0 / 360},
                      WindowCase{"M_Jan1", "", 2026, day(2026, 1, 1), 0, 360, 1},
                      WindowCase{"M_Earlier", "", 2026, day(2019, 8, 31), 0, 360, 1},
                      WindowCase{"M_NoHireDate", "", 2026, Date{0}, 0, 360, 1},
                      WindowCase{"M_LeadingBlank", " J", 2026, day(2026, 7, 1), 180, 360, 0.5},
                      WindowCase{"M_TwoLetters", "JJ", 2026, day(2026, 7, 1), 180, 360, 0.5},
                      WindowCase{"J_Jan2", "J", 2026, day(2026, 1, 2), 364, 365, 364.0 / 365},
                      WindowCase{"J_LeapJan2", "J", 2024, day(2024, 1, 2), 365, 365, 1},
                      WindowCase{"J_Jul1", "J", 2026, day(2026, 7, 1), 184, 365, 184.0 / 365},
                      WindowCase{"J_LowerCase", "j", 2026, day(2026, 7, 1), 184, 365, 184.0 / 365},
                      WindowCase{"J_Dec30", "J", 2026, day(2026, 12, 30), 2, 365, 2.0 / 365},
                      WindowCase{"J_Dec31", "J", 2026, day(2026, 12, 31), 1, 365, 1.0 / 365},
                      WindowCase{"J_NextYear", "J", 2026, day(2027, 1, 15), -14, 365, -14.0 / 365},
                      WindowCase{"J_Jan1", "J", 2026, day(2026, 1, 1), 0, 365, 1},
                      WindowCase{"J_NoHireDate", "J", 2026, Date{0}, 0, 365, 1}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The payroll type and class go to the host right before O_PERIODOS, which
// gets the start date; the employee is taken from the buffer, not fetched.
TEST_F(CapTest, HandsPayrollTypeAndPeriodToTheHost) {
    param("AXE:MNJ_TOPE", "P");
    host.buf.EMP.EMPLEADO = "E9";  // not the row's employee: used all the same
    host.buf.EMP.TIPO_NOM = "QUIN";
    host.buf.EMP.CLASE_NOM = "EMPL";
    host.buf.EMP.F_INGRESO = day(2026, 7, 1);
    // Old values are put in first, so that the checks below can only pass if the rule overwrites
    // them.
    host.glo.TIPO_NOM = "OLD";
    host.glo.CLASE_NOM = "OLD";
    runCap(1);

    EXPECT_EQ(host.glo.TIPO_NOM.view(), "QUIN");
    EXPECT_EQ(host.glo.CLASE_NOM.view(), "EMPL");
    ASSERT_EQ(host.periodosCalls.size(), 1u);
    EXPECT_EQ(host.periodosCalls[0].day, host.buf.AXE.F_INI.day);
    EXPECT_EQ(host.periodosCalls[0].debug, 1);
    EXPECT_FALSE(host.periodosCalls[0].third.has_value());
    EXPECT_EQ(ctx->WRK.DIAS, 180);

    // Gives the position of the first matching log entry, or the size of the log when there is
    // none. The last check relies on this to show that EMP was not fetched.
    auto at = [&](const std::string& entry) {
        return std::find(host.log.begin(), host.log.end(), entry) - host.log.begin();
    };
    EXPECT_LT(at("VARCPTGEN AXE:TPCLD C1"), at("O_PERIODOS"));
    EXPECT_LT(at("O_PERIODOS"), at("VARCPTGEN AXE:TOPE_DESDE C1"));
    EXPECT_EQ(at("fetch EMP"), static_cast<long>(host.log.size()));
}

}  // namespace
}  // namespace axe::test
