// `axe import` cut off at any moment: killed outright, or racing another
// run of the same file. However often it is cut off and run again, every
// row of the file ends up stored once, numbered or not, and the audit
// claims exactly the rows stored.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr int kRows = 300;

// Type 01 without rules, so every row passes; five employees.
void seedOpenType(const Fixture& f) {
    f.sql(
        "INSERT INTO AXT VALUES('01','C1','Auxilio');"
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana'),('E2','20200101','QUIN','EMPL','Eva'),"
        "('E3','20200101','QUIN','EMPL','Luz'),('E4','20200101','QUIN','EMPL','Sol'),"
        "('E5','20200101','QUIN','EMPL','Paz');");
}

// Row i has installment i + 1, which names it. Every third row is
// numbered, from the top down, so the numbers the others take (the
// largest stored plus one, or the sequence kept above every stored
// number) never meet a numbered row's.
int64_t numberOf(int i) { return 900'000 + kRows - i; }
bool numbered(int i) { return i % 3 == 0; }

std::string writeRows(const Fixture& f) {
    const std::string path = f.path("rows.csv");
    std::ofstream out(path, std::ios::binary);
    out << "EMPLEADO,AUXILIO,F_INI,CUOTA,N_AUXILIO\n";
    for (int i = 0; i < kRows; ++i) {
        char start[11];
        std::snprintf(start, sizeof start, "2026-%02d-%02d", i % 12 + 1, i % 28 + 1);
        out << "E" << i % 5 + 1 << ",01," << start << "," << i + 1 << ","
            << (numbered(i) ? std::to_string(numberOf(i)) : std::string()) << "\n";
    }
    return path;
}

// Every row of the file stored once, numbered rows under their numbers;
// one audit record of a store per stored row, matching it, and none
// claiming a number that is not stored.
void expectEveryRowOnce(const Fixture& f) {
    EXPECT_EQ(f.query("SELECT COUNT(*), COUNT(DISTINCT CUOTA), MIN(CUOTA), MAX(CUOTA) FROM AXE"),
              (Rows{{std::to_string(kRows), std::to_string(kRows), "1.0", std::to_string(kRows) + ".0"}}));
    for (int i = 0; i < kRows; i += 3) {
        EXPECT_EQ(f.query("SELECT N_AUXILIO FROM AXE WHERE CUOTA = " + std::to_string(i + 1)),
                  (Rows{{std::to_string(numberOf(i))}}))
            << "row " << i;
    }
    EXPECT_EQ(f.query("SELECT N_AUXILIO, COUNT(*) FROM AXE_AUDITORIA WHERE N_AUXILIO IS NOT NULL "
                      "GROUP BY N_AUXILIO HAVING COUNT(*) <> 1"),
              Rows{});
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE x WHERE NOT EXISTS (SELECT 1 FROM AXE_AUDITORIA a WHERE "
                      "a.N_AUXILIO = x.N_AUXILIO AND a.EMPLEADO = x.EMPLEADO AND a.F_INI = x.F_INI AND "
                      "a.CUOTA = x.CUOTA AND a.VEREDICTO IN ('stored', 'stored-cut-down'))"),
              (Rows{{"0"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA a WHERE a.N_AUXILIO IS NOT NULL AND NOT EXISTS "
                      "(SELECT 1 FROM AXE x WHERE x.N_AUXILIO = a.N_AUXILIO)"),
              (Rows{{"0"}}));
}

AXE_ON_EVERY_BACKEND(ImportKill);

TEST_P(ImportKill, KilledAtRandomMomentsAndRunAgainStoresEveryRowOnce) {
    Fixture f;
    seedOpenType(f);
    const std::string csv = writeRows(f);
    const std::vector<std::string> args = {"import", "--db", f.db(), csv};

    std::mt19937 random(20260315);  // fixed: the same moments on every run
    std::uniform_int_distribution<int> delayMs(5, 50);
    for (int kill = 0; kill < 10; ++kill) {
        const int delay = delayMs(random);
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(delay) + " ms");
        Spawned run(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        run.kill(SIGKILL);
        const Result& r = run.wait();
        // Killed, or it got to the end (or found the end done) first.
        EXPECT_TRUE(r.exit == 128 + SIGKILL || r.exit == 0) << r.exit << "\n" << r.err << r.stdoutText;
    }

    const Result last = runTool(args);
    EXPECT_EQ(last.exit, 0) << last.err << last.stdoutText;
    expectEveryRowOnce(f);
    EXPECT_EQ(runTool(args).stdoutText.rfind("ALREADY IMPORTED ", 0), 0u);
    expectEveryRowOnce(f);
}

TEST_P(ImportKill, TwoRunsOfOneFileAtOnceDoEveryRowOnce) {
    Fixture f;
    seedOpenType(f);
    const std::string csv = writeRows(f);
    const std::vector<std::string> args = {"import", "--db", f.db(), csv};
    {
        Spawned first(args);
        Spawned second(args);
        for (Spawned* run : {&first, &second}) {
            const Result& r = run->wait();
            // The one that falls behind stops at its first unit.
            if (r.exit != 0) {
                EXPECT_EQ(r.exit, 3) << r.err << r.stdoutText;
                EXPECT_NE(r.err.find("another import of this file"), std::string::npos) << r.err;
            }
        }
    }
    const Result last = runTool(args);
    EXPECT_EQ(last.exit, 0) << last.err << last.stdoutText;
    expectEveryRowOnce(f);
}

}  // namespace
}  // namespace axe::it
