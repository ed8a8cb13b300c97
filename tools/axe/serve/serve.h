// axe serve: the JSON API and the clerks' page over HTTP. The routes answer
// through the same use cases as the commands (app/use_cases.h), each
// worker thread on connections of its own to the payroll database, kept
// across requests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/payroll_store.h"

namespace httplib {
class Server;
}

namespace axe::tool {

// Connections an import over the API checks rows ahead on.
inline constexpr unsigned kImportJobs = 2;

// Body limits: a request of the API and an import's CSV file.
inline constexpr size_t kBodyLimit = size_t{1} << 20;
inline constexpr size_t kImportLimit = size_t{64} << 20;

struct ServiceConfig {
    std::string db;                    // location as openPayrollStore takes it
    store::Wait wait{0};               // how long a unit waits for another connection's lock
    std::optional<std::string> token;  // every /api request must carry it; nullopt: none asked
    // Names a request's Host may give besides an IP address (lower case):
    // a page on any other name (DNS rebinding) reaches nothing.
    std::vector<std::string> allowedHosts;
    // Connections to the database the workers share (an import takes its
    // own on top, 1 + kImportJobs).
    size_t connections = 8;
    // The roles of the service identity the token gives (every role when
    // none was given), and who the service acts as on a payroll with no
    // users (the OS user running it).
    unsigned tokenRoles = 0;
    std::string osUser;
    // The payroll's time zone (an IANA name) the page shows dates and times
    // in; "" the browser's.
    std::string timeZone;
};

// Puts the API routes, the page and the error answers on the server.
void addRoutes(httplib::Server& server, const ServiceConfig& config);

// One embedded file of the page, by its path ("/", "/app.js"); nullptr
// when there is none.
struct WebAsset {
    std::string_view path;
    std::string_view contentType;
    std::string_view bytes;
};
const WebAsset* webAsset(std::string_view path);

}  // namespace axe::tool
