// The routes of `axe serve`: each API call parses and checks its input
// the way the matching command does, opens its own connection to the
// payroll, and answers with the command's JSON. Bad input is a 400 with
// {"error": "…"}, a database that fails a 503; nothing here answers 500
// but a fault of the tool itself.
#include <httplib.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "digest.h"
#include "host/common.h"
#include "request.h"
#include "rows.h"
#include "serve.h"
#include "shown.h"
#include "support/calendar.h"
#include "support/latin1.h"
#include "tool.h"

namespace axe::tool {

namespace {

using ojson = nlohmann::ordered_json;

// An answer of the API: its status and JSON body.
struct Reply {
    int status = 200;
    ojson body;
};

// The answer that ends a call early, e.g. a 404 naming the unknown number.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& message, ojson extra = ojson::object())
        : std::runtime_error(message), status_(status), extra_(std::move(extra)) {}
    int status() const { return status_; }
    const ojson& extra() const { return extra_; }

private:
    int status_;
    ojson extra_;
};

ojson errorBody(const std::string& message) { return ojson{{"error", message}}; }

// What a state-changing call must declare its body to be: a cross-site
// form can send only form encodings and text/plain, never these.
enum class Body { None, Json, Csv };

std::string mediaType(const httplib::Request& req) {
    std::string type = req.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return type;
}

// Same length and contents, in a time that does not tell where they
// differ: both sides are compared as digests.
bool sameSecret(const std::string& given, const std::string& expected) {
    const std::string a = sha256Hex(given), b = sha256Hex(expected);
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    }
    return diff == 0 && a.size() == b.size();
}

bool authorized(const httplib::Request& req, const ServiceConfig& config) {
    if (!config.token) return true;
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) return false;
    return sameSecret(header.substr(kScheme.size()), *config.token);
}

nlohmann::json jsonBody(const httplib::Request& req) { return parseJson(req.body); }

// A code as a clerk types it (UTF-8), as the module's Latin-1.
std::string latin1Param(const std::string& name, const std::string& utf8) {
    const auto text = utf8ToLatin1Strict(utf8);
    if (!text) throw Failure(kExitUsage, name + " \"" + shownValue(utf8) + "\" has no Latin-1 form");
    return *text;
}

std::string requiredParam(const httplib::Request& req, const std::string& name) {
    const std::string value = req.get_param_value(name.c_str());
    if (value.empty()) throw Failure(kExitUsage, name + " is required");
    return value;
}

// The row of an `add` request: the check request's own fields, read
// as `axe add` reads its flags.
ProposedRow proposedRowOf(const nlohmann::json& j) {
    parseRequest(j);  // the keys and their types, as `check` takes them
    for (const auto& item : j.items()) {
        if (item.key() != "axe") {
            throw Failure(kExitUsage, "bad request: " + item.key() + ": not taken when storing a row");
        }
    }
    const nlohmann::json& axe = j["axe"];
    const std::vector<std::string> taken = {"EMPLEADO", "AUXILIO",   "F_INI",
                                            "CUOTA",    "N_AUXILIO", "ESTADOAXE"};
    for (const auto& item : axe.items()) {
        if (std::find(taken.begin(), taken.end(), item.key()) == taken.end()) {
            throw Failure(kExitUsage, "bad request: axe." + item.key() +
                                          ": not taken when storing a row (EMPLEADO, AUXILIO, F_INI, CUOTA, "
                                          "N_AUXILIO, ESTADOAXE)");
        }
    }
    auto text = [&](const char* key) -> std::string {
        const auto it = axe.find(key);
        if (it == axe.end()) return "";
        if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
        return it->get<std::string>();
    };
    // The installment as the shortest plain decimal that reads back as it;
    // a sign is refused as on the command line.
    const double cuota = axe["CUOTA"].get<double>();
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cuota, std::chars_format::fixed);
    const std::string amount = ec == std::errc() ? std::string(buf, end) : "";
    return parseProposedRow(text("EMPLEADO"), text("AUXILIO"), text("F_INI"), amount, text("N_AUXILIO"),
                            text("ESTADOAXE"));
}

ojson storedRowJson(const store::StoredRow& r) {
    return {{"N_AUXILIO", r.number},
            {"AUXILIO", latin1ToUtf8(r.auxilio)},
            {"F_INI", r.start == 0 ? std::string() : isoDate(r.start)},
            {"CUOTA", r.installment},
            {"ESTADOAXE", latin1ToUtf8(r.state)}};
}

// An import's report lines, kept for the answer.
class JsonReport final : public ImportReport {
public:
    void begin() override {}
    void line(size_t line, const char* verdict, int64_t number, const std::string& messages) override {
        lines_.push_back({{"line", line},
                          {"verdict", verdict},
                          {"number", number != 0 ? ojson(number) : ojson(nullptr)},
                          {"messages", messages}});
    }
    void commit() override {}
    ojson take() { return std::move(lines_); }

private:
    ojson lines_ = ojson::array();
};

ojson tallyJson(const ImportTally& t) {
    return {{"rows", t.rows},
            {"stored", t.stored},
            {"stored_cut_down", t.cutDown},
            {"rejected", t.rejected},
            {"bad", t.bad},
            {"conflicts", t.conflicts},
            {"already_stored", t.already},
            {"done_before", t.doneBefore},
            {"resumed_after", t.resumedAfter},
            {"not_done", t.notDone},
            {"stopped_at", t.stoppedAt},
            {"bad_lines", t.badLines},
            {"already_imported", t.alreadyImported}};
}

class Api {
public:
    explicit Api(const ServiceConfig& config) : config_(config) {}

    std::unique_ptr<PayrollStore> open(store::Access access) const {
        return store::openPayrollStore(config_.db, access, config_.wait);
    }

    Reply check(const httplib::Request& req) const {
        const Request request = parseRequest(jsonBody(req));
        const auto payroll = open(store::Access::ReadOnly);
        return {200, checkRequest(*payroll, request).response};
    }

    Reply addRow(const httplib::Request& req) const {
        const ProposedRow row = proposedRowOf(jsonBody(req));
        const auto payroll = open(store::Access::ReadWrite);
        const Outcome o = tool::addRow(*payroll, row, Response::Build);
        if (const auto taken = takenNumberLine(o, row)) {
            throw HttpError(409, *taken, {{"verdict", verdictCode(o.verdict)}});
        }
        if (o.verdict == Verdict::NotValidated) throw notValidated(o.errors);
        return {o.number != 0 ? 201 : 200, addResponse(o)};
    }

    Reply rows(const httplib::Request& req) const {
        const std::string employeeText = requiredParam(req, "employee");
        const std::string employee = latin1Param("employee", employeeText);
        const std::string auxilio = latin1Param("auxilio", req.get_param_value("auxilio"));
        const auto payroll = open(store::Access::ReadOnly);
        const auto snapshot = payroll->snapshot();
        if (!snapshot->hasEmployee(employee)) {
            throw HttpError(404, "no employee \"" + shownValue(employeeText) + "\" in the payroll (EMP)");
        }
        ojson rows = ojson::array();
        for (const store::StoredRow& r : snapshot->rowsOf(employee)) {
            if (auxilio.empty() || r.auxilio == auxilio) rows.push_back(storedRowJson(r));
        }
        return {200, {{"employee", employeeText}, {"rows", rows}}};
    }

    Reply approve(const httplib::Request& req) const {
        const nlohmann::json j = jsonBody(req);
        if (!j.is_object() || !j.contains("numbers") || !j["numbers"].is_array() || j["numbers"].empty()) {
            throw Failure(kExitUsage, "bad request: numbers: must be a list of entry numbers (N_AUXILIO)");
        }
        for (const auto& item : j.items()) {
            if (item.key() != "numbers")
                throw Failure(kExitUsage, "bad request: " + item.key() + ": unknown key");
        }
        std::vector<int64_t> numbers;
        for (const auto& n : j["numbers"]) {
            if (n.is_number_integer()) {
                // Its own digits: one past the largest 64-bit number must not wrap.
                numbers.push_back(entryNumber(n.dump()));
            } else if (n.is_string()) {
                numbers.push_back(entryNumber(n.get<std::string>()));
            } else {
                throw Failure(kExitUsage, "bad request: numbers: " + n.dump() + " is not an entry number");
            }
        }
        const auto payroll = open(store::Access::ReadWrite);
        const std::vector<int64_t> unknown = approveRows(*payroll, numbers);
        if (!unknown.empty()) throw HttpError(404, unknownNumbersLine(unknown), {{"unknown", unknown}});
        return {200, {{"approved", numbers}}};
    }

    Reply employees(const httplib::Request& req) const {
        constexpr size_t kMostShown = 50;
        const auto payroll = open(store::Access::ReadOnly);
        ojson list = ojson::array();
        for (const store::EmployeeEntry& e :
             payroll->snapshot()->findEmployees(req.get_param_value("q"), kMostShown)) {
            list.push_back({{"code", e.code}, {"name", e.name}});
        }
        return {200, {{"employees", list}}};
    }

    Reply auxilios(const httplib::Request&) const {
        const auto payroll = open(store::Access::ReadOnly);
        ojson list = ojson::array();
        for (const store::AuxilioTypeEntry& t : payroll->snapshot()->auxilioTypes()) {
            list.push_back({{"code", t.code}, {"name", t.name}, {"concept", t.conceptCode}});
        }
        return {200, {{"auxilios", list}}};
    }

    Reply params(const httplib::Request& req) const {
        const std::string conceptCode = req.matches[1];
        checkConcept(conceptCode);
        const auto payroll = open(store::Access::ReadOnly);
        const ConceptParams p = conceptParams(*payroll, conceptCode);
        ojson list = ojson::array();
        for (const ParamDef* d : kCatalogue) {
            const auto v = p.stored.find(std::string(d->name));
            list.push_back({{"name", d->name},
                            {"meaning", d->meaning},
                            {"value", v != p.stored.end() ? ojson(v->second) : ojson(nullptr)}});
        }
        ojson types = ojson::array();
        for (const store::AuxilioType& t : p.types) types.push_back({{"code", t.code}, {"name", t.name}});
        return {200, {{"concept", conceptCode}, {"params", list}, {"auxilios", types}}};
    }

    Reply setParam(const httplib::Request& req) const {
        const std::string conceptCode = req.matches[1];
        checkConcept(conceptCode);
        const ParamDef& def = paramArg(req.matches[2]);
        const nlohmann::json j = jsonBody(req);
        if (!j.is_object() || !j.contains("value") || !j["value"].is_string() || j.size() != 1) {
            throw Failure(kExitUsage, "bad request: the body must be {\"value\": \"…\"}");
        }
        const std::string value = j["value"].get<std::string>();
        const auto payroll = open(store::Access::ReadWrite);
        const ParamChange change = setConceptParam(*payroll, conceptCode, def, value);
        return {200,
                {{"concept", conceptCode},
                 {"name", def.name},
                 {"value", value},
                 {"before", change.before ? ojson(*change.before) : ojson(nullptr)},
                 {"no_auxilio_type", change.noType}}};
    }

    Reply import(const httplib::Request& req) const {
        std::string name = req.has_param("name") ? req.get_param_value("name") : "upload.csv";
        // The name is kept with the file's mark: UTF-8 or nothing.
        try {
            (void)ojson(name).dump();
        } catch (const nlohmann::json::type_error&) {
            throw Failure(kExitUsage, "name: not UTF-8");
        }
        JsonReport report;
        std::ostringstream out, err;  // the summary and the notes are in the answer, not in the log
        const ImportConsole console{out, err, false, false};
        ImportTally tally;
        int status = kExitPass;
        try {
            // Rows checked ahead by as many workers as `axe import` takes.
            status = importCsv([&] { return open(store::Access::ReadWrite); }, config_.db, 0, req.body, name,
                               report, console, tally);
        } catch (const Failure& e) {
            // A file that cannot be imported at all is bad input; a run that
            // stopped part-way tells what it did.
            if (e.status() == kExitUsage) throw;
            throw HttpError(503, e.what(),
                            {{"file", name}, {"summary", tallyJson(tally)}, {"lines", report.take()}});
        }
        return {
            200,
            {{"file", name}, {"status", status}, {"summary", tallyJson(tally)}, {"lines", report.take()}}};
    }

    Reply audit(const httplib::Request& req) const {
        const bool byEmployee = req.has_param("employee"), byNumber = req.has_param("number");
        if (byEmployee == byNumber) throw Failure(kExitUsage, "give employee=E or number=N");
        std::string employee;
        int64_t number = 0;
        if (byEmployee) employee = latin1Param("employee", requiredParam(req, "employee"));
        if (byNumber) number = entryNumber(req.get_param_value("number"));
        const auto payroll = open(store::Access::ReadOnly);
        ojson records = ojson::array();
        for (const store::AuditRecord& r : payroll->snapshot()->auditRecords(employee, number)) {
            records.push_back(auditRecordJson(r));
        }
        return {200, {{"records", records}}};
    }

    Reply health(const httplib::Request&) const {
        open(store::Access::ReadOnly)->snapshot();
        return {200, {{"status", "ok"}}};
    }

private:
    const ServiceConfig& config_;
};

int storeStatus(const store::StoreError& e) {
    return e.kind() == store::StoreError::Kind::Constraint ? 409 : 503;
}

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    // Texts echoed from the request (a query value, a CSV line) may be no
    // valid UTF-8: such bytes go out as U+FFFD rather than failing the answer.
    res.set_content(reply.body.dump(-1, ' ', false, ojson::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// The answer to one call, whatever it threw.
Reply guarded(const std::function<Reply()>& call) {
    try {
        return call();
    } catch (const HttpError& e) {
        ojson body = errorBody(e.what());
        body.update(e.extra());
        return {e.status(), body};
    } catch (const Failure& e) {
        if (e.status() == kExitUsage || e.status() == kExitRejected) return {400, errorBody(e.what())};
        if (e.status() == kExitDatabase) return {503, errorBody(e.what())};
        return {500, errorBody(std::string("internal error: ") + e.what())};
    } catch (const store::StoreError& e) {
        return {storeStatus(e), errorBody(e.what())};
    } catch (const DatabaseFailure& e) {
        return {503, errorBody(std::string("database error: ") + e.what())};
    } catch (const nlohmann::json::exception& e) {
        // A value of the wrong type that the checks let through.
        return {400, errorBody(std::string("bad request: ") + e.what())};
    } catch (const std::exception& e) {
        return {500, errorBody(std::string("internal error: ") + e.what())};
    }
}

}  // namespace

void addRoutes(httplib::Server& server, const ServiceConfig& config) {
    auto api = std::make_shared<Api>(config);
    using Member = Reply (Api::*)(const httplib::Request&) const;
    auto route = [&](const char* method, const char* pattern, Body body, Member member) {
        const size_t limit = body == Body::Csv ? kImportLimit : kBodyLimit;
        httplib::Server::Handler handler = [api, &config, body, limit, member](const httplib::Request& req,
                                                                               httplib::Response& res) {
            send(
                res, guarded([&]() -> Reply {
                    if (!authorized(req, config)) {
                        res.set_header("WWW-Authenticate", "Bearer");
                        return {401, errorBody("missing or wrong token: send Authorization: Bearer <token>")};
                    }
                    if (body != Body::None) {
                        const char* wanted = body == Body::Csv ? "text/csv" : "application/json";
                        if (mediaType(req) != wanted) {
                            return {415, errorBody(std::string("the body must be sent as Content-Type: ") +
                                                   wanted)};
                        }
                    }
                    if (req.body.size() > limit) {
                        return {413,
                                errorBody("the body is larger than " + std::to_string(limit >> 20) + " MiB")};
                    }
                    return ((*api).*member)(req);
                }));
        };
        const std::string m = method;
        if (m == "GET") server.Get(pattern, handler);
        if (m == "POST") server.Post(pattern, handler);
        if (m == "PUT") server.Put(pattern, handler);
    };
    route("POST", "/api/check", Body::Json, &Api::check);
    route("POST", "/api/rows/approve", Body::Json, &Api::approve);
    route("POST", "/api/rows", Body::Json, &Api::addRow);
    route("GET", "/api/rows", Body::None, &Api::rows);
    route("GET", "/api/employees", Body::None, &Api::employees);
    route("GET", "/api/auxilios", Body::None, &Api::auxilios);
    route("GET", R"(/api/params/([^/]+))", Body::None, &Api::params);
    route("PUT", R"(/api/params/([^/]+)/([^/]+))", Body::Json, &Api::setParam);
    route("POST", "/api/import", Body::Csv, &Api::import);
    route("GET", "/api/audit", Body::None, &Api::audit);

    // Health needs no token: it tells only whether the database opens.
    server.Get("/healthz", [api](const httplib::Request& req, httplib::Response& res) {
        send(res, guarded([&] { return api->health(req); }));
    });

    server.Get(R"(/|/[a-z]+\.(html|css|js))", [](const httplib::Request& req, httplib::Response& res) {
        const WebAsset* asset = webAsset(req.path);
        if (asset == nullptr) {
            res.status = 404;
            return;
        }
        // Everything comes from this server: no script, style or request
        // may go to another host, and no other site may frame the page.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                       "img-src 'self' data:; form-action 'self'; base-uri 'none'; frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(asset->bytes), std::string(asset->contentType));
    });

    // Every other error (no route, a body past the server's limit) as JSON.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            const std::string message = res.status == 404   ? "no such resource"
                                        : res.status == 413 ? "the body is larger than the limit"
                                        : res.status == 405 ? "method not allowed"
                                                            : "bad request";
            send(res, {res.status, errorBody(message)});
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send(res, {500, errorBody("internal error")});
    });
}

}  // namespace axe::tool
