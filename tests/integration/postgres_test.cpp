// What only PostgreSQL has: the schema as `axe init` makes it there, the
// session settings the host insists on, the locks of one employee, and a
// server that goes away in the middle of an import.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace axe::it {
namespace {

using Rows = std::vector<std::vector<std::string>>;

size_t lineCount(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

// Sets an environment variable for the runs of the tool while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A database of its own on the server, dropped at the end.
class OwnDatabase {
public:
    OwnDatabase() : name_(uniqueName("axe_db")) { execPg(postgresUri(), "CREATE DATABASE " + name_); }
    ~OwnDatabase() {
        try {
            execPg(postgresUri(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (...) {
            // The throwaway server goes with it.
        }
    }
    OwnDatabase(const OwnDatabase&) = delete;
    OwnDatabase& operator=(const OwnDatabase&) = delete;
    const std::string& name() const { return name_; }
    // The server's URI with this database instead of its own.
    std::string uri() const {
        const std::string base = postgresUri();
        const size_t slash = base.find('/', base.find("://") + 3);
        const size_t end = base.find('?', slash);
        return base.substr(0, slash + 1) + name_ + (end == std::string::npos ? "" : base.substr(end));
    }

private:
    std::string name_;
};

std::vector<std::string> addArgs(const std::string& db, const std::string& employee,
                                 const std::string& amount, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"add", "--db",    db,           "--employee", employee, "--auxilio",
                                     "01",  "--start", "2026-03-15", "--amount",   amount};
    // The same row again and again: what these tests add on purpose.
    args.push_back("--duplicate-ok");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// --- axe init ------------------------------------------------------------------

class PostgresInit : public PostgresTest {};

TEST_F(PostgresInit, CreatesTheTablesInRecordOrderWithTheirTypesAndTheMark) {
    Fixture f;
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"axe",
         "n_auxilio bigint,empleado text,auxilio text,f_ini date,cuota_permitida double precision,cuota "
         "double "
         "precision,tasamoneda double precision,vlrmoneda double precision,estadoaxe text"},
        {"axt", "auxilio text,concepto text,nombre text"},
        {"cad", "agrupacion text,concepto text"},
        {"emp", "empleado text,f_ingreso date,tipo_nom text,clase_nom text,nombre text"},
        {"hsl", "empleado text,f_desde date,salario double precision"},
        {"tnm", "tipo_nom text,horas_salario double precision,horas_dia double precision"},
        {"vsy",
         "salmin_legal double precision,salmin_empresa double precision,salmin_convencional double "
         "precision"},
        {"mndc", "moneda_origen text,moneda_destino text,tasa double precision"},
        {"cpt", "concepto text,nombre text,valor text"},
        {"axe_auditoria",
         "id bigint,fecha text,empleado text,auxilio text,f_ini date,cuota double "
         "precision,n_auxilio_propuesto "
         "bigint,estadoaxe text,veredicto text,n_auxilio bigint,lineas text,avisos text,cajas text,errores "
         "text,"
         "explicacion text,usuario text,accion text,detalle text"},
        {"axe_importacion", "archivo text,nombre text,linea bigint,terminado integer,fecha text"},
        {"axe_marca", "aplicacion integer,version integer"},
        {"axe_vigencia",
         "id bigint,tabla text,clave text,nombre text,valor text,vigente_desde date,registrado text,usuario text"},
    };
    for (const auto& [table, columns] : tables) {
        EXPECT_EQ(
            f.query(
                "SELECT string_agg(column_name || ' ' || data_type, ',' ORDER BY ordinal_position) "
                "FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = '" +
                table + "'"),
            (Rows{{columns}}))
            << table;
    }
    EXPECT_EQ(
        f.query("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = "
                "current_schema() AND indexname NOT LIKE '%pkey'"),
        (Rows{{"axe_auditoria_n_auxilio,axe_empleado_auxilio,axe_vigencia_clave,axt_concepto,cad_agrupacion,"
               "hsl_empleado_f_desde"}}));
    EXPECT_EQ(f.query("SELECT * FROM AXE_MARCA"), (Rows{{"1096303921", "3"}}));
    EXPECT_EQ(
        f.query("SELECT indexdef LIKE '%(empleado, auxilio, estadoaxe, f_ini, cuota, vlrmoneda)' FROM "
                "pg_indexes WHERE schemaname = current_schema() AND indexname = 'axe_empleado_auxilio'"),
        (Rows{{"1"}}));
    // The entry number is a number: "10" is higher than "9".
    f.sql("INSERT INTO AXE(N_AUXILIO) VALUES('10'); INSERT INTO AXE(N_AUXILIO) VALUES('9')");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE WHERE N_AUXILIO < '10'"), (Rows{{"1"}}));
    // The sequence stays above a number stored by hand.
    f.sql(
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana'); INSERT INTO AXT VALUES('01','C1','x')");
    const Result add = runTool(addArgs(f.db(), "E1", "5"));
    EXPECT_EQ(add.exit, 0) << add.err;
    EXPECT_NE(add.stdoutText.find("stored as N 11\n"), std::string::npos) << add.stdoutText;
}

TEST_F(PostgresInit, RefusesASchemaHoldingTablesAndNamesNoPassword) {
    const std::string schema = uniqueName("other");
    execPg(postgresUri(), "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema + ".notes(x text)");
    const Result r = runTool({"init", postgresSchemaUri(schema)});
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("holds tables"), std::string::npos) << r.err;
    EXPECT_EQ(queryPg(postgresUri(),
                      "SELECT count(*) FROM information_schema.tables WHERE table_schema = '" + schema + "'"),
              (Rows{{"1"}}));
    execPg(postgresUri(), "DROP SCHEMA " + schema + " CASCADE");

    // A password given in the URI is never shown, whatever fails.
    const std::string base = postgresUri();
    const std::string withPassword =
        "postgresql://postgres:s3cr%40t@" + base.substr(base.find("://") + 3) + "&password=s3cr3t";
    const std::string missing = [&] {
        std::string u = withPassword;
        u.replace(u.find("/postgres?"), 10, "/no_such_database?");
        return u;
    }();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", "--db", missing, "--employee", "E1", "--auxilio", "01", "--start",
                                   "2026-03-15", "--amount", "1"},
          {"init", missing},
          {"param", "list", "--db", missing, "C1"},
          {"demo", "--db", missing}}) {
        const Result run = runTool(args);
        EXPECT_EQ(run.exit, 3) << args[0] << ": " << run.err;
        EXPECT_EQ(lineCount(run.err), 1u) << run.err;
        EXPECT_EQ(run.err.find("s3cr"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("***"), std::string::npos) << run.err;
    }
}

// --- the session -----------------------------------------------------------------

class PostgresSession : public PostgresTest {};

// With standard_conforming_strings off, 'a\' OR 1=1 --' would end the
// literal at the backslash and run the rest. The database's own setting
// says off; the host's session turns it on, so every value stays a value.
TEST_F(PostgresSession, StandardConformingStringsOffAtTheServerIsTurnedOnForTheSession) {
    OwnDatabase db;
    execPg(postgresUri(), "ALTER DATABASE " + db.name() + " SET standard_conforming_strings = off");
    EXPECT_EQ(queryPg(db.uri(), "SHOW standard_conforming_strings"), (Rows{{"off"}}));
    ASSERT_EQ(runTool({"init", db.uri()}).exit, 0);

    const std::vector<std::string> employees = {"a\\' OR 1=1 --", "E'\\x27'", "\\\\", "Ñandú\\'"};
    std::string seed =
        "INSERT INTO AXT VALUES('01','C1','x'); INSERT INTO CPT VALUES('C1','AXE:MNJ_TVIDA','S');";
    for (const auto& e : employees) {
        std::string quoted;
        for (char c : e) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        // E'' spells the backslashes out whatever the setting of this session.
        std::string escaped;
        for (char c : quoted) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        seed += "INSERT INTO EMP VALUES(E'" + escaped + "','20200101','QUIN','EMPL','x');";
    }
    execPg(db.uri(), seed);
    int64_t number = 0;
    for (const auto& e : employees) {
        SCOPED_TRACE(e);
        const Result first = runTool(addArgs(db.uri(), e, "10", {"--state", "Aprobado"}));
        EXPECT_EQ(first.exit, 0) << first.err << first.stdoutText;
        ++number;
        // The lifetime rule counts exactly the employee's own approved row.
        const Result second = runTool(addArgs(db.uri(), e, "10", {"--json"}));
        EXPECT_EQ(second.exit, 1) << second.err << second.stdoutText;
        ASSERT_TRUE(second.out.is_object()) << second.stdoutText;
        EXPECT_EQ(second.lines(), std::vector<std::string>{"El Auxilio ya se Aplico una Vez en la Vida"});
        EXPECT_EQ(second.out["statements"][0]["error"], 0) << second.out["statements"][0];
    }
    Rows stored;
    for (const auto& e : employees) stored.push_back({e});
    EXPECT_EQ(queryPg(db.uri(), "SELECT EMPLEADO FROM AXE ORDER BY N_AUXILIO"), stored);
    EXPECT_EQ(queryPg(db.uri(), "SELECT COUNT(*) FROM AXE_AUDITORIA"), (Rows{{std::to_string(2 * number)}}));
}

// A session that cannot have it on (a pooler that answers SHOW with "off"
// whatever was set, played by a preloaded wrapper of libpq) is refused by
// every command, in one line, before anything is read or written.
TEST_F(PostgresSession, ASessionThatCannotHaveConformingStringsOnIsRefused) {
    Fixture f;
    f.sql(
        "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana'); INSERT INTO AXT VALUES('01','C1','x')");
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitized tool wants its runtime first; the wrapper comes first here.
    const ScopedEnv asanOrder("ASAN_OPTIONS",
                              std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    const std::string fresh = postgresSchemaUri(uniqueName("refused"));
    // Only the tool's runs load it: this process has its libpq already.
    const ScopedEnv preload("LD_PRELOAD", AXE_POOLER_SHIM);
    for (const std::vector<std::string>& args : {addArgs(f.db(), "E1", "10"),
                                                 {"check", "--db", f.db(), "--employee", "E1", "--auxilio",
                                                  "01", "--start", "2026-03-15", "--amount", "1"},
                                                 {"param", "set", "--db", f.db(), "C1", "AXE:Debug", "1"},
                                                 {"init", fresh}}) {
        const Result r = runTool(args);
        EXPECT_EQ(r.exit, 3) << args[0] << ": " << r.err << r.stdoutText;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("standard_conforming_strings off"), std::string::npos) << r.err;
        EXPECT_EQ(r.stdoutText, "");
    }
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM CPT"), (Rows{{"0"}}));
    EXPECT_TRUE(queryPg(postgresUri(), "SELECT 1 FROM pg_namespace WHERE nspname LIKE 'refused%'").empty());
}

// --- the guards of the schema and the session ----------------------------------------

class PostgresGuards : public PostgresTest {};

// The keys and the number trigger are part of the schema: a payroll made
// or changed by hand without them is refused on open, in one line, before
// anything is stored.
TEST_F(PostgresGuards, ADatabaseWithoutItsKeysOrItsNumberTriggerIsRefused) {
    struct Case {
        std::string change, why;
        bool readersToo;  // a reader stores nothing: only the keys concern it
    };
    const Case cases[] = {
        {"ALTER TABLE AXE DROP CONSTRAINT axe_pkey", "table AXE has no primary key (N_AUXILIO)", true},
        {"ALTER TABLE CPT DROP CONSTRAINT cpt_pkey", "table CPT has no primary key (CONCEPTO,NOMBRE)", true},
        {"DROP TRIGGER AXE_N_AUXILIO_ABOVE ON AXE", "the trigger AXE_N_AUXILIO_ABOVE of AXE is missing", false},
        {"ALTER TABLE AXE DISABLE TRIGGER AXE_N_AUXILIO_ABOVE", "the trigger AXE_N_AUXILIO_ABOVE of AXE is disabled",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Fixture f;
        f.sql("INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana'); INSERT INTO AXT VALUES('01','C1','x');" +
              c.change);
        const Result add = runTool(addArgs(f.db(), "E1", "10", {"--number", "40"}));
        EXPECT_EQ(add.exit, 3) << add.err << add.stdoutText;
        EXPECT_EQ(lineCount(add.err), 1u) << add.err;
        EXPECT_NE(add.err.find(c.why), std::string::npos) << add.err;
        const Result check = runTool({"check", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start",
                                      "2026-03-15", "--amount", "1"});
        EXPECT_EQ(check.exit, c.readersToo ? 3 : 0) << check.err;
        EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE"), (Rows{{"0"}}));
    }
}

// Triggers off (session_replication_role) would let numbers given by hand
// be drawn again; a search_path the tool cannot read back exactly would put
// the payroll under another name than the server reads. Both are refused,
// and init makes nothing.
TEST_F(PostgresGuards, ASessionWithTriggersOffOrAnUnclearSearchPathIsRefused) {
    Fixture f;
    const std::string replica = f.db() + "%20-csession_replication_role%3Dreplica";
    for (const std::vector<std::string>& args :
         {addArgs(replica, "E1", "10"), std::vector<std::string>{"param", "list", "--db", replica, "C1"}}) {
        const Result r = runTool(args);
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("session_replication_role replica"), std::string::npos) << r.err;
    }

    const std::string base = postgresUri() + (postgresUri().find('?') == std::string::npos ? "?" : "&");
    for (const std::string& path : {std::string("%24user"), std::string("%22pay%5C%22roll%22"),
                                    std::string("pay%5C%20roll"), std::string("n%C3%B3mina")}) {
        SCOPED_TRACE(path);
        const Result r = runTool({"init", base + "options=-csearch_path%3D" + path});
        EXPECT_EQ(r.exit, 3) << r.err;
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find("not one plain schema name"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(queryPg(postgresUri(), "SELECT 1 FROM pg_namespace WHERE nspname LIKE '%user' OR nspname LIKE "
                                       "'pay%' OR nspname LIKE 'n%mina'")
                    .empty());
}

// --- locks of one employee -----------------------------------------------------------

class PostgresLocks : public PostgresTest {};

void seedCeiling(const Fixture& f, int employees) {
    std::string sql =
        "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
        "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
        "('C1','AXE:TipoCuota','A');";
    for (int i = 1; i <= employees; ++i) {
        sql += "INSERT INTO EMP VALUES('E" + std::to_string(i) + "','20200101','QUIN','EMPL','x');";
    }
    f.sql(sql);
}

// Runs the adds all at once; the wall time of the whole.
std::chrono::milliseconds addAtOnce(const std::vector<std::vector<std::string>>& runs,
                                    std::vector<Result>& out) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Spawned>> spawned;
    for (const auto& args : runs) spawned.push_back(std::make_unique<Spawned>(args));
    for (auto& s : spawned) out.push_back(s->wait());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A clerk's unit of one employee held open on a connection of its own, as
// employeeUnit takes it (the payroll shared, then the employee), until end().
class HeldClerkUnit {
public:
    HeldClerkUnit(const Fixture& f, const std::string& employee)
        : conn_(PQconnectdb((f.db() + "&application_name=clerk-holding-" + employee).c_str())) {
        EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
        run("BEGIN");
        run("SELECT pg_advisory_xact_lock_shared(1096303923, hashtext(current_schema())), "
            "pg_advisory_xact_lock(1096303921, hashtext(current_schema() || ':' || '" + employee + "'))");
    }
    ~HeldClerkUnit() { PQfinish(conn_); }
    HeldClerkUnit(const HeldClerkUnit&) = delete;
    HeldClerkUnit& operator=(const HeldClerkUnit&) = delete;

    void run(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
            << sql << ": " << PQerrorMessage(conn_);
        PQclear(r);
    }

private:
    PGconn* conn_;
};

// An import of the file that waits a minute for a lock a held unit has.
std::unique_ptr<Spawned> patientImport(const Fixture& f, const std::string& csv,
                                       const std::vector<std::string>& extra = {}) {
    const ScopedEnv wait("AXE_WRITER_WAIT_MS", "60000");
    std::vector<std::string> args = {"import", "--db", f.db(), csv, "--duplicate-ok"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Spawned>(args);
}

// Waits (30 s at most) until the query answers the one row {"1"}.
bool answersOne(const Fixture& f, const std::string& query) {
    for (int tries = 0; tries < 3000 && f.query(query) != Rows{{"1"}}; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f.query(query) == Rows{{"1"}};
}

// Sixteen clerks add 100.00 at once for one employee under a ceiling of
// 1,000.00: exactly ten rows fit, numbered 1 to 10, and the rest are
// rejected. The same sixteen adds for sixteen employees all fit. The wall
// times are printed for comparison, not asserted.
TEST_F(PostgresLocks, SixteenAddsForOneEmployeeNeverOvershootAndForSixteenEmployeesAllFit) {
    constexpr int kClerks = 16;
    Fixture one;
    seedCeiling(one, 1);
    std::vector<std::vector<std::string>> runs(kClerks, addArgs(one.db(), "E1", "100"));
    std::vector<Result> results;
    const auto oneEmployee = addAtOnce(runs, results);
    int stored = 0;
    for (const Result& r : results) {
        EXPECT_TRUE(r.exit == 0 || r.exit == 1) << r.exit << ": " << r.err;
        EXPECT_EQ(r.err, "");
        stored += r.exit == 0 ? 1 : 0;
    }
    EXPECT_EQ(stored, 10);
    EXPECT_EQ(one.query("SELECT COUNT(*), SUM(CUOTA), MIN(N_AUXILIO), MAX(N_AUXILIO) FROM AXE"),
              (Rows{{"10", "1000.0", "1", "10"}}));
    EXPECT_EQ(one.query("SELECT VEREDICTO, COUNT(*) FROM AXE_AUDITORIA GROUP BY 1 ORDER BY 1"),
              (Rows{{"rejected", "6"}, {"stored", "10"}}));

    Fixture many;
    seedCeiling(many, kClerks);
    runs.clear();
    for (int i = 1; i <= kClerks; ++i) runs.push_back(addArgs(many.db(), "E" + std::to_string(i), "100"));
    results.clear();
    const auto manyEmployees = addAtOnce(runs, results);
    for (const Result& r : results) EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(many.query("SELECT COUNT(DISTINCT N_AUXILIO), COUNT(DISTINCT EMPLEADO) FROM AXE"),
              (Rows{{"16", "16"}}));

    results.clear();
    const auto alone = addAtOnce({addArgs(many.db(), "E1", "100")}, results);
    std::cout << "[ figures  ] 16 adds at once, one employee: " << oneEmployee.count()
              << " ms; 16 adds at once, 16 employees: " << manyEmployees.count()
              << " ms; one add alone: " << alone.count() << " ms\n";
}

// The employee's lock held by another connection stops that employee's
// adds and no other's.
TEST_F(PostgresLocks, AnotherEmployeesUnitDoesNotWaitForAHeldEmployeeLock) {
    Fixture f;
    seedCeiling(f, 2);
    PGconn* holder = PQconnectdb((f.db() + "&application_name=clerk-holding-E1").c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    auto run = [&](const char* sql) { PQclear(PQexec(holder, sql)); };
    run("BEGIN");
    run("SELECT pg_advisory_xact_lock(1096303921, hashtext(current_schema() || ':' || 'E1'))");
    {
        const ScopedEnv wait("AXE_WRITER_WAIT_MS", "500");
        const Result blocked = runTool(addArgs(f.db(), "E1", "100"));
        EXPECT_EQ(blocked.exit, 3) << blocked.err << blocked.stdoutText;
        EXPECT_EQ(lineCount(blocked.err), 1u) << blocked.err;
        EXPECT_NE(
            blocked.err.find("database is locked: another writer, clerk-holding-E1, held employee E1 for "
                             "more than 500 ms"),
            std::string::npos)
            << blocked.err;
        const Result other = runTool(addArgs(f.db(), "E2", "100"));
        EXPECT_EQ(other.exit, 0) << other.err << other.stdoutText;
    }
    run("ROLLBACK");
    PQfinish(holder);
    EXPECT_EQ(f.query("SELECT EMPLEADO FROM AXE"), (Rows{{"E2"}}));
}

// An approval holds the locks of its rows' employees alone: one of
// another employee's rows goes through while a clerk holds E1, and a clerk
// adding for E2 is not held up by an approval waiting for E1.
TEST_F(PostgresLocks, AnApprovalHoldsOnlyItsRowsEmployees) {
    Fixture f;
    seedCeiling(f, 2);
    ASSERT_EQ(runTool(addArgs(f.db(), "E1", "100")).exit, 0);  // N 1
    ASSERT_EQ(runTool(addArgs(f.db(), "E2", "100")).exit, 0);  // N 2
    PGconn* holder = PQconnectdb((f.db() + "&application_name=clerk-holding-E1").c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    auto run = [&](const char* sql) { PQclear(PQexec(holder, sql)); };
    run("BEGIN");
    run("SELECT pg_advisory_xact_lock(1096303921, hashtext(current_schema() || ':' || 'E1'))");
    {
        const ScopedEnv wait("AXE_WRITER_WAIT_MS", "500");
        const Result other = runTool({"approve", "--db", f.db(), "2"});
        EXPECT_EQ(other.exit, 0) << other.err << other.stdoutText;
        const Result blocked = runTool({"approve", "--db", f.db(), "1", "2"});
        EXPECT_EQ(blocked.exit, 3) << blocked.err << blocked.stdoutText;
        EXPECT_NE(blocked.err.find("clerk-holding-E1"), std::string::npos) << blocked.err;
    }
    {
        // An approval of N 1 waits for E1 in the background; E2's clerk goes on.
        const ScopedEnv wait("AXE_WRITER_WAIT_MS", "20000");
        Spawned approval({"approve", "--db", f.db(), "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const ScopedEnv shortWait("AXE_WRITER_WAIT_MS", "2000");
        const Result clerk = runTool(addArgs(f.db(), "E2", "100"));
        EXPECT_EQ(clerk.exit, 0) << clerk.err << clerk.stdoutText;
        run("ROLLBACK");
        EXPECT_EQ(approval.wait().exit, 0) << approval.wait().err;
    }
    PQfinish(holder);
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1"),
              (Rows{{"1", "Aprobado"}, {"2", "Aprobado"}, {"3", "Pendiente"}}));
}

// An import holds only the lock of its current row's employee: clerks
// adding for other employees meanwhile get in at once, within a short
// wait, and the import still does every row.
TEST_F(PostgresLocks, ClerksAddingDuringALargeImportAllGetIn) {
    Fixture f;
    seedCeiling(f, 45);  // E1-E40 in the file, E41-E45 the clerks'
    const std::string csv = f.path("rows.csv");
    {
        std::ofstream out(csv);
        out << "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
        for (int i = 0; i < 1500; ++i) out << "E" << 1 + i % 40 << ",01,2026-03-15,1\n";
    }
    Spawned import({"import", "--db", f.db(), csv, "--duplicate-ok"});
    for (int tries = 0; tries < 3000; ++tries) {
        if (std::stoi(f.query("SELECT COUNT(*) FROM AXE").at(0).at(0)) >= 50) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        const ScopedEnv wait("AXE_WRITER_WAIT_MS", "2000");
        for (int i = 41; i <= 45; ++i) {
            const Result r = runTool(addArgs(f.db(), "E" + std::to_string(i), "100"));
            EXPECT_EQ(r.exit, 0) << r.err << r.stdoutText;
        }
    }
    const Result done = import.wait();
    EXPECT_EQ(done.exit, 0) << done.err;
    EXPECT_EQ(f.query("SELECT COUNT(*), COUNT(DISTINCT N_AUXILIO) FROM AXE"), (Rows{{"1505", "1505"}}));
}

// An import's unit holds no lock that clerks of other employees need:
// while it waits, its transaction open, for an employee a clerk holds,
// other clerks' adds get in at once; a second import waits for it.
TEST_F(PostgresLocks, ClerksOfOtherEmployeesGetInWhileAnImportUnitIsOpen) {
    Fixture f;
    seedCeiling(f, 3);
    const std::string csv = f.path("rows.csv");
    std::ofstream(csv) << "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,1\nE2,01,2026-03-15,1\n";
    HeldClerkUnit clerk(f, "E2");
    const std::unique_ptr<Spawned> import = patientImport(f, csv);
    // The import's unit, holding the bulk writers' lock, waits for E2.
    const std::string waiting =
        "SELECT COUNT(*) FROM pg_locks w JOIN pg_locks b ON b.pid = w.pid WHERE w.locktype = 'advisory' AND "
        "NOT w.granted AND w.classid = 1096303921 AND w.objid = hashtext(current_schema() || ':' || "
        "'E2')::oid "
        "AND b.locktype = 'advisory' AND b.granted AND b.classid = 1096303924 AND b.objid = "
        "hashtext(current_schema())::oid";
    ASSERT_TRUE(answersOne(f, waiting));
    {
        const ScopedEnv wait("AXE_WRITER_WAIT_MS", "500");
        const Result other = runTool(addArgs(f.db(), "E3", "100"));
        EXPECT_EQ(other.exit, 0) << other.err << other.stdoutText;
        const std::string second = f.path("second.csv");
        std::ofstream(second) << "EMPLEADO,AUXILIO,F_INI,CUOTA\nE3,01,2026-03-15,1\n";
        const Result bulk = runTool({"import", "--db", f.db(), second});
        EXPECT_EQ(bulk.exit, 3) << bulk.err << bulk.stdoutText;
        EXPECT_NE(bulk.err.find("held the payroll or another import for more than 500 ms"), std::string::npos)
            << bulk.err;
    }
    ASSERT_EQ(f.query(waiting), (Rows{{"1"}}));
    clerk.run("ROLLBACK");
    const Result done = import->wait();
    EXPECT_EQ(done.exit, 0) << done.err;
    EXPECT_EQ(f.query("SELECT EMPLEADO FROM AXE ORDER BY N_AUXILIO"), (Rows{{"E1"}, {"E3"}, {"E2"}}));
}

// An import and clerks adding 100.00 at once for one employee under a
// ceiling of 1,000.00: exactly ten rows fit, whoever stored them.
TEST_F(PostgresLocks, AnImportAndClerksForOneEmployeeNeverOvershoot) {
    Fixture f;
    seedCeiling(f, 1);
    const std::string csv = f.path("rows.csv");
    {
        std::ofstream out(csv);
        out << "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
        for (int i = 0; i < 12; ++i) out << "E1,01,2026-03-15,100\n";
    }
    std::vector<std::unique_ptr<Spawned>> runs;
    runs.push_back(std::make_unique<Spawned>(std::vector<std::string>{"import", "--db", f.db(), csv, "--duplicate-ok"}));
    for (int i = 0; i < 8; ++i) runs.push_back(std::make_unique<Spawned>(addArgs(f.db(), "E1", "100")));
    for (auto& r : runs) {
        const Result& done = r->wait();
        EXPECT_TRUE(done.exit == 0 || done.exit == 1) << done.exit << ": " << done.err;
    }
    EXPECT_EQ(f.query("SELECT COUNT(*), SUM(CUOTA), COUNT(DISTINCT N_AUXILIO) FROM AXE"),
              (Rows{{"10", "1000.0", "10"}}));
    EXPECT_EQ(f.query("SELECT VEREDICTO, COUNT(*) FROM AXE_AUDITORIA GROUP BY 1 ORDER BY 1"),
              (Rows{{"rejected", "10"}, {"stored", "10"}}));
}

// A row checked ahead on another connection, and a row of its employee
// committed by another client before the import's unit gets the
// employee's lock: the unit checks the row again, and the ceiling of
// 1,000.00 holds.
TEST_F(PostgresLocks, ARowCheckedAheadIsCheckedAgainAfterAnotherClientsCommit) {
    Fixture f;
    seedCeiling(f, 1);
    // Numbered so that the row's number is 51 both in the check and in
    // the unit: the other client's row 20 does not move the next number.
    std::string nine;
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 50}) {
        nine += "INSERT INTO AXE VALUES(" + std::to_string(n) + ",'E1','01','20260315',100,100,0,0,'Pendiente');";
    }
    f.sql(nine);
    const std::string csv = f.path("rows.csv");
    std::ofstream(csv) << "EMPLEADO,AUXILIO,F_INI,CUOTA\nE1,01,2026-03-15,100\n";
    HeldClerkUnit clerk(f, "E1");
    const std::unique_ptr<Spawned> import = patientImport(f, csv, {"--jobs", "2"});
    // The import's unit has the row's check and waits for E1.
    const std::string waiting =
        "SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted AND classid = 1096303921 AND "
        "objid = hashtext(current_schema() || ':' || 'E1')::oid";
    ASSERT_TRUE(answersOne(f, waiting));
    clerk.run("INSERT INTO AXE VALUES(20,'E1','01','20260315',100,100,0,0,'Pendiente')");
    clerk.run("COMMIT");
    const Result done = import->wait();
    EXPECT_EQ(done.exit, 1) << done.err << done.stdoutText;
    EXPECT_EQ(f.query("SELECT COUNT(*), SUM(CUOTA) FROM AXE"), (Rows{{"10", "1000.0"}}));
    EXPECT_EQ(f.query("SELECT VEREDICTO FROM AXE_AUDITORIA"), (Rows{{"rejected"}}));
}

// --- a server that goes away ---------------------------------------------------------

class PostgresServerGone : public PostgresTest {};

int script(const std::string& command, const std::string& dir, std::string* out = nullptr) {
    const std::string line = std::string(AXE_SOURCE_DIR) + "/scripts/pg_server.sh " + command + " " + dir;
    FILE* p = ::popen(line.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[512];
    std::string text;
    while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
    if (out != nullptr) *out = text.substr(0, text.find('\n'));
    return ::pclose(p);
}

// A server of the test's own, stopped at once (as a crash would) while an
// import runs: the rows committed before stay, each with its audit record
// and under the mark, the one in flight is not there at all, the error is
// one line, exit 3; once the server is back, a re-run does the rest and
// stores nothing twice.
TEST_F(PostgresServerGone, AnImportKeepsWhatItCommittedAndAReRunStoresNothingTwice) {
    char pattern[] = "/tmp/axe-pg-gone-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::string uri;
    ASSERT_EQ(script("start", dir, &uri), 0);
    struct Stop {
        std::string dir;
        ~Stop() { script("stop", dir); }
    } stop{dir};

    ASSERT_EQ(runTool({"init", uri}).exit, 0);
    constexpr int kEmployees = 40, kRows = 2000;
    std::string seed = "INSERT INTO AXT VALUES('01','C1','x');";
    for (int i = 1; i <= kEmployees; ++i) {
        seed += "INSERT INTO EMP VALUES('E" + std::to_string(i) + "','20200101','QUIN','EMPL','x');";
    }
    execPg(uri, seed);
    const std::string csv = std::string(pattern) + "-rows.csv";
    {
        std::ofstream out(csv);
        out << "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
        for (int i = 0; i < kRows; ++i) {
            const int day = 1 + i / kEmployees % 28, month = 1 + i / (kEmployees * 28);
            char date[16];
            std::snprintf(date, sizeof date, "2026-%02d-%02d", month, day);
            out << "E" << (1 + i % kEmployees) << ",01," << date << ",1\n";
        }
    }

    Spawned import({"import", "--db", uri, csv});
    int committed = 0;
    for (int tries = 0; tries < 6000 && committed < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        committed = std::stoi(queryPg(uri, "SELECT COUNT(*) FROM AXE").at(0).at(0));
    }
    ASSERT_GE(committed, 200);
    ASSERT_EQ(script("crash", dir), 0);
    const Result r = import.wait();
    EXPECT_EQ(r.exit, 3) << r.err << r.stdoutText;
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;

    ASSERT_EQ(script("resume", dir), 0);
    const Rows kept = queryPg(uri, "SELECT COUNT(*), COUNT(DISTINCT (EMPLEADO, F_INI)) FROM AXE");
    const int stored = std::stoi(kept.at(0).at(0));
    EXPECT_GE(stored, committed);
    EXPECT_LT(stored, kRows);
    EXPECT_EQ(kept.at(0).at(1), kept.at(0).at(0));
    // Each stored row has its audit record, and the mark is at its line.
    EXPECT_EQ(queryPg(uri, "SELECT COUNT(*) FROM AXE_AUDITORIA WHERE VEREDICTO = 'stored'"),
              (Rows{{std::to_string(stored)}}));
    EXPECT_EQ(queryPg(uri, "SELECT LINEA, TERMINADO FROM AXE_IMPORTACION"),
              (Rows{{std::to_string(stored + 1), "0"}}));

    const Result again = runTool({"import", "--db", uri, csv});
    EXPECT_EQ(again.exit, 0) << again.err << again.stdoutText;
    // (A crash may make the sequence skip numbers; never one twice.)
    EXPECT_EQ(
        queryPg(uri,
                "SELECT COUNT(*), COUNT(DISTINCT (EMPLEADO, F_INI)), COUNT(DISTINCT N_AUXILIO) FROM AXE"),
        (Rows{{std::to_string(kRows), std::to_string(kRows), std::to_string(kRows)}}));
    EXPECT_EQ(queryPg(uri, "SELECT COUNT(*) FROM AXE_AUDITORIA WHERE VEREDICTO = 'stored'"),
              (Rows{{std::to_string(kRows)}}));
    std::remove(csv.c_str());
}

}  // namespace
}  // namespace axe::it
