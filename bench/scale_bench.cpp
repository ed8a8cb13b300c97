// Several `axe serve` processes over one PostgreSQL database, under the
// load of a payroll office: 70 % checks, 25 % adds, 5 % approvals of rows
// just stored, over 2,000 employees of whom 10 are hot (a tenth of the
// requests), every clerk on a keep-alive connection to one process.
//
//   axe_scale_bench [--seconds S] [--clients C]
//
// It starts throwaway servers of its own (scripts/pg_server.sh) and prints,
// for each run: the processes and their workers, requests per second, p50
// and p99 of checks and adds, the 503s, and the database server's CPU per
// request (its processes' user and system time). The runs:
//   - scale-out: 1, 2 and 4 processes of one worker each;
//   - latency: 4 processes of 8 workers, 64 clients;
//   - the budget: 8 processes of 12 workers against max_connections = 100;
//   - the floor: the database server's CPU per check through the service,
//     against the same check run in process on one kept connection;
//   - health: the connections the service holds before and after 200
//     GET /healthz.
// After each run the payroll is checked: no employee over the cap, and
// every 201 answered stored once with its audit record.
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/request.h"
#include "app/use_cases.h"
#include "pg_server.h"
#include "serve_process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kEmployees = 2000;
constexpr int kHot = 10;
constexpr double kCap = 1000000;  // a year's ceiling for type 01

// --- the database ------------------------------------------------------------------

std::vector<std::vector<std::string>> sql(const std::string& uri, const std::string& text) {
    PGconn* c = PQconnectdb(uri.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        const std::string why = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect: " + why);
    }
    PQsetNoticeProcessor(
        c, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(c, text.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
        const std::string why = PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("SQL failed: " + why);
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
        rows.push_back(std::move(row));
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

std::string schemaUri(const std::string& base, const std::string& schema) {
    return base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 127;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A new payroll in its own schema: 2,000 employees hired in 2020, type 01
// of concept C1 under a ceiling of 1,000,000.00 a year.
std::string freshPayroll(const std::string& base, const std::string& schema) {
    sql(base, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    const std::string uri = schemaUri(base, schema);
    if (run({AXE_TOOL_PATH, "init", uri}) != 0) throw std::runtime_error("axe init failed");
    sql(uri,
        "INSERT INTO EMP SELECT 'E' || i, DATE '2020-01-01', 'QUIN', 'EMPL', 'Empleado ' || i "
        "FROM generate_series(1, " +
            std::to_string(kEmployees) +
            ") i;"
            "INSERT INTO AXT VALUES('01','C1','Auxilio educativo');"
            "INSERT INTO VSY VALUES(1300000, 1500000, 1400000);"
            "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000000'),"
            "('C1','AXE:TipoCuota','A')");
    return uri;
}

// The database server's CPU so far, in seconds: the postmaster with the
// backends it has reaped, and those still running.
double serverCpu(const PgServer& server) {
    std::ifstream pidFile(server.dir() + "/data/postmaster.pid");
    long postmaster = 0;
    pidFile >> postmaster;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0, skip = 0;
        double utime = 0, stime = 0, cutime = 0, cstime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i) rest >> skip;
        rest >> utime >> stime >> cutime >> cstime;
        const long pid = std::stol(name);
        if (pid == postmaster) total += (utime + stime + cutime + cstime) / tick;
        if (ppid == postmaster) total += (utime + stime) / tick;
    }
    return total;
}

// --- the services ------------------------------------------------------------------

// --- the load ----------------------------------------------------------------------

struct Mix {
    double check = 0.70, add = 0.25;  // the rest approvals
};

struct Tally {
    std::vector<double> checkMs, addMs, approveMs;
    int stored = 0, failed503 = 0, otherErrors = 0, requests = 0;
    std::vector<int64_t> storedNumbers;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int thisYear() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

Tally drive(const std::vector<std::unique_ptr<ServeProcess>>& services, int clients, double seconds, Mix mix) {
    std::mutex mutex;
    Tally all;
    std::vector<int64_t> recent;  // stored, for approvals
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const std::string year = std::to_string(thisYear());
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c * 7919 + 17));
            std::uniform_real_distribution<double> unit(0, 1);
            httplib::Client client("127.0.0.1", services[static_cast<size_t>(c) % services.size()]->port());
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);  // as a browser: the body does not wait for the headers' ACK
            client.set_read_timeout(60);
            Tally mine;
            while (Clock::now() < end) {
                const double what = unit(random);
                const int employee = unit(random) < 0.1 ? 1 + static_cast<int>(random() % kHot)
                                                        : 1 + static_cast<int>(random() % kEmployees);
                const int month = 1 + static_cast<int>(random() % 12), day = 1 + static_cast<int>(random() % 28);
                char date[16];
                std::snprintf(date, sizeof date, "%s-%02d-%02d", year.c_str(), month, day);
                const json row = {{"axe",
                                   {{"EMPLEADO", "E" + std::to_string(employee)},
                                    {"AUXILIO", "01"},
                                    {"F_INI", date},
                                    {"CUOTA", 10000 + static_cast<int>(random() % 50000)}}}};
                std::string path = "/api/check", body = row.dump();
                std::vector<double>* times = &mine.checkMs;
                if (what >= mix.check && what < mix.check + mix.add) {
                    path = "/api/rows";
                    // The clients draw the same rows: stored again on purpose,
                    // as the load this measures always did.
                    json add = row;
                    add["duplicate_ok"] = true;
                    body = add.dump();
                    times = &mine.addMs;
                } else if (what >= mix.check + mix.add) {
                    int64_t number = 0;
                    {
                        const std::lock_guard<std::mutex> lock(mutex);
                        if (!recent.empty()) number = recent[random() % recent.size()];
                    }
                    if (number == 0) continue;
                    path = "/api/rows/approve";
                    body = json{{"numbers", {number}}}.dump();
                    times = &mine.approveMs;
                }
                const auto t0 = Clock::now();
                const httplib::Result r = client.Post(path.c_str(), body, "application/json");
                times->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                ++mine.requests;
                if (!r) {
                    ++mine.otherErrors;
                    continue;
                }
                if (r->status == 503) ++mine.failed503;
                if (r->status >= 400 && r->status != 503) ++mine.otherErrors;
                if (r->status == 201) {
                    ++mine.stored;
                    const int64_t n = json::parse(r->body)["stored"].get<int64_t>();
                    mine.storedNumbers.push_back(n);
                    const std::lock_guard<std::mutex> lock(mutex);
                    recent.push_back(n);
                    if (recent.size() > 256) recent.erase(recent.begin());
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            for (std::vector<double> Tally::*v : {&Tally::checkMs, &Tally::addMs, &Tally::approveMs})
                (all.*v).insert((all.*v).end(), (mine.*v).begin(), (mine.*v).end());
            all.stored += mine.stored;
            all.failed503 += mine.failed503;
            all.otherErrors += mine.otherErrors;
            all.requests += mine.requests;
            all.storedNumbers.insert(all.storedNumbers.end(), mine.storedNumbers.begin(), mine.storedNumbers.end());
        });
    }
    for (auto& t : threads) t.join();
    return all;
}

// No employee over the cap; every 201 stored once, with its audit record.
std::string verify(const std::string& uri, const Tally& t) {
    const auto over = sql(uri, "SELECT count(*) FROM (SELECT EMPLEADO FROM AXE GROUP BY 1 HAVING SUM(CUOTA) > " +
                                   std::to_string(kCap) + " + 0.001) o");
    const auto stored = sql(uri, "SELECT count(*), count(DISTINCT N_AUXILIO) FROM AXE");
    const auto unaudited = sql(uri,
                               "SELECT count(*) FROM AXE a WHERE NOT EXISTS (SELECT 1 FROM AXE_AUDITORIA d WHERE "
                               "d.N_AUXILIO = a.N_AUXILIO AND d.VEREDICTO IN ('stored', 'stored-cut-down'))");
    std::vector<int64_t> numbers = t.storedNumbers;
    std::sort(numbers.begin(), numbers.end());
    const bool distinct = std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
    std::string problems;
    if (over[0][0] != "0") problems += " employees over the cap: " + over[0][0] + ";";
    if (stored[0][0] != std::to_string(t.stored) || !distinct)
        problems += " rows stored " + stored[0][0] + " for " + std::to_string(t.stored) + " answered 201;";
    if (unaudited[0][0] != "0") problems += " rows without their audit: " + unaudited[0][0] + ";";
    return problems.empty() ? "correct" : "WRONG:" + problems;
}

struct Figures {
    double perSecond = 0, cpuMsPerRequest = 0;
    Tally tally;
    std::string verdict;
};

// A run on a fresh payroll: half a second of warm-up (connections opened,
// statements prepared), then the timed load; every row of both verified.
Figures measure(const PgServer& server, const std::string& schema, int processes, int threads, int clients,
                double seconds, Mix mix = {}) {
    const std::string uri = freshPayroll(server.uri(), schema);
    std::vector<std::unique_ptr<ServeProcess>> services;
    for (int i = 0; i < processes; ++i) services.push_back(std::make_unique<ServeProcess>(uri, std::vector<std::string>{"--threads", std::to_string(threads)}));
    Tally warm = drive(services, clients, 0.5, mix);
    const double cpu0 = serverCpu(server);
    Figures f;
    const auto t0 = Clock::now();
    f.tally = drive(services, clients, seconds, mix);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuMsPerRequest = (serverCpu(server) - cpu0) * 1000 / std::max(1, f.tally.requests);
    f.perSecond = f.tally.requests / wall;
    services.clear();
    warm.stored += f.tally.stored;
    warm.storedNumbers.insert(warm.storedNumbers.end(), f.tally.storedNumbers.begin(), f.tally.storedNumbers.end());
    f.verdict = verify(uri, warm);
    return f;
}

void print(const char* what, int processes, int threads, int clients, const Figures& f) {
    std::printf(
        "%-10s %d x %2d workers, %3d clients: %7.0f req/s  check p50 %6.1f p99 %6.1f ms  add p50 %6.1f p99 %6.1f "
        "ms  approve p50 %6.1f ms  503s %d  errors %d  server CPU %.2f ms/req  %s\n",
        what, processes, threads, clients, f.perSecond, percentile(f.tally.checkMs, 0.5),
        percentile(f.tally.checkMs, 0.99), percentile(f.tally.addMs, 0.5), percentile(f.tally.addMs, 0.99),
        percentile(f.tally.approveMs, 0.5), f.tally.failed503, f.tally.otherErrors, f.cpuMsPerRequest,
        f.verdict.c_str());
    std::fflush(stdout);
}

// The database server's CPU per check made in process on one kept
// connection: the statements of the same checks, without the service.
double floorCpuMs(const PgServer& server, const std::string& uri, int checks) {
    using namespace axe::app;
    OpenedPayroll opened = openPayroll(uri, axe::store::Access::ReadOnly);
    std::mt19937 random(5);
    const std::string year = std::to_string(thisYear());
    const auto once = [&] {
        const int employee = 1 + static_cast<int>(random() % kEmployees);
        const json row = {{"axe",
                           {{"EMPLEADO", "E" + std::to_string(employee)},
                            {"AUXILIO", "01"},
                            {"F_INI", year + "-06-01"},
                            {"CUOTA", 20000}}}};
        (void)checkAsAdd(*opened.store, parseRequest(row));
    };
    for (int i = 0; i < 50; ++i) once();
    const double cpu0 = serverCpu(server);
    for (int i = 0; i < checks; ++i) once();
    return (serverCpu(server) - cpu0) * 1000 / checks;
}

int backends(const std::string& base) {
    return std::stoi(sql(base, "SELECT count(*) FROM pg_stat_activity WHERE application_name LIKE 'axe (pid %'")[0][0]);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    int clients = 16;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else if (a == "--clients" && i + 1 < argc) {
            clients = std::stoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: axe_scale_bench [--seconds S] [--clients C]\n");
            return 2;
        }
    }
    try {
        const auto folder = std::filesystem::temp_directory_path() / ("axe-scale-pg-" + std::to_string(getpid()));
        PgServer server(folder.string());
        std::printf("machine: %u cores; database server: PostgreSQL on a Unix socket, same machine\n",
                    std::thread::hardware_concurrency());

        // Scale-out with one worker a process.
        double one = 0;
        for (const int n : {1, 2, 4}) {
            const Figures f = measure(server, "scale", n, 1, clients, seconds);
            if (n == 1) one = f.perSecond;
            print("scale-out", n, 1, clients, f);
            if (n > 1) std::printf("           %d processes: %.2fx the throughput of 1\n", n, f.perSecond / one);
        }

        // Latency at 64 clients, and adds beside checks under approvals.
        print("latency", 4, 8, 64, measure(server, "latency", 4, 8, 64, seconds));

        // The server's CPU per check through the service against the floor.
        const Figures checks = measure(server, "checks", 1, 8, clients, seconds, Mix{1.0, 0.0});
        print("checks", 1, 8, clients, checks);
        const double floor = floorCpuMs(server, schemaUri(server.uri(), "checks"), 2000);
        std::printf("floor      server CPU %.2f ms a check on one kept connection; the service's %.2f ms is %.2fx\n",
                    floor, checks.cpuMsPerRequest, checks.cpuMsPerRequest / std::max(floor, 1e-9));

        // Health opens no connection once the workers hold theirs.
        {
            const std::string uri = freshPayroll(server.uri(), "health");
            ServeProcess service(uri, {"--threads", "8"});
            httplib::Client client("127.0.0.1", service.port());
            for (int i = 0; i < 20; ++i) client.Get("/healthz");
            const int before = backends(server.uri());
            for (int i = 0; i < 200; ++i) client.Get("/healthz");
            std::printf("health     connections held before and after 200 GET /healthz: %d, %d\n", before,
                        backends(server.uri()));
        }

        // The budget: 8 processes of 12 workers against max_connections = 100.
        {
            const auto small = folder.string() + "-100";
            setenv("AXE_PG_MAX_CONNECTIONS", "100", 1);
            PgServer hundred(small);
            unsetenv("AXE_PG_MAX_CONNECTIONS");
            print("budget", 8, 12, 96, measure(hundred, "budget", 8, 12, 96, seconds));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "axe_scale_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
