// axe serve --db DB [--listen HOST:PORT] [--token-file FILE] [--threads N]:
// the API and the clerks' page over HTTP, until SIGINT or SIGTERM.
#include <pwd.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/use_cases.h"
#include "app/shown.h"
#include "cli/tool.h"
#include "serve/gate.h"
#include "serve/serve.h"

namespace axe::tool {

using app::shownValue;

namespace {

// An empty tokenFile, tokenRoles or timeZone means the option was not given. runServe then asks
// for no token, gives the token's identity all three roles, or looks up the machine's zone.
struct ServeOptions {
    std::string db;
    std::string listen = "127.0.0.1:8080";
    std::string tokenFile;
    std::vector<std::string> tokenRoles;
    std::string timeZone;
    int threads = 8;
    std::vector<std::string> allowHosts;
    size_t connections = 0;  // 0: as many as workers
};

// Changes A to Z only and does not depend on the locale, so bytes of other scripts pass through as
// they are.
std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return s;
}

struct Address {
    std::string host;  // as bound: no brackets around an IPv6 address
    int port = 0;
    bool ipv6 = false;
};

Address parseListen(const std::string& text) {
    const std::string shown = "--listen \"" + shownValue(text) + "\"";
    // The last colon separates the port, since an IPv6 address has colons of its own. "[::1]:8080"
    // splits at index 5 into "[::1]" and "8080", and the brackets then come off and set ipv6.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw usage(shown + ": give HOST:PORT");
    Address a;
    a.host = text.substr(0, colon);
    if (a.host.front() == '[' && a.host.back() == ']') {
        a.host = a.host.substr(1, a.host.size() - 2);
        a.ipv6 = true;
    }
    const std::string port = text.substr(colon + 1);
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
    // from_chars stops at the first character that is no digit, so "8080x" is caught by the end
    // pointer. It does accept a minus sign, hence the test for negative ports. Port 0 is allowed
    // and means any free one.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || a.port < 0 ||
        a.port > 65535) {
        throw usage(shown + ": the port is not a number from 0 to 65535");
    }
    return a;
}

// Only an address of this machine's loopback may go without a token.
bool loopback(const Address& a) {
    // Names are not looked up: any name but this one counts as not loopback, even if it would
    // resolve to 127.0.0.1.
    if (a.host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, a.host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, a.host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The token is the file's first line; its text never reaches a message.
std::string readToken(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw usage("cannot read --token-file " + shownValue(file, std::string::npos) + ": " +
                                      std::strerror(errno));
    }
    std::string token;
    std::getline(in, token);
    // Drops the carriage return of a file with Windows line ends and blanks at the end of the
    // line, which would otherwise be part of the token. Blanks at its start are kept.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) {
        token.pop_back();
    }
    struct stat st {};
    // Any permission bit for group or others brings the note: mode 0640 does, 0600 does not. It is
    // a note only, and the service still starts.
    if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        std::cerr << "axe serve: note: --token-file " << shownValue(file, std::string::npos)
                  << " can be read by other users\n";
    }
    constexpr size_t kShortest = 16;
    // Measured after trimming, so trailing blanks do not count towards the length. An empty file
    // ends here too.
    if (token.size() < kShortest) {
        throw usage("--token-file " + shownValue(file, std::string::npos) +
                                      ": the token on its first line is shorter than " +
                                      std::to_string(kShortest) + " characters");
    }
    return token;
}

std::string milliseconds(std::chrono::steady_clock::duration d) {
    std::ostringstream s;
    // The classic locale keeps the decimal point and leaves out digit grouping, whatever the
    // global locale is: 12345.6 ms is printed just so.
    s.imbue(std::locale::classic());
    s.setf(std::ios::fixed);
    s.precision(1);
    s << std::chrono::duration<double, std::milli>(d).count();
    return s.str();
}

// An IANA zone name the system has (a file under /usr/share/zoneinfo); no
// path of its own: a name is letters, digits, '/', '_', '-' and '+'.
bool knownTimeZone(const std::string& name) {
    // The name is joined to a directory path below, so it must not lead out of that directory.
    if (name.empty() || name.size() > 64 || name.front() == '/' || name.find("..") != std::string::npos) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    struct stat st {};
    // Only a regular file is a zone: "America/Bogota" passes where "America", a directory, does
    // not. stat follows symbolic links, so a zone that is a link to another is accepted.
    return ::stat(("/usr/share/zoneinfo/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The machine's zone as a name: TZ when it names one, else /etc/timezone;
// "" when neither does (the page then uses the browser's).
std::string machineTimeZone() {
    // A TZ that is set decides alone. If it names no known zone the result is "", and
    // /etc/timezone is not read.
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string name = tz;
        // POSIX lets TZ begin with a colon, as in ":America/Bogota".
        if (!name.empty() && name.front() == ':') name.erase(0, 1);
        return knownTimeZone(name) ? name : std::string();
    }
    std::ifstream in("/etc/timezone");
    std::string name;
    std::getline(in, name);
    return knownTimeZone(name) ? name : std::string();
}

// Checks the options and the database first, so bad usage is reported before anything listens.
// Then it blocks the stop signals, binds, prints the address and stays in serve until the server
// stops. The objects the threads use by reference live in this frame, so serve and the join must
// both be over before it returns.
int runServe(const ServeOptions& opt) {
    const Address address = parseListen(opt.listen);
    const bool local = loopback(address);
    // A payroll with users asks every request for a login or a token.
    if (!local && opt.tokenFile.empty() && !app::hasUsers(*openPayroll(opt.db, store::Access::ReadOnly))) {
        throw usage("--listen " + shownValue(opt.listen) +
                                      " is not a loopback address: give --token-file FILE so that every API "
                                      "request must carry the token, or add users (axe user add)");
    }
    if (opt.threads < 1 || opt.threads > 256) throw usage("--threads must be from 1 to 256");
    // 0 is let through because it stands for "not given".
    if (opt.connections > 1024) throw usage("--db-connections must be from 1 to 1024");

    ServiceConfig config;
    config.db = opt.db;
    config.wait = app::writerWait();
    // One for each worker unless told otherwise: a worker holds one at most.
    config.connections = opt.connections != 0 ? opt.connections : static_cast<size_t>(opt.threads);
    if (!opt.tokenFile.empty()) config.token = readToken(opt.tokenFile);
    config.tokenRoles = opt.tokenRoles.empty() ? app::parseRoles({"clerk", "approver", "admin"})
                                               : app::parseRoles(opt.tokenRoles);
    // Roles belong to the token's identity, so without a token there is nobody to have them.
    if (!opt.tokenRoles.empty() && opt.tokenFile.empty()) throw usage("--token-role needs --token-file");
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) config.osUser = pw->pw_name;
    // A process may run under a user id without a passwd entry, as in some containers. It is then
    // named by number, for example "uid 1000".
    if (config.osUser.empty()) config.osUser = "uid " + std::to_string(::geteuid());
    config.timeZone = opt.timeZone.empty() ? machineTimeZone() : opt.timeZone;
    // Only a zone from the command line needs this check: machineTimeZone returns a name it has
    // checked, or "".
    if (!opt.timeZone.empty() && !knownTimeZone(opt.timeZone)) {
        throw usage("--time-zone " + shownValue(opt.timeZone) + ": no such time zone (e.g. America/Bogota)");
    }
    // A database that cannot be opened is refused now, not on every request.
    app::checkReadable(*openPayroll(opt.db, store::Access::ReadOnly));

    // The signals are taken by one thread of their own; every other thread
    // (the server's included) is started with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the mask of the thread that starts it, so this must come before any
    // thread is started. sigwait relies on it too: an unblocked SIGTERM would end the process by
    // its default action.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    config.allowedHosts = {"localhost"};
    in6_addr any{};
    if (inet_pton(AF_INET, address.host.c_str(), &any) != 1 && inet_pton(AF_INET6, address.host.c_str(), &any) != 1)
        config.allowedHosts.push_back(lowerAscii(address.host));
    for (const std::string& host : opt.allowHosts) config.allowedHosts.push_back(lowerAscii(host));

    GateLimits limits;
    limits.workers = static_cast<size_t>(opt.threads);
    GatedServer server(limits);
    // httplib itself answers a larger body with 413.
    server.set_payload_max_length(kImportLimit);
    if (address.ipv6) server.set_address_family(AF_INET6);
    // Method, path, status and time from the request's first byte only:
    // never a body, a query or a header.
    std::mutex logMutex;
    server.set_logger([&logMutex](const httplib::Request& req, const httplib::Response& res) {
        const GatedRequest* gated = gatedRequest();
        // The logger runs on the worker that answers, inside process_request, so the thread's
        // request is normally set. Without one the time shown is about 0.0 ms.
        const auto since = gated != nullptr ? gated->firstByte : std::chrono::steady_clock::now();
        const std::string line = req.method + " " + shownValue(req.path, 200) + " " +
                                 std::to_string(res.status) + " " +
                                 milliseconds(std::chrono::steady_clock::now() - since) + " ms\n";
        // The line is put together before the lock is taken, so workers wait for each other only
        // while it is written, and lines do not mix.
        const std::lock_guard<std::mutex> lock(logMutex);
        std::cerr << line << std::flush;
    });
    addRoutes(server, config);

    int port = address.port;
    // For port 0 the system picks the port, and bind_to_any_port returns it, so the address
    // printed below is one that clients can use. A negative value stands for failure in both
    // branches.
    if (port == 0) {
        port = server.bind_to_any_port(address.host);
    } else if (!server.bind_to_port(address.host, port)) {
        port = -1;
    }
    if (port < 0) {
        throw usage("cannot listen on " + shownValue(opt.listen) + ": " + std::strerror(errno));
    }
    const std::string shownHost = address.ipv6 ? "[" + address.host + "]" : address.host;
    // The database is not named: a connection URI may hold a password.
    std::cout << "axe serve: listening on http://" << shownHost << ":" << port << "/"
              << (config.token ? " (token required)" : "") << "; Ctrl-C stops" << std::endl;

    std::atomic<bool> stopping{false};
    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Set before the stop: serve may return at once, and the main thread would otherwise send
        // a needless signal to this one.
        stopping = true;
        server.stop();
    });
    // Returns once stopped, after the requests in flight have been answered.
    const bool clean = server.serve();
    // When serve returns without a signal, the thread still sits in sigwait and the join would
    // wait forever. The SIGTERM is blocked there, so sigwait takes it and the process lives on.
    if (!stopping) pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    if (!clean && !stopping) {
        throw app::Error(app::Error::Kind::Internal, "server-stopped", "the server stopped on its own");
    }
    std::cout << "axe serve: stopped" << std::endl;
    return kExitPass;
}

}  // namespace

void addServeCommand(CLI::App& app, int& status) {
    // The options are filled in and the callback runs when the command line is parsed, after this
    // function has returned. The callback's copy of the shared pointer keeps them alive until
    // then, and status must live as long in the caller.
    auto opt = std::make_shared<ServeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "serve",
        "Serve the JSON API (check, add, approve, params, import, audit) and the clerks' page over HTTP "
        "until "
        "SIGINT or SIGTERM.\nA --listen address that is not loopback needs --token-file; with a token every "
        "/api request must send Authorization: Bearer <token>.\nExit: 0 stopped, 2 bad usage or the address "
        "cannot be had, 3 database");
    cmd->add_option("--db", opt->db, "payroll database made by axe init")->required();
    // The default in the help text is read from the field as it stands here, so changing it in
    // ServeOptions is enough.
    cmd->add_option("--listen", opt->listen, "HOST:PORT to listen on (port 0: any free one)")
        ->capture_default_str();
    cmd->add_option("--token-file", opt->tokenFile,
                    "file whose first line is the API token (16 characters or more)");
    cmd->add_option("--time-zone", opt->timeZone,
                    "the payroll's time zone the page shows dates and times in (e.g. America/Bogota; default: "
                    "the machine's, TZ or /etc/timezone)");
    cmd->add_option("--token-role", opt->tokenRoles,
                    "a role the token's service identity has (repeatable; clerk, approver, admin; default: all)");
    cmd->add_option("--threads", opt->threads,
                    "worker threads answering requests (idle and half-sent connections wait in the gate, not on a worker)")
        ->capture_default_str();
    // The range applies to a value the user gives, so the field's own 0 remains as the mark for
    // one connection per worker.
    cmd->add_option("--db-connections", opt->connections,
                    "database connections the workers share, kept across requests (default: one per worker; "
                    "an import takes 3 more while it runs)")
        ->check(CLI::Range(size_t{1}, size_t{1024}));
    cmd->add_option("--allow-host", opt->allowHosts,
                    "a name clients may reach the service by (the Host they send), besides localhost, the "
                    "--listen name and IP addresses; repeat for more");
    cmd->callback([opt, &status] { status = runServe(*opt); });
}

}  // namespace axe::tool
