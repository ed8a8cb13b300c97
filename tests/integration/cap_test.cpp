// The cap rule through the tool on a real database: the typical ceiling
// reduction, a range rejection with proportional bounds, and a grouping of
// two concepts whose installments are compared in the cap's currency.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Lines = std::vector<std::string>;

const std::string kAccumulation =
    "SELECT AXE.AUXILIO,AXE.CUOTA,AXE.VLRMONEDA,AXE.F_INI FROM AXE  WHERE  AXE.EMPLEADO = 'E1' "
    "AND  AXE.AUXILIO IN(";

Lines sqlOf(const Result& r, const std::string& file) {
    Lines out;
    for (const auto& s : r.out["statements"]) {
        if (s["file"] == file) out.push_back(s["sql"].get<std::string>());
    }
    return out;
}

AXE_ON_EVERY_BACKEND(CapRule);

TEST_P(CapRule, TypicalCeilingReducesTheInstallment) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TipoCuota','A');"
        "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado'),"
        "(2,'E1','01','20251120',500,500,0,0,'Aprobado');");
    const Result r = f.check(Fixture::request());
    ASSERT_EQ(r.exit, 0) << r.err << r.stdoutText;
    EXPECT_EQ(r.lines(), (Lines{"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 800.00",
                                "El Valor Total de Cuotas es de 1,100.00 , Supera el Tope  1,000.00",
                                " Por lo tanto, solo se permite Cuota de 200.00"}));
    EXPECT_EQ(r.out["numero"], 1);
    EXPECT_EQ(r.out["axe"]["CUOTA"], 200.0);
    EXPECT_EQ(r.out["axe"]["CUOTA_PERMITIDA"], 200.0);
    EXPECT_EQ(sqlOf(r, "WDUM"), Lines{kAccumulation + "'01')"});
    EXPECT_EQ(r.out["glo"]["TIPO_NOM"], "QUIN");
    EXPECT_EQ(r.out["glo"]["CLASE_NOM"], "EMPL");
    EXPECT_TRUE(r.out["boxes"].empty());
}

TEST_P(CapRule, RangeRejectionWithBoundsScaledToTheHireDate) {
    Fixture f;
    // Hired on 1 July: half of the 360-day year, so the range 100-200 becomes 50-100.
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20260701','QUIN','EMPL','Ana');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','s'),('C1','AXE:TOPE_DESDE','10000'),"
        "('C1','AXE:TOPE_HASTA','20000');");
    const Result r = f.check(Fixture::request());
    ASSERT_EQ(r.exit, 1) << r.err << r.stdoutText;
    EXPECT_EQ(r.out["numero"], 0);
    EXPECT_EQ(r.lines(),
              (Lines{"El Valor de la Cuota es de 300.00", "El Valor Acumulado es de 0.00",
                     "El Valor Total de Cuotas es de 300.00, No Esta Dentro del Rango 50.00 a 100.00",
                     " Por lo tanto, no se permite la grabacion del Auxilio"}));
    EXPECT_EQ(r.out["axe"]["CUOTA"], 300.0);
    EXPECT_TRUE(r.out["statements"].empty());  // no accumulation asked for
}

// Concepts C1 (types 01 and 02, cap in USD, paid in COP) and C2 (type 03,
// no other-currency cap) share grouping G. Each stored row counts in the
// currency column its own type's concept selects.
TEST_P(CapRule, GroupingOfTwoConceptsWithConversion) {
    Fixture f;
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio A'),('02','C1','Auxilio B'),"
        "('03','C2','Auxilio C');"
        "INSERT INTO CAD VALUES('G','C1'),('G','C2'),('H','C9');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
        "INSERT INTO MNDC VALUES('COP','USD',0.25);"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','80000'),"
        "('C1','AXE:TipoCuota','A'),('C1','AXE:AgrAuxilios','G'),"
        "('C1','AXE:TopeOtraMoneda','1'),('C1','AXE:TopeMND_PATRON','USD'),"
        "('C1','AXE:TopeMND_PAGO','COP'),('C2','AXE:TopeOtraMoneda','0');"
        "INSERT INTO AXE VALUES(1,'E1','02','20260201',1200,1200,0.25,300,'Aprobado'),"
        "(2,'E1','03','20260301',150,150,1,999,'Aprobado'),"
        "(3,'E1','03','20250301',5000,5000,1,5000,'Aprobado'),"
        "(4,'E2','01','20260301',5000,5000,1,5000,'Aprobado');");
    nlohmann::json req = Fixture::request();
    req["axe"]["CUOTA"] = 2000.0;
    const Result r = f.check(req);
    ASSERT_EQ(r.exit, 0) << r.err << r.stdoutText;

    // 2,000 COP is 500 USD; stored 300 (VLRMONEDA of 02) + 150 (CUOTA of 03);
    // the room left, 350 USD, is 1,400 COP.
    EXPECT_EQ(r.lines(), (Lines{"El Valor de la Cuota es de 2,000.00",
                                "El Valor de la Cuota en Otra Moneda es de 500.00 Tasa 0.25",
                                "El Valor Acumulado es de 450.00",
                                "El Valor Total de Cuotas es de 950.00 , Supera el Tope  800.00",
                                " Por lo tanto, solo se permite Cuota de 1,400.00"}));
    EXPECT_EQ(r.out["numero"], 1);
    EXPECT_EQ(r.out["axe"]["CUOTA"], 1400.0);
    EXPECT_EQ(r.out["axe"]["CUOTA_PERMITIDA"], 1400.0);
    EXPECT_EQ(r.out["axe"]["TASAMONEDA"], 0.25);
    EXPECT_EQ(r.out["axe"]["VLRMONEDA"], 500.0);

    EXPECT_EQ(sqlOf(r, "CAD"), Lines{"SELECT * FROM CAD  WHERE  CAD.AGRUPACION = 'G'"});
    EXPECT_EQ(sqlOf(r, "AXT"), (Lines{"SELECT * FROM AXT  WHERE  AXT.CONCEPTO = 'C1'",
                                      "SELECT * FROM AXT  WHERE  AXT.CONCEPTO = 'C2'"}));
    EXPECT_EQ(sqlOf(r, "WDUM"), Lines{kAccumulation + "'01','01','02','03')"});
    EXPECT_TRUE(r.out["boxes"].empty());

    // The per-row switch is read for each counted row's own concept, with
    // the fifth argument left out; the accumulation mode for the row's own.
    std::vector<std::string> perRow;
    bool afterTipo = false;
    for (const auto& p : r.out["params"]) {
        if (p["name"] == "AXE:TipoCuota") {
            EXPECT_EQ(p["concept"], "C1");
            afterTipo = true;
        } else if (afterTipo && p["name"] == "AXE:TopeOtraMoneda") {
            EXPECT_TRUE(p["fifth"].is_null());
            perRow.push_back(p["concept"].get<std::string>());
        }
    }
    std::sort(perRow.begin(), perRow.end());
    EXPECT_EQ(perRow, (std::vector<std::string>{"C1", "C2"}));
}

}  // namespace
}  // namespace axe::it
