// One validation against a SQLite payroll database, as `axe check` runs
// it: a new SqliteHost per row over one open connection, every rule on,
// the cap accumulating over a grouping of two concepts.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "axe/o_axe.h"
#include "host/sqlite/sqlite_host.h"
#include "store/sqlite/schema.h"
#include "support/calendar.h"

namespace {

// Times O_AXE() against a SQLite file built for the run. makeDatabase() fills a fresh temporary
// database with the parameters, one employee and the requested number of stored rows, and returns
// its path. The benchmark opens that path once; each iteration then fills a new host's buffers,
// binds it, validates and unbinds.
std::string makeDatabase(int storedRows) {
    char dir[] = "/tmp/axe-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string path = std::string(dir) + "/payroll.db";
    axe::schema::initDatabase(path);
    axe::sqlite::Db db = axe::sqlite::Db::open(path);
    db.exec(
        "INSERT INTO AXT VALUES('01','C1','Educativo'),('02','C2','Utiles');"
        "INSERT INTO CAD VALUES('G1','C1'),('G1','C2');"
        "INSERT INTO EMP VALUES('E1','20200101','MENS','EMPL','Ana');"
        "INSERT INTO HSL VALUES('E1','20250101',1000000);"
        "INSERT INTO TNM VALUES('MENS',240,8);"
        "INSERT INTO VSY VALUES(1423500,1600000,2500000);"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','900000000'),"
        "('C1','AXE:TipoCuota','A'),('C1','AXE:AgrAuxilios','G1'),('C1','AXE:MNJ_TVIDA','S'),"
        "('C1','AXE:MNJ_ANO','S'),('C1','AXE:DIAS_ANO','30'),('C1','AXE:MNJ_SALMIN','S'),"
        "('C1','AXE:TP_VAL_SALARIO','G');");
    axe::sqlite::Transaction tx(db);
    auto st = db.prepare("INSERT INTO AXE VALUES(?1,'E1',?2,'20260110',1000,1000,0,0,'Aprobado')");
    // Odd rows get type 01 and even rows 02, so 10 rows make five of each.
    for (int i = 1; i <= storedRows; ++i) {
        st.bind(1, static_cast<int64_t>(i)).bind(2, std::string(i % 2 ? "01" : "02"));
        st.step();
        // The prepared statement must be reset before it can take the next row's values.
        st.reset();
    }
    tx.commit();
    return path;
}

// Building and opening the database stay outside the measured loop; the transaction, the host's
// construction and its loads are inside it.
void BM_SqliteValidation(benchmark::State& state) {
    const std::string path = makeDatabase(static_cast<int>(state.range(0)));
    axe::sqlite::Db db = axe::sqlite::Db::open(path);
    for (auto _ : state) {
        // As `axe check` does: one read transaction for the whole call.
        axe::sqlite::Transaction tx(db, axe::sqlite::Transaction::Mode::Deferred);
        axe::SqliteHost host(db);
        axe::Buffers& b = host.buffers();
        b.AXE.N_AUXILIO = "100000";
        b.AXE.EMPLEADO = "E1";
        b.AXE.AUXILIO = "01";
        b.AXE.F_INI.day = static_cast<int32_t>(axe::dayNumber(2026, 3, 15));
        b.AXE.CUOTA = 300;
        b.EMP.EMPLEADO = "E1";
        // The fetch goes by the key field, so EMPLEADO has to be set first.
        host.fetch(axe::File::EMP);
        host.loadSystemValues();
        // The module only ever sets this to 0, so it must start nonzero for a rejection to show.
        host.globals().NUMERO = 1;
        AXE_BindHost(&host);
        O_AXE();
        // The host dies at the end of the iteration, and the thread must not keep a pointer to it.
        AXE_BindHost(nullptr);
        benchmark::DoNotOptimize(host.globals().NUMERO);
        tx.commit();
    }
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}
BENCHMARK(BM_SqliteValidation)->Arg(10)->Arg(1000);

}  // namespace
