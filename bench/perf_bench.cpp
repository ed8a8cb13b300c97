// Validations against the floor of their own SQL, the import and a whole
// `axe check` process, in one run:
//
//   axe_perf [--import-rows N] [--samples N] [--sizes 10000,100000,1000000]
//            [--pg-server DIR]
//
// Payroll databases are generated once into a cache beside the binary and
// reused. Each validation runs O_AXE through the SQLite host as `axe
// check` does (one read transaction, the EMP and AXT buffers fetched, the
// system values loaded, the dated values read where the payroll keeps
// them, as the store's host reads them), right after the same validation
// ran once untimed: its pages are read and its statements compiled. Its
// floor is every statement that validation sent to SQLite, the host's own
// lookups included, captured by a trace of that untimed run, and run
// directly on the same connection right after it: "floor" prepares, steps
// (reading every column of every row) and finalizes each one; "compiled"
// only binds and steps statements kept from an untimed run of its own.
// The row's first validation is set against the compiled floor of a row
// new to its connection too ("new row"), run where that first validation
// runs: after the tool's path of the row before.
//
// On PostgreSQL (a server from AXE_BENCH_PG, a URI, or one started in DIR
// for the run by --pg-server) the largest R is loaded once with COPY into
// a schema of its own and reused; validations run on the PostgreSQL host
// in the store's read unit, and their floor is the statements the host's
// journal recorded, run with libpq on the same connection.
#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pg_server.h"
#include "app/json.h"
#include "app/request.h"
#include "app/use_cases.h"
#include "axe/o_axe.h"
#include "db/postgres/pg_db.h"
#include "host/postgres/pg_host.h"
#include "db/sqlite/sqlite_db.h"
#include "host/sqlite/sqlite_host.h"
#include "store/payroll_store.h"
#include "store/postgres/pg_schema.h"
#include "store/sqlite/schema.h"
#include "support/calendar.h"
#include "support/latin1.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bumped whenever the generated data changes, so that a cache of another
// layout is not reused.
constexpr int kGeneration = 2;
constexpr int kFixedEmployees = 2000;
constexpr int kRowsPerEmployee = 5;  // history per employee when employees grow with R

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string employeeCode(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "E%06d", i + 1);
    return buf;
}

std::string dateText(std::mt19937& rng, int firstYear, int lastYear) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d",
                  firstYear + static_cast<int>(rng() % static_cast<unsigned>(lastYear - firstYear + 1)),
                  1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
    return buf;
}

// One stored row of the generated payroll.
struct StoredAxe {
    int64_t number = 0;
    std::string employee, type, start, state;
    double cuota = 0;
};

// The stored rows, the same for every database they are loaded into.
template <class F>
void forEachRow(int employees, int rows, F&& f) {
    std::mt19937 rng(12345);
    static const char* types[] = {"02", "03", "04", "05", "06"};
    StoredAxe r;
    for (int i = 0; i < rows; ++i) {
        r.number = i + 1;
        r.cuota = 1000 + static_cast<double>(rng() % 90000);
        r.employee = employeeCode(static_cast<int>(rng() % static_cast<unsigned>(employees)));
        r.type = types[rng() % 5];
        r.start = dateText(rng, 2022, 2026);
        r.state = rng() % 3 != 0 ? "Aprobado" : "Pendiente";
        f(r);
    }
}

// The master data and concept parameters, as SQL both databases take.
constexpr const char* kMasterData =
    "INSERT INTO AXT VALUES('01','C1','Educativo'),('02','C1','Textos'),('03','C2','Utiles'),"
    "('04','C3','Transporte'),('05','C4','Salud'),('06','C5','Vivienda');"
    "INSERT INTO CAD VALUES('G1','C1'),('G1','C2'),('G1','C3');"
    "INSERT INTO TNM VALUES('MENS',240,8);"
    "INSERT INTO VSY VALUES(1423500,1600000,2500000);"
    "INSERT INTO MNDC VALUES('COP','USD',0.00025);";

std::vector<std::array<std::string, 3>> conceptParams() {
    std::vector<std::array<std::string, 3>> out;
    const std::vector<std::pair<const char*, const char*>> params = {
        {"AXE:MNJ_TOPE", "P"},     {"AXE:TOPE_DESDE", "400000000"}, {"AXE:TipoCuota", "A"},
        {"AXE:AgrAuxilios", "G1"}, {"AXE:MNJ_TVIDA", "S"},          {"AXE:MNJ_ANO", "S"},
        {"AXE:DIAS_ANO", "30"},    {"AXE:MNJ_SALMIN", "S"},         {"AXE:TP_VAL_SALARIO", "G"},
        {"AXE:TP_SALMIN", "L"},    {"AXE:FactorPag", "10000"}};
    for (const char* c : {"C1", "C2", "C3", "C4", "C5"}) {
        for (const auto& [name, value] : params) out.push_back({c, name, value});
    }
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"AXE:TopeOtraMoneda", "1"}, {"AXE:TopeMND_PATRON", "USD"}, {"AXE:TopeMND_PAGO", "COP"}})
        out.push_back({"C1", name, value});
    return out;
}

// Concepts C1..C5, every rule on for each; types 01, 02 of C1, 03 of C2,
// 04 of C3, 05 of C4, 06 of C5; grouping G1 of C1, C2 and C3; the cap of
// C1 in USD while payments are in COP, with its rate. Stored rows are of
// types 02..06, so that a row of type 01 passes the frequency rules and
// goes through every rule; salaries are below the legal minimum, so that
// the minimum-salary rule lets it pass.
void generate(const std::string& path, int employees, int rows) {
    axe::schema::initDatabase(path);
    axe::sqlite::Db db = axe::sqlite::Db::open(path);
    db.exec("PRAGMA synchronous = OFF");
    axe::sqlite::Transaction tx(db);
    db.exec(kMasterData);
    auto param = db.prepare("INSERT INTO CPT VALUES(?1, ?2, ?3)");
    for (const auto& [c, name, value] : conceptParams()) {
        param.reset();
        param.bind(1, std::string_view(c)).bind(2, std::string_view(name)).bind(3, std::string_view(value));
        param.step();
    }
    auto emp = db.prepare("INSERT INTO EMP VALUES(?1,'20150101','MENS','EMPL','Empleado')");
    auto hsl = db.prepare("INSERT INTO HSL VALUES(?1,'20240101',?2)");
    for (int e = 0; e < employees; ++e) {
        const std::string code = employeeCode(e);
        emp.reset();
        emp.bind(1, std::string_view(code));
        emp.step();
        hsl.reset();
        hsl.bind(1, std::string_view(code)).bind(2, 1'000'000.0 + e % 1000);
        hsl.step();
    }
    auto axe = db.prepare("INSERT INTO AXE VALUES(?1,?2,?3,?4,?5,?5,0.00025,?6,?7)");
    forEachRow(employees, rows, [&](const StoredAxe& r) {
        axe.reset();
        axe.bind(1, r.number)
            .bind(2, std::string_view(r.employee))
            .bind(3, std::string_view(r.type))
            .bind(4, std::string_view(r.start))
            .bind(5, r.cuota)
            .bind(6, r.cuota * 0.00025)
            .bind(7, std::string_view(r.state));
        axe.step();
    });
    tx.commit();
}

std::string cacheDir() {
    const fs::path dir = fs::path(AXE_BENCH_CACHE);
    fs::create_directories(dir);
    return dir.string();
}

// A generated database from the cache, made when missing. The schema
// version is part of its name: the layout of the tables and indexes
// belongs to the code being measured.
std::string database(int employees, int rows) {
    const std::string name = "payroll-g" + std::to_string(kGeneration) + "-v" +
                             std::to_string(axe::schema::kSchemaVersion) + "-e" + std::to_string(employees) +
                             "-r" + std::to_string(rows) + ".db";
    const std::string path = cacheDir() + "/" + name;
    if (fs::exists(path)) return path;
    const std::string temp = path + ".part";
    fs::remove(temp);
    std::fprintf(stderr, "generating %s ...\n", name.c_str());
    const auto t0 = Clock::now();
    generate(temp, employees, rows);
    fs::rename(temp, path);
    std::fprintf(stderr, "  %.1f s\n", seconds(Clock::now() - t0));
    return path;
}

// The same database with the index of schema version 1, which does not
// cover the installments: what the covering index is worth.
std::string narrowIndexDatabase(int employees, int rows) {
    const std::string covering = database(employees, rows);
    const std::string path = covering.substr(0, covering.size() - 3) + "-narrow.db";
    if (fs::exists(path)) return path;
    const std::string temp = path + ".part";
    fs::remove(temp);
    fs::copy_file(covering, temp);
    {
        axe::sqlite::Db db = axe::sqlite::Db::open(temp);
        db.exec(
            "DROP INDEX AXE_EMPLEADO_AUXILIO;"
            "CREATE INDEX AXE_EMPLEADO_AUXILIO ON AXE(EMPLEADO, AUXILIO, ESTADOAXE, F_INI)");
    }
    fs::rename(temp, path);
    return path;
}

// --- the floor ---------------------------------------------------------------

// One statement as SQLite ran it: its text and the values bound to it
// (read back from the expanded text, in parameter order).
struct Sent {
    std::string sql;
    std::vector<std::string> texts;  // bound values as SQL literals
};

// The literal values of the ?N parameters of `sql` as `expanded` shows them.
std::vector<std::string> boundLiterals(const std::string& sql, const std::string& expanded) {
    std::vector<std::string> out;
    size_t i = 0, j = 0;
    while (i < sql.size() && j < expanded.size()) {
        if (sql[i] == '?') {
            ++i;
            while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
            const size_t start = j;
            if (expanded[j] == '\'') {
                ++j;
                while (j < expanded.size()) {
                    if (expanded[j] == '\'' && (j + 1 >= expanded.size() || expanded[j + 1] != '\'')) break;
                    j += expanded[j] == '\'' ? 2 : 1;
                }
                ++j;
            } else {
                while (j < expanded.size() &&
                       (std::isalnum(static_cast<unsigned char>(expanded[j])) || expanded[j] == '.' ||
                        expanded[j] == '-' || expanded[j] == '+'))
                    ++j;
            }
            out.push_back(expanded.substr(start, j - start));
            continue;
        }
        ++i;
        ++j;
    }
    return out;
}

int traceStatement(unsigned type, void* ctx, void* p, void* x) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char* text = static_cast<const char*>(x);
    if (text != nullptr && std::strncmp(text, "--", 2) == 0) return 0;  // inside a trigger
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    Sent s;
    s.sql = sqlite3_sql(stmt);
    if (sqlite3_bind_parameter_count(stmt) > 0) {
        char* expanded = sqlite3_expanded_sql(stmt);
        s.texts = boundLiterals(s.sql, expanded != nullptr ? expanded : "");
        sqlite3_free(expanded);
    }
    static_cast<std::vector<Sent>*>(ctx)->push_back(std::move(s));
    return 0;
}

// The floor's statements, prepared once per text for the connection's life.
class Floor {
public:
    explicit Floor(sqlite3* db) : db_(db) {}
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    ~Floor() {
        for (auto& [_, st] : cache_) sqlite3_finalize(st);
    }

    // Runs them all, reading every column of every row; the column bytes
    // read are returned so that nothing is optimised away.
    // Compiled: each text prepared on its first use and kept; otherwise
    // each prepared, run and finalized.
    size_t run(const std::vector<Sent>& sent, bool compiled) {
        size_t bytes = 0;
        for (const Sent& s : sent) {
            sqlite3_stmt* fresh = nullptr;
            sqlite3_stmt*& st = compiled ? cache_[s.sql] : fresh;
            if (st == nullptr && sqlite3_prepare_v2(db_, s.sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
                throw std::runtime_error("floor: " + std::string(sqlite3_errmsg(db_)));
            for (size_t k = 0; k < s.texts.size(); ++k) {
                const std::string& v = s.texts[k];
                const int at = static_cast<int>(k + 1);
                if (!v.empty() && v.front() == '\'') {
                    std::string text;
                    for (size_t c = 1; c + 1 < v.size(); ++c) {
                        text += v[c];
                        if (v[c] == '\'') ++c;
                    }
                    sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                } else if (v.find('.') != std::string::npos) {
                    sqlite3_bind_double(st, at, std::strtod(v.c_str(), nullptr));
                } else {
                    sqlite3_bind_int64(st, at, std::strtoll(v.c_str(), nullptr, 10));
                }
            }
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                const int n = sqlite3_column_count(st);
                for (int c = 0; c < n; ++c) {
                    if (sqlite3_column_type(st, c) == SQLITE_FLOAT) {
                        bytes += sqlite3_column_double(st, c) > 0;
                    } else {
                        bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
                    }
                }
            }
            if (compiled) {
                sqlite3_reset(st);
            } else {
                sqlite3_finalize(st);
            }
        }
        return bytes;
    }

private:
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> cache_;
};

// --- validations ----------------------------------------------------------------

struct Figures {
    double validationUs = 0;     // per validation
    double floorUs = 0;          // each statement prepared, stepped, finalized
    double compiledFloorUs = 0;  // each statement only bound and stepped
    double statements = 0;       // sent per validation
    int passed = 0;
    double newTextsUs = 0;  // the validation on its first run: statement texts new to the connection
    // Its compiled floor under the same conditions: the row new to the
    // connection (its pages not just read) and the tool's path run before.
    double newRowFloorUs = 0;
    double toolUs = 0;      // the same row through the application, its working and JSON made, as a check
    double responseUs = 0;  // of toolUs: the response's JSON text
    double roundTrips = 0;  // PostgreSQL: exchanges with the server a validation, BEGIN to COMMIT
};

// The row of one validation in the host's buffers, its employee and type
// fetched and the system values loaded as `axe check` does, then O_AXE.
template <class Host>
void runOne(Host& host, const std::string& employee, int32_t start, int64_t number) {
    axe::Buffers& b = host.buffers();
    b.AXE.N_AUXILIO = std::to_string(number);
    b.AXE.EMPLEADO = employee;
    b.AXE.AUXILIO = "01";
    b.AXE.F_INI.day = start;
    b.AXE.CUOTA = 300;
    b.AXE.ESTADOAXE = "Pendiente";
    b.EMP.EMPLEADO = employee;
    host.fetch(axe::File::EMP);
    b.AXT.AUXILIO = "01";
    host.fetch(axe::File::AXT);
    host.loadSystemValues();
    host.globals().NUMERO = 1;
    AXE_BindHost(&host);
    O_AXE();
    AXE_BindHost(nullptr);
}

// Whether the payroll keeps dated values, as the store asks before it
// makes its hosts: their lookups then read the versions beside the rows.
bool keepsDatedValues(axe::sqlite::Db& db) {
    auto st = db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'AXE_VIGENCIA'");
    return st.step();
}

// One validation as `axe check` runs it, on a host that reads what the
// store's would (`dated`).
int validate(axe::sqlite::Db& db, bool dated, const std::string& employee, int32_t start, int64_t number) {
    axe::sqlite::Transaction tx(db, axe::sqlite::Transaction::Mode::Deferred);
    axe::SqliteHost host(db, nullptr, dated);
    runOne(host, employee, start, number);
    tx.commit();
    return host.globals().NUMERO != 0 ? 1 : 0;
}

// The row of runOne as the application checks it for a clerk (the
// service's check, `axe check --request`): validated with its working
// recorded, answered as JSON text. `inResponse` gets the time the answer's
// text took.
size_t toolCheck(axe::store::PayrollStore& store, const std::string& employee, int32_t start, int64_t number,
                 Clock::duration& inResponse) {
    axe::AxeRecord axe;
    axe.N_AUXILIO = std::to_string(number);
    axe.EMPLEADO = employee;
    axe.AUXILIO = "01";
    axe.F_INI.day = start;
    axe.CUOTA = 300;
    axe.ESTADOAXE = "Pendiente";
    const axe::app::Outcome o = axe::app::checkAsAdd(store, axe::app::requestForRow(axe));
    const auto r0 = Clock::now();
    const size_t bytes = axe::app::checkResponseText(o).size();
    inResponse += Clock::now() - r0;
    return bytes;
}

Figures measure(const std::string& path, int employees, int rows, int samples) {
    axe::sqlite::Db db = axe::schema::openPayrollDatabase(path, axe::sqlite::Db::Access::ReadOnly);
    sqlite3* handle = db.handle();
    const bool dated = keepsDatedValues(db);
    Floor floor(handle);
    // A connection of its own for the floor of a row it has not read: the
    // validation's first run reads the row anew, and so does this floor.
    axe::sqlite::Db newRowDb = axe::schema::openPayrollDatabase(path, axe::sqlite::Db::Access::ReadOnly);
    Floor newRowFloor(newRowDb.handle());
    const std::unique_ptr<axe::store::PayrollStore> store =
        axe::store::openPayrollStore(path, axe::store::Access::ReadOnly, std::chrono::seconds(5));
    std::mt19937 rng(777);
    Figures f;
    Clock::duration inValidation{}, inFloor{}, inCompiledFloor{}, inNewTexts{}, inTool{}, inResponse{},
        inNewRowFloor{};
    size_t statements = 0, sink = 0;
    // A few untimed rounds first: the caches of both sides warm up alike.
    const int warm = std::min(200, samples);
    for (int i = -warm; i < samples; ++i) {
        const std::string employee = employeeCode(static_cast<int>(rng() % static_cast<unsigned>(employees)));
        const auto start = static_cast<int32_t>(axe::dayNumber(2026, 1 + static_cast<int>(rng() % 12), 15));
        // First as real use runs it: the row's statement texts are new to
        // the connection (its employee and date are drawn anew).
        const auto n0 = Clock::now();
        validate(db, dated, employee, start, rows + 1);
        const auto n1 = Clock::now();
        std::vector<Sent> sent;
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, traceStatement, &sent);
        validate(db, dated, employee, start, rows + 1);
        sqlite3_trace_v2(handle, 0, nullptr, nullptr);
        // Once untimed: its statements compiled and its pages read, as the
        // run above did for the validation.
        sink += floor.run(sent, true);

        const auto t0 = Clock::now();
        const int passed = validate(db, dated, employee, start, rows + 1);
        const auto t1 = Clock::now();
        sink += floor.run(sent, false);
        const auto t2 = Clock::now();
        sink += floor.run(sent, true);
        const auto t3 = Clock::now();
        // The tool's connection has not seen this row's texts either.
        Clock::duration response{};
        sink += toolCheck(*store, employee, start, rows + 1, response);
        const auto t4 = Clock::now();
        // Last, so that what runs before it is what ran before the first
        // run above: the tool's path.
        sink += newRowFloor.run(sent, true);
        const auto t5 = Clock::now();
        if (i == -warm && std::getenv("AXE_PERF_SHOW") != nullptr) {
            for (const Sent& s : sent) {
                std::fprintf(stderr, "  %s", s.sql.c_str());
                for (const auto& t : s.texts) std::fprintf(stderr, " [%s]", t.c_str());
                std::fprintf(stderr, "\n");
            }
        }
        if (i < 0) continue;
        inValidation += t1 - t0;
        inFloor += t2 - t1;
        inCompiledFloor += t3 - t2;
        inNewTexts += n1 - n0;
        inTool += t4 - t3;
        inNewRowFloor += t5 - t4;
        inResponse += response;
        statements += sent.size();
        f.passed += passed;
    }
    if (sink == 42) std::fprintf(stderr, " ");
    f.validationUs = seconds(inValidation) * 1e6 / samples;
    f.floorUs = seconds(inFloor) * 1e6 / samples;
    f.compiledFloorUs = seconds(inCompiledFloor) * 1e6 / samples;
    f.statements = static_cast<double>(statements) / samples;
    f.newTextsUs = seconds(inNewTexts) * 1e6 / samples;
    f.toolUs = seconds(inTool) * 1e6 / samples;
    f.newRowFloorUs = seconds(inNewRowFloor) * 1e6 / samples;
    f.responseUs = seconds(inResponse) * 1e6 / samples;
    return f;
}

// --- PostgreSQL -----------------------------------------------------------------

// The URI of the payroll of E employees and R rows: its own schema on the
// server, so that it is reused by later runs and nothing else is touched.
std::string pgPayrollUri(const std::string& server, int employees, int rows) {
    const std::string schema = "axe_bench_g" + std::to_string(kGeneration) + "_v" +
                               std::to_string(axe::pgschema::kSchemaVersion) + "_e" +
                               std::to_string(employees) + "_r" + std::to_string(rows);
    return server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

int64_t countOf(axe::pg::Db& db, const char* table) {
    return db.query(std::string("SELECT count(*) FROM ") + table).integer(0, 0);
}

void copyRows(PGconn* conn, const std::string& command, const std::function<void(std::string&)>& fill) {
    PGresult* r = PQexec(conn, command.c_str());
    const bool ready = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ready) throw std::runtime_error("COPY: " + std::string(PQerrorMessage(conn)));
    std::string chunk;
    fill(chunk);
    if (PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) != 1 ||
        PQputCopyEnd(conn, nullptr) != 1)
        throw std::runtime_error("COPY: " + std::string(PQerrorMessage(conn)));
    r = PQgetResult(conn);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(conn)) != nullptr) PQclear(r);
    if (!ok) throw std::runtime_error("COPY: " + std::string(PQerrorMessage(conn)));
}

// The payroll on the server, made with the store's own init and loaded
// with COPY when its schema does not hold it already.
void pgPayroll(const std::string& uri, int employees, int rows) {
    {
        axe::pg::Db db = axe::pg::Db::open(uri, axe::pg::Wait(10'000));
        if (axe::pgschema::hasMark(db)) {
            if (countOf(db, "AXE") == rows && countOf(db, "EMP") == employees) return;
            db.exec("DROP SCHEMA " + db.schema() + " CASCADE");  // a load that did not finish
        }
    }
    std::fprintf(stderr, "loading %d rows into PostgreSQL ...\n", rows);
    const auto t0 = Clock::now();
    axe::store::initPayrollStore(uri);
    axe::pg::Db db = axe::pg::Db::open(uri, axe::pg::Wait(10'000));
    db.exec(kMasterData);
    for (const auto& [c, name, value] : conceptParams())
        db.query("INSERT INTO CPT VALUES($1, $2, $3)", {c, name, value});
    PGconn* conn = PQconnectdb(uri.c_str());
    const std::unique_ptr<PGconn, void (*)(PGconn*)> owned(conn, PQfinish);
    if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
    copyRows(conn, "COPY EMP FROM STDIN", [&](std::string& out) {
        for (int e = 0; e < employees; ++e) out += employeeCode(e) + "\t20150101\tMENS\tEMPL\tEmpleado\n";
    });
    copyRows(conn, "COPY HSL FROM STDIN", [&](std::string& out) {
        for (int e = 0; e < employees; ++e)
            out += employeeCode(e) + "\t20240101\t" + std::to_string(1'000'000 + e % 1000) + "\n";
    });
    copyRows(conn, "COPY AXE FROM STDIN", [&](std::string& out) {
        char buf[160];
        forEachRow(employees, rows, [&](const StoredAxe& r) {
            std::snprintf(buf, sizeof buf, "%lld\t%s\t%s\t%s\t%.17g\t%.17g\t0.00025\t%.17g\t%s\n",
                          static_cast<long long>(r.number), r.employee.c_str(), r.type.c_str(),
                          r.start.c_str(), r.cuota, r.cuota, r.cuota * 0.00025, r.state.c_str());
            out += buf;
        });
    });
    db.exec("ANALYZE");
    std::fprintf(stderr, "  %.1f s\n", seconds(Clock::now() - t0));
}

// One validation as `axe check` runs it on PostgreSQL: the store's read
// unit (one REPEATABLE READ READ ONLY transaction) and its host, the
// PostgreSQL host, on the same connection. The statements the host's
// journal recorded are appended to `sent`.
int validatePg(axe::pg::Db& db, const std::string& employee, int32_t start, int64_t number,
               std::vector<std::string>* sent) {
    axe::pg::Transaction tx(db, "ISOLATION LEVEL REPEATABLE READ READ ONLY");
    axe::PostgresHost host(db, true);
    // As the application does before a validation: what it reads first,
    // in one round trip.
    host.prefetch(employee, "01");
    runOne(host, employee, start, number);
    tx.commit();
    if (sent != nullptr) {
        for (const auto& s : host.journal().statements) sent->push_back(axe::latin1ToUtf8(s.sql));
    }
    return host.globals().NUMERO != 0 && !host.journal().failed() ? 1 : 0;
}

// The journal's statements in the same kind of transaction, every cell of
// every row read: "compiled" runs each as a statement prepared once per
// connection and kept, otherwise each is sent as it is.
size_t pgFloor(axe::pg::Db& db, const std::vector<std::string>& sent, bool compiled) {
    size_t bytes = 0;
    axe::pg::Transaction tx(db, "ISOLATION LEVEL REPEATABLE READ READ ONLY");
    std::string sqlstate, message;
    for (const std::string& sql : sent) {
        const axe::pg::Result r = compiled ? db.query(sql) : db.tryQuery(sql, sqlstate, message);
        if (!sqlstate.empty()) throw std::runtime_error("floor: " + message);
        for (int row = 0; row < r.rows(); ++row) {
            for (int c = 0; c < r.columns(); ++c) bytes += r.text(row, c).size();
        }
    }
    tx.commit();
    return bytes;
}

Figures measurePg(const std::string& uri, int employees, int rows, int samples) {
    axe::pg::Db db = axe::pg::Db::open(uri, axe::pg::Wait(10'000));
    std::mt19937 rng(777);
    Figures f;
    Clock::duration inValidation{}, inFloor{}, inCompiledFloor{};
    size_t statements = 0, sink = 0;
    uint64_t trips = 0;
    const int warm = std::min(200, samples);
    for (int i = -warm; i < samples; ++i) {
        const std::string employee = employeeCode(static_cast<int>(rng() % static_cast<unsigned>(employees)));
        const auto start = static_cast<int32_t>(axe::dayNumber(2026, 1 + static_cast<int>(rng() % 12), 15));
        std::vector<std::string> sent;
        validatePg(db, employee, start, rows + 1, &sent);
        sink += pgFloor(db, sent, true);

        const uint64_t tripsBefore = db.roundTrips();
        const auto t0 = Clock::now();
        const int passed = validatePg(db, employee, start, rows + 1, nullptr);
        const auto t1 = Clock::now();
        const uint64_t tripsOf = db.roundTrips() - tripsBefore;
        sink += pgFloor(db, sent, false);
        const auto t2 = Clock::now();
        sink += pgFloor(db, sent, true);
        const auto t3 = Clock::now();
        if (i == -warm && std::getenv("AXE_PERF_SHOW") != nullptr) {
            for (const std::string& s : sent) std::fprintf(stderr, "  %s\n", s.c_str());
        }
        if (i < 0) continue;
        inValidation += t1 - t0;
        inFloor += t2 - t1;
        inCompiledFloor += t3 - t2;
        statements += sent.size();
        trips += tripsOf;
        f.passed += passed;
    }
    if (sink == 42) std::fprintf(stderr, " ");
    f.validationUs = seconds(inValidation) * 1e6 / samples;
    f.floorUs = seconds(inFloor) * 1e6 / samples;
    f.compiledFloorUs = seconds(inCompiledFloor) * 1e6 / samples;
    f.statements = static_cast<double>(statements) / samples;
    f.roundTrips = static_cast<double>(trips) / samples;
    return f;
}

// --- whole processes -----------------------------------------------------------

// An import's file: unnumbered rows of random employees and types.
void writeImportFile(const std::string& path, int rows) {
    std::ofstream out(path);
    out << "EMPLEADO,AUXILIO,F_INI,CUOTA\n";
    std::mt19937 rng(99);
    static const char* types[] = {"01", "02", "03", "04", "05", "06"};
    for (int i = 0; i < rows; ++i) {
        out << employeeCode(static_cast<int>(rng() % kFixedEmployees)) << "," << types[rng() % 6] << ",2026-"
            << (i % 12 < 9 ? "0" : "") << i % 12 + 1 << "-" << 10 + static_cast<int>(rng() % 18) << ","
            << 100 + rng() % 90000 << "\n";
    }
}

// The import on PostgreSQL: this many rows at most, into this schema.
constexpr int kPgImportRows = 2000;
constexpr const char* kPgImportSchema = "axe_bench_import";

struct Run {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
};

Run runProcess(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = seconds(Clock::now() - t0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peakKb = usage.ru_maxrss;
    return r;
}

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void copyDatabase(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(to + suffix);
    fs::copy_file(from, to);
}

std::vector<int> parseSizes(const std::string& s) {
    std::vector<int> out;
    size_t at = 0;
    while (at < s.size()) {
        const size_t comma = s.find(',', at);
        out.push_back(std::stoi(s.substr(at, comma - at)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int importRows = 100'000;
    int samples = 2000;
    std::vector<int> sizes = {10'000, 100'000, 1'000'000};
    std::string pgServerDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--import-rows" && i + 1 < argc) {
            importRows = std::stoi(argv[++i]);
        } else if (a == "--samples" && i + 1 < argc) {
            samples = std::stoi(argv[++i]);
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes = parseSizes(argv[++i]);
        } else if (a == "--pg-server" && i + 1 < argc) {
            pgServerDir = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: axe_perf [--import-rows N] [--samples N] [--sizes R1,R2,...] [--pg-server DIR]\n");
            return 2;
        }
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("axe performance, schema version %d, %ld cores\n\n", axe::schema::kSchemaVersion, cores);

    std::printf(
        "One validation (every rule on, grouping of 3 concepts, cap in another currency), %d samples\n",
        samples);
    std::printf("%-20s %8s %11s %10s %6s %10s %6s %8s %6s %6s\n", "database", "rows", "validation", "floor",
                "ratio", "compiled", "ratio", "valid/s", "stmts", "passed");
    // Thrown away: the first measurement of a run also pays for warming
    // the machine up.
    measure(database(kFixedEmployees, sizes.front()), kFixedEmployees, sizes.front(), samples / 2);
    std::vector<std::pair<std::string, Figures>> measured;
    for (const bool growing : {false, true}) {
        std::map<int, double> cost;
        for (const int r : sizes) {
            const int e = growing ? std::max(1, r / kRowsPerEmployee) : kFixedEmployees;
            const std::string path = database(e, r);
            const Figures f = measure(path, e, r, samples);
            cost[r] = f.validationUs;
            char label[64];
            std::snprintf(label, sizeof label, "%s E=%d", growing ? "growing" : "fixed", e);
            std::printf("%-20s %8d %8.1f us %7.1f us %6.2f %7.1f us %6.2f %8.0f %6.1f %5.0f%%\n", label, r,
                        f.validationUs, f.floorUs, f.validationUs / f.floorUs, f.compiledFloorUs,
                        f.validationUs / f.compiledFloorUs, 1e6 / f.validationUs, f.statements,
                        100.0 * f.passed / samples);
            measured.emplace_back(std::string(label) + " " + std::to_string(r), f);
        }
        if (!growing && axe::schema::kSchemaVersion >= 2) {
            const int r = sizes.back();
            const Figures narrow =
                measure(narrowIndexDatabase(kFixedEmployees, r), kFixedEmployees, r, samples);
            std::printf(
                "  without the covering index (R=%d): %.1f us, floor %.1f us; the index divides it by %.2f\n",
                r, narrow.validationUs, narrow.floorUs, narrow.validationUs / cost[r]);
        }
        if (cost.size() > 1) {
            std::printf("  %s: cost at R=%d is %.2fx the cost at R=%d\n",
                        growing ? "employees growing with R" : "fixed employees", cost.rbegin()->first,
                        cost.rbegin()->second / cost.begin()->second, cost.begin()->first);
        }
    }

    std::printf(
        "\nThe same rows with statement texts new to the connection (real use), against the compiled floor\n"
        "above and against the compiled floor of a row new to its connection (\"new row\"), and through the\n"
        "tool's path (the application's check: the working recorded and the response's JSON made; of it,\n"
        "the response)\n");
    std::printf("%-28s %11s %11s %11s %8s %11s %9s %11s\n", "database rows", "new texts", "/ compiled",
                "new row", "/ it", "tool path", "/ module", "response");
    for (const auto& [label, f] : measured) {
        std::printf("%-28s %8.1f us %10.2fx %8.1f us %7.2fx %8.1f us %8.2fx %8.1f us\n", label.c_str(),
                    f.newTextsUs, f.newTextsUs / f.compiledFloorUs, f.newRowFloorUs,
                    f.newTextsUs / f.newRowFloorUs, f.toolUs, f.toolUs / f.newTextsUs, f.responseUs);
    }

    // --- PostgreSQL -----------------------------------------------------------
    {
        const char* env = std::getenv("AXE_BENCH_PG");
        std::optional<PgServer> server;
        std::string uri = env != nullptr ? env : "";
        if (uri.empty() && !pgServerDir.empty()) {
            server.emplace(pgServerDir);
            uri = server->uri();
        }
        if (uri.empty()) {
            std::printf(
                "PostgreSQL not measured: set AXE_BENCH_PG to a postgresql:// URI, or give --pg-server DIR "
                "(a throwaway server in DIR, e.g. /tmp/axe-pg)\n");
        } else {
            const int r = sizes.back();
            const std::string payroll = pgPayrollUri(uri, kFixedEmployees, r);
            pgPayroll(payroll, kFixedEmployees, r);
            const Figures f = measurePg(payroll, kFixedEmployees, r, samples);
            std::printf("%-20s %8d %8.1f us %7.1f us %6.2f %7.1f us %6.2f %8.0f %6.1f %5.0f%%\n",
                        "postgres E=2000", r, f.validationUs, f.floorUs, f.validationUs / f.floorUs,
                        f.compiledFloorUs, f.validationUs / f.compiledFloorUs, 1e6 / f.validationUs,
                        f.statements, 100.0 * f.passed / samples);
            std::printf("  PostgreSQL: %.1f round trips a validation, BEGIN to COMMIT\n", f.roundTrips);

            // The import: rows into a payroll of 10,000 made anew for each
            // run, in a schema of its own dropped at the end.
            const int rows = std::min(importRows, kPgImportRows);
            const std::string pgWork = cacheDir() + "/pg-run";
            fs::remove_all(pgWork);
            fs::create_directories(pgWork);
            const std::string pgCsv = pgWork + "/rows.csv";
            writeImportFile(pgCsv, rows);
            const std::string target = uri + (uri.find('?') == std::string::npos ? "?" : "&") +
                                       "options=-csearch_path%3D" + kPgImportSchema;
            auto dropTarget = [&] {
                axe::pg::Db::open(uri, axe::pg::Wait(10'000))
                    .exec(std::string("DROP SCHEMA IF EXISTS ") + kPgImportSchema + " CASCADE");
            };
            auto pgImport = [&](std::vector<std::string> args) {
                dropTarget();
                pgPayroll(target, kFixedEmployees, 10'000);
                args.insert(args.begin(), {AXE_TOOL_PATH, "import", "--db", target, pgCsv});
                return runProcess(args, pgWork + "/import.out");
            };
            const Run many = pgImport({});
            const Run one = pgImport({"--jobs", "1"});
            dropTarget();
            fs::remove_all(pgWork);
            std::printf(
                "  PostgreSQL: axe import of %d rows into a payroll of 10000: %.2f s, %.0f rows/s, exit %d "
                "(default --jobs); --jobs 1: %.2f s, %.0f rows/s (%.2fx)\n",
                rows, many.seconds, rows / many.seconds, many.status, one.seconds, rows / one.seconds,
                one.seconds / many.seconds);
        }
    }

    // --- import ---------------------------------------------------------------
    const std::string work = cacheDir() + "/run";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string base = database(kFixedEmployees, 100'000);
    const std::string db = work + "/import.db";
    copyDatabase(base, db);
    const std::string csv = work + "/rows.csv";
    writeImportFile(csv, importRows);
    std::printf("\naxe import of %d rows into a database holding 100000 (E=%d)\n", importRows,
                kFixedEmployees);
    const Run imp = runProcess({AXE_TOOL_PATH, "import", "--db", db, csv}, work + "/import.out");
    std::printf("  %.1f s, %.0f rows/s, peak memory %.1f MB, exit %d\n", imp.seconds,
                importRows / imp.seconds, static_cast<double>(imp.peakKb) / 1024.0, imp.status);

    // --- one check as a whole process ---------------------------------------
    std::vector<double> check, floorProcess;
    for (int i = 0; i < 21; ++i) {
        check.push_back(runProcess({AXE_TOOL_PATH, "check", "--db", base, "--employee", employeeCode(i),
                                    "--auxilio", "01", "--start", "2026-06-15", "--amount", "300"})
                            .seconds);
        floorProcess.push_back(runProcess({"sqlite3", base, "SELECT 1"}).seconds);
    }
    std::printf(
        "\naxe check of one row as a process: %.2f ms (median of 21); sqlite3 DB \"SELECT 1\": %.2f ms\n",
        medianOf(check) * 1e3, medianOf(floorProcess) * 1e3);
    fs::remove_all(work);
    return 0;
}
