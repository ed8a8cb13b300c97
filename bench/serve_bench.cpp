// A check through the service against the same check in process: the
// median of 200 sequential POST /api/check on one keep-alive connection,
// and of 200 calls of the application's checkAsAdd (what the service
// runs) on one kept store, on the demo payroll; and the floor of the
// transport, 200 GET /app.css (an embedded file: no database, no JSON) on
// the same connection.
//
//   axe_serve_bench [LOCATION]   # a SQLite file to build the demo at
//                                # (default: a temporary one), or a
//                                # PostgreSQL URI whose schema is replaced
//                                # by the demo
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/demo.h"
#include "app/json.h"
#include "app/use_cases.h"
#include "serve_process.h"

extern char** environ;

namespace {

constexpr int kRuns = 200;
constexpr int kWarmUp = 5;

class QuietDemo final : public axe::app::DemoSink {
public:
    void seeded(int, size_t) override {}
    void step(const axe::app::DemoStep&) override {}
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double medianMicros(F&& call) {
    for (int i = 0; i < kWarmUp; ++i) call();
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("axe-serve-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string db = argc > 1 ? argv[1] : (dir / "demo.db").string();

    QuietDemo quiet;
    const axe::app::DemoSummary demo = axe::app::buildDemo(db, quiet);
    const std::string body = R"({"axe": {"EMPLEADO": "1005", "AUXILIO": "03", "F_INI": ")" +
                             std::to_string(demo.year) + R"(-07-01", "CUOTA": 120000}})";

    // In process: one store, kept, as each worker of the service keeps one.
    const axe::app::OpenedPayroll payroll = axe::app::openPayroll(db, axe::store::Access::ReadOnly);
    const double inProcess = medianMicros([&] {
        const axe::app::Request r = axe::app::parseRequest(axe::app::parseJson(body));
        const std::string answer = axe::app::checkResponseText(axe::app::checkAsAdd(*payroll.store, r));
        if (answer.empty()) std::abort();
    });

    // Through the service, on one keep-alive connection.
    double service = 0, transport = 0;
    {
        const ServeProcess serve(db, {});
        httplib::Client client("127.0.0.1", serve.port());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as a browser does: no delayed ACK between headers and body
        service = medianMicros([&] {
            const auto res = client.Post("/api/check", body, "application/json");
            if (!res || res->status != 200) std::abort();
        });
        transport = medianMicros([&] {
            const auto res = client.Get("/app.css");
            if (!res || res->status != 200) std::abort();
        });
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("median of %d sequential checks on the demo payroll\n", kRuns);
    std::printf("  in process (axe_app checkAsAdd, kept store):   %8.1f us\n", inProcess);
    std::printf("  POST /api/check, one keep-alive connection:    %8.1f us\n", service);
    std::printf("  GET /app.css, the same connection (no database): %8.1f us\n", transport);
    std::printf("  ratio: %.2f; less the transport's floor: %.2f\n", service / inProcess,
                (service - transport) / inProcess);
    return 0;
}
