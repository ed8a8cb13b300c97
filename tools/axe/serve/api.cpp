// The routes of `axe serve`: each API call parses and checks its input
// the way the matching command does, runs the same use case on the worker
// thread's own connection to the payroll (kept across requests), and
// answers with the command's JSON. An error is {"error": "…", "code":
// "…"} with the HTTP status of its kind: bad input 400, not found 404, a
// conflict 409, a database that is busy or fails 503; nothing here
// answers 500 but a fault of the tool itself.
#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/digest.h"
#include "app/json.h"
#include "support/calendar.h"
#include "app/shown.h"
#include "app/use_cases.h"
#include "app/version.h"
#include "host/common.h"
#include "serve/gate.h"
#include "serve/serve.h"
#include "support/latin1.h"

namespace axe::tool {

using namespace app;

namespace {

// An export's bytes, their type and the file name offered.
struct Export {
    std::string bytes, type, file;
};

// An answer of the API: its status and JSON body.
struct Reply {
    Reply(int s, ojson b, std::string l = {}) : status(s), body(std::move(b)), location(std::move(l)) {}
    // A body already written as its JSON text (app/json_text.h).
    static Reply text(int s, std::string json, std::string l = {}) {
        Reply r(s, nullptr, std::move(l));
        r.written = std::move(json);
        return r;
    }
    int status = 200;
    ojson body;
    std::string written;  // when not empty, the body as sent (body is then unused)
    std::string location;  // of a resource made, for a 201
    std::string cookie;    // a Set-Cookie to send
};

// The HTTP status of an error's kind.
int httpStatus(Error::Kind kind) {
    switch (kind) {
        case Error::Kind::BadInput:
            return 400;
        case Error::Kind::NotFound:
            return 404;
        case Error::Kind::Conflict:
            return 409;
        case Error::Kind::Unauthorized:
            return 401;
        case Error::Kind::Forbidden:
            return 403;
        case Error::Kind::Busy:
        case Error::Kind::Database:
            return 503;
        case Error::Kind::Internal:
            break;
    }
    return 500;
}

// An error with more to say in its answer (the verdict of a taken number,
// the unknown numbers, what a stopped import did).
class DetailedError : public Error {
public:
    DetailedError(const Error& error, ojson extra) : Error(error), extra_(std::move(extra)) {}
    const ojson& extra() const { return extra_; }

private:
    ojson extra_;
};

// The answers the service makes itself, with codes of their own.
ojson errorBody(const char* code, const std::string& message) { return ojson{{"error", message}, {"code", code}}; }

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


// The bearer token of a request; "" none.
std::string bearerOf(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size() || header.compare(0, kScheme.size(), kScheme) != 0) return {};
    return header.substr(kScheme.size());
}

constexpr const char* kSessionCookie = "axe_sesion";

// The value of the session cookie; "" none.
std::string sessionCookieOf(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = std::string(kSessionCookie) + "=";
    for (size_t at = 0; at < cookies.size();) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        const size_t end = std::min(cookies.find(';', at), cookies.size());
        if (cookies.compare(at, key.size(), key) == 0) return cookies.substr(at + key.size(), end - at - key.size());
        at = end;
    }
    return {};
}

// Who the request being answered on this thread acts as, found before its
// body was read; and the session's CSRF token when it came with a cookie.
struct Caller {
    Actor actor;
    bool session = false;
    std::string csrf;  // of the session
};
thread_local Caller caller;

nlohmann::json jsonBody(const httplib::Request& req) { return parseJson(req.body); }

// The Host a request gives: an IP address, or a name the service was told
// it is reached by. A request without one (HTTP/1.0) comes from no browser.
bool hostAllowed(const httplib::Request& req, const ServiceConfig& config) {
    if (!req.has_header("Host")) return true;
    std::string name = req.get_header_value("Host");
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos) return false;
        name = name.substr(1, close - 1);
        in6_addr v6{};
        return inet_pton(AF_INET6, name.c_str(), &v6) == 1;
    }
    name = name.substr(0, name.find(':'));
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    if (!name.empty() && name.back() == '.') name.pop_back();
    return std::find(config.allowedHosts.begin(), config.allowedHosts.end(), name) != config.allowedHosts.end();
}

// A code as a clerk types it (UTF-8), as the module's Latin-1.
std::string latin1Param(const std::string& name, const std::string& utf8) {
    const auto text = utf8ToLatin1Strict(utf8);
    if (!text) {
        throw Error(Error::Kind::BadInput, "field-not-latin1", name + " \"" + shownValue(utf8) + "\" has no Latin-1 form");
    }
    return *text;
}

std::string requiredParam(const httplib::Request& req, const std::string& name) {
    const std::string value = req.get_param_value(name.c_str());
    if (value.empty()) throw Error(Error::Kind::BadInput, "field-missing", name + " is required");
    return value;
}

// A page of a list: at most `limit` entries (?limit=, 1 to 1000) after the
// entry whose key is `after` (?after=, the "next" of the page before).
struct Page {
    size_t limit;
    std::optional<std::string> after;
};
constexpr size_t kAll = static_cast<size_t>(-1);

Page pageOf(const httplib::Request& req, size_t defaultLimit) {
    Page page{defaultLimit, std::nullopt};
    if (req.has_param("limit")) {
        const std::string text = req.get_param_value("limit");
        size_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 1000) {
            throw Error(Error::Kind::BadInput, "request-field", "limit: a whole number from 1 to 1000");
        }
        page.limit = n;
    }
    if (req.has_param("after")) page.after = req.get_param_value("after");
    return page;
}

// A cursor of numbers (entry numbers, audit ids).
void checkNumberCursor(const Page& page) {
    if (!page.after) return;
    int64_t n = 0;
    const std::string& t = *page.after;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
        throw Error(Error::Kind::BadInput, "request-field", "after: the \"next\" of the page before");
    }
}

// The row of an `add` request: the check request's own fields, read
// as `axe add` reads its flags.
ProposedRow proposedRowOf(const nlohmann::json& j) {
    parseRequest(j);  // the keys and their types, as `check` takes them
    for (const auto& item : j.items()) {
        if (item.key() != "axe") {
            throw Error(Error::Kind::BadInput, "request-field",
                        "bad request: " + item.key() + ": not taken when storing a row");
        }
    }
    const nlohmann::json& axe = j["axe"];
    const std::vector<std::string> taken = {"EMPLEADO", "AUXILIO",   "F_INI",
                                            "CUOTA",    "N_AUXILIO", "ESTADOAXE"};
    for (const auto& item : axe.items()) {
        if (std::find(taken.begin(), taken.end(), item.key()) == taken.end()) {
            throw Error(Error::Kind::BadInput, "request-field",
                        "bad request: axe." + item.key() +
                            ": not taken when storing a row (EMPLEADO, AUXILIO, F_INI, CUOTA, N_AUXILIO, ESTADOAXE)");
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

// An import's report lines, kept for the answer.
class JsonReport final : public ImportSink {
public:
    void begin() override {}
    void line(size_t line, const char* verdict, int64_t number, const std::string& messages,
              const std::string& reason) override {
        lines_.push_back(importLineJson(line, verdict, number, messages, reason));
    }
    void commit() override {}
    ojson take() { return std::move(lines_); }

private:
    ojson lines_ = ojson::array();
};

// The payroll connections of one service process, shared by its workers:
// at most `size` open at once (the budget against the server's
// max_connections), each opened once with its schema checked and its
// statements kept prepared. A request takes one on its first use and gives
// it back when answered; one that is unfit (lost, left in a transaction)
// or that a failure of the database ended is closed, and a new one opened
// in its place.
class StorePool {
public:
    explicit StorePool(const ServiceConfig& config) : config_(config) {}

    std::unique_ptr<PayrollStore> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool free = freed_.wait_for(lock, config_.wait, [&] { return !idle_.empty() || open_ < size(); });
        if (!free) {
            throw Error(Error::Kind::Busy, "db-connections",
                        "every database connection of the service stayed in use for longer than the wait");
        }
        while (!idle_.empty()) {
            std::unique_ptr<PayrollStore> store = std::move(idle_.back());
            idle_.pop_back();
            if (store->usable()) return store;
            --open_;
        }
        ++open_;
        lock.unlock();
        try {
            return storeCall(
                [&] { return store::openPayrollStore(config_.db, store::Access::ReadWrite, config_.wait); });
        } catch (...) {
            giveBack(nullptr);
            throw;
        }
    }

    // nullptr: the store was closed (or never opened).
    void giveBack(std::unique_ptr<PayrollStore> store) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (store) {
                idle_.push_back(std::move(store));
            } else {
                --open_;
            }
        }
        freed_.notify_one();
    }

private:
    size_t size() const { return config_.connections; }

    const ServiceConfig& config_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<PayrollStore>> idle_;
    size_t open_ = 0;
};

// The store the request being answered on this thread took, if any, and
// whether the database failed under it.
struct Leased {
    std::unique_ptr<PayrollStore> store;
    bool failed = false;
};
thread_local Leased leased;

class Api {
public:
    explicit Api(const ServiceConfig& config) : config_(config), pool_(config) {}

    // The request's store: taken from the pool on first use, given back
    // when the request is answered (endRequest).
    PayrollStore& open(store::Access) const {
        if (!leased.store) leased.store = pool_.take();
        return *leased.store;
    }

    // After a failure of the database the request's connection is closed:
    // a connection that failed may stay broken.
    static void dropStores() { leased.failed = true; }

    void endRequest() const {
        std::unique_ptr<PayrollStore> store = std::move(leased.store);
        const bool failed = leased.failed;
        leased = Leased{};
        if (store) pool_.giveBack(failed ? nullptr : std::move(store));
    }

    Reply check(const httplib::Request& req) const {
        const Request request = parseRequest(jsonBody(req));
        // As the page's Grabar would answer it: a check that passes stores.
        return Reply::text(200, checkResponseText(checkAsAdd(open(store::Access::ReadOnly), request)));
    }

    Reply addRow(const httplib::Request& req) const {
        nlohmann::json body = jsonBody(req);
        // {"duplicate_ok": true} beside "axe": stored even when it repeats a stored row.
        bool duplicateOk = false;
        if (body.is_object() && body.contains("duplicate_ok")) {
            if (!body["duplicate_ok"].is_boolean()) {
                throw Error(Error::Kind::BadInput, "request-field", "bad request: duplicate_ok: true or false");
            }
            duplicateOk = body["duplicate_ok"].get<bool>();
            body.erase("duplicate_ok");
        }
        ProposedRow row = proposedRowOf(body);
        row.duplicateOk = duplicateOk;
        checkNewRow(caller.actor, row);
        row.enteredBy = caller.actor.name;
        row.action = "add";
        const Outcome o = app::addRow(open(store::Access::ReadWrite), row);
        if (const auto taken = takenNumber(o, row)) {
            ojson extra = {{"verdict", verdictCode(o.verdict)}};
            if (o.verdict == Verdict::Duplicate) extra["duplicate_of"] = o.duplicateOf;
            throw DetailedError(*taken, extra);
        }
        if (o.verdict == Verdict::NotValidated) throw notValidated(o.journal.errors);
        if (o.number == 0) return Reply::text(200, addResponseText(o));
        return Reply::text(201, addResponseText(o), "/api/rows/" + std::to_string(o.number));
    }

    Reply rows(const httplib::Request& req) const {
        const std::string employeeText = requiredParam(req, "employee");
        const std::string employee = latin1Param("employee", employeeText);
        const std::string auxilio = latin1Param("auxilio", req.get_param_value("auxilio"));
        const Page page = pageOf(req, kAll);
        checkNumberCursor(page);
        ojson rows = ojson::array();
        ojson next = nullptr;
        for (const store::StoredRow& r : employeeRows(open(store::Access::ReadOnly), employee, auxilio)) {
            if (page.after && r.number <= std::stoll(*page.after)) continue;
            if (rows.size() == page.limit) {
                next = std::to_string(rows.back()["N_AUXILIO"].get<int64_t>());
                break;
            }
            rows.push_back(storedRowJson(r));
        }
        return {200, {{"employee", employeeText}, {"rows", rows}, {"next", next}}};
    }

    Reply row(const httplib::Request& req) const {
        const int64_t number = entryNumber(req.matches[1]);
        const std::optional<EmployeeRow> found = storedRow(open(store::Access::ReadOnly), number);
        if (!found) {
            throw Error(Error::Kind::NotFound, "unknown-number", "no stored row with N_AUXILIO " + std::to_string(number));
        }
        ojson body = storedRowJson(found->row);
        body["EMPLEADO"] = latin1ToUtf8(found->employee);
        return {200, body};
    }

    // The numbers of a decision's body {"numbers": [...]} (and a "reason"
    // when `reason` is given).
    static std::vector<int64_t> numbersOf(const nlohmann::json& j, std::string* reason = nullptr) {
        const auto bad = [](const std::string& message) {
            return Error(Error::Kind::BadInput, "request-field", message);
        };
        if (!j.is_object() || !j.contains("numbers") || !j["numbers"].is_array() || j["numbers"].empty()) {
            throw bad("bad request: numbers: must be a list of entry numbers (N_AUXILIO)");
        }
        for (const auto& item : j.items()) {
            if (item.key() == "reason" && reason != nullptr) {
                if (!item.value().is_string()) throw bad("bad request: reason: a text");
                *reason = item.value().get<std::string>();
                continue;
            }
            if (item.key() != "numbers") throw bad("bad request: " + item.key() + ": unknown key");
        }
        std::vector<int64_t> numbers;
        for (const auto& n : j["numbers"]) {
            if (n.is_number_integer()) {
                // Its own digits: one past the largest 64-bit number must not wrap.
                numbers.push_back(entryNumber(n.dump()));
            } else if (n.is_string()) {
                numbers.push_back(entryNumber(n.get<std::string>()));
            } else {
                throw bad("bad request: numbers: " + n.dump() + " is not an entry number");
            }
        }
        return numbers;
    }

    template <class F>
    static void withUnknown(F&& f) {
        try {
            f();
        } catch (const UnknownNumbers& e) {
            throw DetailedError(e, {{"unknown", e.numbers()}});
        }
    }

    Reply approve(const httplib::Request& req) const {
        const std::vector<int64_t> numbers = numbersOf(jsonBody(req));
        withUnknown([&] { approveRows(open(store::Access::ReadWrite), caller.actor, numbers); });
        return {200, {{"approved", numbers}}};
    }

    Reply reject(const httplib::Request& req) const {
        std::string reason;
        const std::vector<int64_t> numbers = numbersOf(jsonBody(req), &reason);
        withUnknown([&] { rejectRows(open(store::Access::ReadWrite), caller.actor, numbers, reason); });
        return {200, {{"rejected", numbers}}};
    }

    Reply voidRows(const httplib::Request& req) const {
        std::string reason;
        const std::vector<int64_t> numbers = numbersOf(jsonBody(req), &reason);
        withUnknown([&] { app::voidRows(open(store::Access::ReadWrite), caller.actor, numbers, reason); });
        return {200, {{"voided", numbers}}};
    }

    // The rows waiting for approval that the caller may approve: entered
    // by someone else, oldest first.
    Reply pending(const httplib::Request&) const {
        PayrollStore& payroll = open(store::Access::ReadOnly);
        store::RowFilter f;
        f.state = "Pendiente";
        const std::vector<store::ListedRow> listed = listedRows(payroll, f);
        std::vector<int64_t> numbers;
        for (const auto& l : listed) numbers.push_back(l.row.number);
        const std::map<int64_t, store::RowFacts> facts = rowFacts(payroll, numbers);
        ojson rows = ojson::array();
        for (const auto& l : listed) {
            const auto fact = facts.find(l.row.number);
            const std::string by = fact == facts.end() ? std::string() : fact->second.enteredBy;
            if (!caller.actor.open && !by.empty() && by == caller.actor.name) continue;
            ojson row = storedRowJson(l.row);
            row["EMPLEADO"] = latin1ToUtf8(l.employee);
            row["entered_by"] = by.empty() ? ojson(nullptr) : ojson(by);
            rows.push_back(row);
        }
        return {200, {{"rows", rows}, {"may_approve", caller.actor.has(Role::Approver)}}};
    }

    // Who is logged in, with the rights the page shows tabs for.
    Reply me(const httplib::Request&) const {
        const Actor& a = caller.actor;
        ojson body = {{"user", a.name}, {"display", a.display}, {"roles", roleList(a)}, {"open", a.open},
                      {"session", caller.session},
                      {"time_zone", config_.timeZone.empty() ? ojson(nullptr) : ojson(config_.timeZone)}};
        // A page reloaded gets the token it must send with its changes again.
        if (caller.session) body["csrf"] = caller.csrf;
        return {200, body};
    }

    // What a row of the employee and type may still be on the date.
    Reply room(const httplib::Request& req) const {
        const std::string employee = latin1Param("employee", requiredParam(req, "employee"));
        const std::string auxilio = latin1Param("auxilio", requiredParam(req, "auxilio"));
        const std::string startText = requiredParam(req, "start");
        const auto start = parseIsoDate(startText);
        if (!start) throw Error(Error::Kind::BadInput, "date-format", "start: not a date YYYY-MM-DD");
        return {200, roomJson(roomFor(open(store::Access::ReadOnly), employee, auxilio, *start))};
    }

    Reply employees(const httplib::Request& req) const {
        constexpr size_t kMostShown = 50, kMostRead = 100000;
        const Page page = pageOf(req, kMostShown);
        ojson list = ojson::array();
        ojson next = nullptr;
        for (const store::EmployeeEntry& e :
             findEmployees(open(store::Access::ReadOnly), req.get_param_value("q"), kMostRead)) {
            if (page.after && e.code <= *page.after) continue;
            if (list.size() == page.limit) {
                next = list.back()["code"];
                break;
            }
            list.push_back({{"code", e.code}, {"name", e.name}});
        }
        return {200, {{"employees", list}, {"next", next}}};
    }

    Reply auxilios(const httplib::Request&) const {
        ojson list = ojson::array();
        for (const store::AuxilioTypeEntry& t : auxilioTypes(open(store::Access::ReadOnly))) {
            list.push_back({{"code", t.code}, {"name", t.name}, {"concept", t.conceptCode}});
        }
        return {200, {{"auxilios", list}}};
    }

    Reply params(const httplib::Request& req) const {
        const std::string conceptCode = req.matches[1];
        checkConcept(conceptCode);
        return {200, conceptParamsJson(conceptCode, conceptParams(open(store::Access::ReadOnly), conceptCode))};
    }

    Reply setParam(const httplib::Request& req) const {
        const std::string conceptCode = req.matches[1];
        checkConcept(conceptCode);
        const ParamDef& def = paramArg(req.matches[2]);
        const nlohmann::json j = jsonBody(req);
        const auto badBody = [] {
            throw Error(Error::Kind::BadInput, "request-field",
                        "bad request: the body must be {\"value\": \"…\"} with \"from\": \"YYYY-MM-DD\" and "
                        "\"raw\": true if wanted");
        };
        if (!j.is_object() || !j.contains("value") || !j["value"].is_string()) badBody();
        for (const auto& [key, v] : j.items()) {
            if (key == "from" ? !v.is_string() : key == "raw" ? !v.is_boolean() : key != "value") badBody();
        }
        const int32_t from = j.contains("from") ? dayArg(j["from"].get<std::string>(), "from") : 0;
        const bool raw = j.contains("raw") && j["raw"].get<bool>();
        const std::string value = j["value"].get<std::string>();
        const ParamChange change =
            setConceptParam(open(store::Access::ReadWrite), caller.actor, conceptCode, def, value, from, raw);
        return {200, paramChangeJson(conceptCode, def, value, change)};
    }

    static std::string tableParam(const httplib::Request& req) {
        const std::string table = requiredParam(req, "table");
        if (table != "CPT" && table != "VSY" && table != "MNDC" && table != "HSL")
            throw Error(Error::Kind::BadInput, "request-field", "table: one of CPT, VSY, MNDC, HSL");
        return table;
    }

    Reply history(const httplib::Request& req) const {
        const std::string table = tableParam(req);
        std::string name = req.get_param_value("name");
        if (table == "CPT") {
            checkConcept(requiredParam(req, "key"));
            if (!name.empty()) name = std::string(paramArg(name).name);
        }
        return {200, historyJson(table, valueHistory(open(store::Access::ReadOnly), table, req.get_param_value("key"),
                                                     name))};
    }

    // A new minimum, rate or salary: {"table", "key", "name", "amount", "from"}.
    Reply setValue(const httplib::Request& req) const {
        const nlohmann::json j = jsonBody(req);
        const auto text = [&](const char* key) -> std::string {
            if (!j.contains(key)) return {};
            if (!j[key].is_string()) throw Error(Error::Kind::BadInput, "request-field", std::string(key) + ": not a text");
            return j[key].get<std::string>();
        };
        if (!j.is_object() || !j.contains("amount") || !j["amount"].is_number())
            throw Error(Error::Kind::BadInput, "request-field", "bad request: the body needs \"amount\": a number");
        const std::string table = text("table");
        if (table != "VSY" && table != "MNDC" && table != "HSL")
            throw Error(Error::Kind::BadInput, "request-field", "table: one of VSY, MNDC, HSL");
        const std::string key = text("key"), name = text("name"), fromText = text("from");
        if (table == "VSY" && name != "SALMIN_LEGAL" && name != "SALMIN_EMPRESA" && name != "SALMIN_CONVENCIONAL")
            throw Error(Error::Kind::BadInput, "request-field", "name: SALMIN_LEGAL, SALMIN_EMPRESA or SALMIN_CONVENCIONAL");
        const int32_t from = fromText.empty() ? 0 : dayArg(fromText, "from");
        const ValueChange change = setDatedValue(open(store::Access::ReadWrite), caller.actor, table, key,
                                                 table == "HSL" ? std::string() : name, j["amount"].get<double>(), from);
        return {200, valueChangeJson(table, key, name, change)};
    }

    // {"employee", "concept", "year", "state", "number", "as_stored", "versions": [...]}
    Reply replay(const httplib::Request& req) const {
        const nlohmann::json j = jsonBody(req);
        if (!j.is_object()) throw Error(Error::Kind::BadInput, "request-field", "bad request: the body must be an object");
        ReplayFilter filter;
        for (const auto& [key, v] : j.items()) {
            const bool text = key == "employee" || key == "concept" || key == "state";
            const bool whole = key == "year" || key == "number";
            if ((text && !v.is_string()) || (whole && !v.is_number_integer()) ||
                (key == "as_stored" && !v.is_boolean()) || (key == "versions" && !v.is_array()) ||
                (!text && !whole && key != "as_stored" && key != "versions")) {
                throw Error(Error::Kind::BadInput, "request-field", "bad request: field " + key);
            }
        }
        if (j.contains("employee")) filter.employee = latin1Param("employee", j["employee"].get<std::string>());
        if (j.contains("concept")) filter.conceptCode = j["concept"].get<std::string>();
        if (j.contains("year")) filter.year = j["year"].get<int>();
        if (j.contains("state") && j["state"] != "all") {
            filter.state = j["state"].get<std::string>();
            if (filter.state != "Pendiente" && filter.state != "Aprobado" && filter.state != "Rechazado")
                throw Error(Error::Kind::BadInput, "request-field", "state: Pendiente, Aprobado, Rechazado or all");
        }
        if (j.contains("number")) filter.number = j["number"].get<int64_t>();
        filter.asStored = j.value("as_stored", false);
        const std::vector<ProposedVersion> proposed =
            j.contains("versions") ? proposedVersions(j["versions"], "versions") : std::vector<ProposedVersion>{};
        return {200, replayJson(replayRows(open(store::Access::ReadWrite), caller.actor, filter, proposed))};
    }

    static CsvFormat csvFormat(const httplib::Request& req) {
        return csvFormatOf(req.get_param_value("dialect"), req.get_param_value("encoding"));
    }

    Reply import(const httplib::Request& req) const {
        std::string name = req.has_param("name") ? req.get_param_value("name") : "upload.csv";
        // The name is kept with the file's mark: UTF-8 or nothing.
        try {
            (void)ojson(name).dump();
        } catch (const nlohmann::json::type_error&) {
            throw Error(Error::Kind::BadInput, "field-not-utf8", "name: not UTF-8");
        }
        const CsvFormat format = csvFormat(req);
        JsonReport report;
        ImportTally tally;
        try {
            // Rows checked ahead by two workers, each on a connection of
            // its own, and the units on another: its units lock for a while
            // and yield to waiting writers, which a kept connection must
            // not. An import in flight so takes 1 + kImportJobs connections
            // beside the pool's.
            const Actor actor = caller.actor;
            importCsv([&] { return openNew(store::Access::ReadWrite); }, config_.db, kImportJobs, req.body, name,
                      report, tally, Importer{[actor](PayrollStore&) { return actor; }, req.get_param_value("historical") == "1",
                               req.get_param_value("duplicate_ok") == "1"},
                      format);
        } catch (const Error& e) {
            // A file that cannot be imported at all is bad input; a run that
            // stopped part-way tells what it did.
            if (e.kind() == Error::Kind::BadInput) throw;
            throw DetailedError(e, {{"file", name}, {"summary", tallyJson(tally)}, {"lines", report.take()}});
        }
        return {200,
                {{"file", name},
                 {"status", importStatusJson(tally)},
                 {"summary", tallyJson(tally)},
                 {"lines", report.take()}}};
    }

    Reply load(const httplib::Request& req) const {
        const store::MasterTable* table = store::masterTable(req.matches[1].str());
        if (table == nullptr) throw Error(Error::Kind::NotFound, "unknown-kind", "no such kind of master data");
        requireRole(caller.actor, Role::Admin, "loading master data");
        const LoadReport r = loadMaster(open(store::Access::ReadWrite), *table, req.body,
                                        req.has_param("name") ? req.get_param_value("name") : "upload.csv",
                                        csvFormat(req), req.get_param_value("skip_bad") == "1");
        if (!r.committed) {
            throw DetailedError(Error(Error::Kind::BadInput, "load-bad-lines",
                                      std::to_string(r.bad) + " bad lines; nothing stored"),
                                loadReportJson(r));
        }
        return {200, loadReportJson(r)};
    }

    // An export as the body of the answer (CSV or XLSX), not JSON.
    Export exportOf(const httplib::Request& req) const {
        const std::string kind = req.matches[1];
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "csv";
        const std::string dialect = req.has_param("dialect") ? req.get_param_value("dialect") : "plain";
        if (format != "csv" && format != "xlsx") throw Error(Error::Kind::BadInput, "request-field", "format: csv or xlsx");
        if (dialect != "plain" && dialect != "es-CO") throw Error(Error::Kind::BadInput, "request-field", "dialect: plain or es-CO");
        PayrollStore& payroll = open(store::Access::ReadOnly);
        Sheet sheet;
        if (kind == "rows") {
            store::RowFilter f;
            f.employee = latin1Param("employee", req.get_param_value("employee"));
            f.auxilio = latin1Param("auxilio", req.get_param_value("auxilio"));
            f.state = latin1Param("state", req.get_param_value("state"));
            if (req.has_param("year")) {
                const std::string y = req.get_param_value("year");
                const auto [end, ec] = std::from_chars(y.data(), y.data() + y.size(), f.year);
                if (ec != std::errc() || end != y.data() + y.size() || f.year < 1 || f.year > 9999)
                    throw Error(Error::Kind::BadInput, "request-field", "year: a year from 1 to 9999");
            }
            sheet = exportRows(payroll, f);
        } else if (kind == "audit") {
            sheet = exportAudit(payroll, latin1Param("employee", req.get_param_value("employee")));
        } else if (const store::MasterTable* table = store::masterTable(kind)) {
            sheet = exportMaster(payroll, *table);
        } else {
            throw Error(Error::Kind::NotFound, "unknown-kind", "no such kind to export");
        }
        if (format == "xlsx") {
            return {sheetXlsx(sheet), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    kind + ".xlsx"};
        }
        return {sheetCsv(sheet, dialect == "es-CO" ? CsvDialect::EsCo : CsvDialect::Plain), "text/csv; charset=utf-8",
                kind + ".csv"};
    }

    Reply audit(const httplib::Request& req) const {
        const bool byEmployee = req.has_param("employee"), byNumber = req.has_param("number");
        const bool byOther = req.has_param("user") || req.has_param("action") || req.has_param("since") ||
                             req.has_param("until");
        if (byEmployee && byNumber) throw Error(Error::Kind::BadInput, "request-field", "give employee=E or number=N");
        if (!byEmployee && !byNumber && !byOther) {
            throw Error(Error::Kind::BadInput, "request-field", "give employee=E or number=N (or user, action, since, until)");
        }
        store::AuditFilter filter;
        if (byEmployee) filter.employee = latin1Param("employee", requiredParam(req, "employee"));
        if (byNumber) filter.number = entryNumber(req.get_param_value("number"));
        filter.user = req.get_param_value("user");
        filter.action = req.get_param_value("action");
        filter.since = req.get_param_value("since");
        filter.until = req.get_param_value("until");
        const Page page = pageOf(req, kAll);
        checkNumberCursor(page);
        // One past the page, read from the cursor on: the database pages.
        if (page.after) filter.after = std::stoll(*page.after);
        if (page.limit != kAll) filter.limit = page.limit + 1;
        ojson records = ojson::array();
        ojson next = nullptr;
        for (const store::AuditRecord& r : auditRecords(open(store::Access::ReadOnly), filter)) {
            if (records.size() == page.limit) {
                next = std::to_string(records.back()["id"].get<int64_t>());
                break;
            }
            records.push_back(auditRecordJson(r));
        }
        return {200, {{"records", records}, {"next", next}}};
    }

    // Who the request acts as, before its body is read: the service's
    // token, a personal token, or a session (whose CSRF token a request
    // that changes something must carry); on a payroll with no users, and
    // without a token asked, the service's OS user with every right.
    // Throws Error (Unauthorized, Forbidden) to refuse it.
    void authenticate(const httplib::Request& req) const {
        const Error wrongToken(Error::Kind::Unauthorized, "token",
                               "missing or wrong token: send Authorization: Bearer <token>");
        const std::string bearer = bearerOf(req);
        if (config_.token && !bearer.empty() && app::sameSecret(bearer, *config_.token)) {
            caller.actor = Actor{"service", "", config_.tokenRoles, !usersKept()};
            return;
        }
        if (!bearer.empty()) {
            if (bearer.rfind("axe_", 0) != 0) throw wrongToken;
            caller.actor = tokenActor(open(store::Access::ReadOnly), bearer);
            return;
        }
        const std::string cookie = sessionCookieOf(req);
        if (!cookie.empty()) {
            const std::optional<Session> session = sessionOf(open(store::Access::ReadOnly), cookie);
            if (!session) throw Error(Error::Kind::Unauthorized, "session", "the session has ended: log in again");
            const bool changes = req.method != "GET" && req.method != "HEAD";
            if (changes && !app::sameSecret(req.get_header_value("X-CSRF-Token"), session->csrf)) {
                throw Error(Error::Kind::Forbidden, "csrf", "the request lacks the session's X-CSRF-Token");
            }
            caller = Caller{session->actor, true, session->csrf};
            return;
        }
        if (config_.token) throw wrongToken;
        if (usersKept()) throw Error(Error::Kind::Unauthorized, "login-required", "log in first, or send a personal token");
        caller.actor = Actor{config_.osUser, "", 0, true};
    }

    Reply login(const httplib::Request& req) const {
        const nlohmann::json j = jsonBody(req);
        if (!j.is_object() || !j.contains("name") || !j["name"].is_string() || !j.contains("password") ||
            !j["password"].is_string() || j.size() != 2) {
            throw Error(Error::Kind::BadInput, "request-field", "bad request: the body must be {\"name\": …, \"password\": …}");
        }
        const Session s = app::login(open(store::Access::ReadWrite), j["name"].get<std::string>(),
                                     j["password"].get<std::string>(), req.remote_addr);
        Reply reply{200,
                    {{"user", s.actor.name},
                     {"display", s.actor.display},
                     {"roles", roleList(s.actor)},
                     {"csrf", s.csrf},
                     {"expires", s.expires}}};
        const bool tls = req.get_header_value("X-Forwarded-Proto") == "https";
        reply.cookie = std::string(kSessionCookie) + "=" + s.id + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=36000" +
                       (tls ? "; Secure" : "");
        return reply;
    }

    Reply logout(const httplib::Request& req) const {
        const std::string cookie = sessionCookieOf(req);
        if (!cookie.empty()) app::logout(open(store::Access::ReadWrite), cookie);
        Reply reply{200, {{"logged_out", true}}};
        reply.cookie = std::string(kSessionCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
        return reply;
    }

    static ojson roleList(const Actor& a) {
        ojson roles = ojson::array();
        for (const Role r : {Role::Clerk, Role::Approver, Role::Admin}) {
            if (a.has(r)) roles.push_back(roleNames(static_cast<unsigned>(r)));
        }
        return roles;
    }

    Reply health(const httplib::Request&) const {
        checkReadable(open(store::Access::ReadOnly));
        return {200, {{"status", "ok"}, {"version", toolVersion()}}};
    }

private:
    // Once a payroll has users it keeps them (a user is disabled, never
    // removed): a yes is remembered; a no for a second, so that a request
    // does not pay a read of its own for it, and the first user added
    // counts from the next second on.
    bool usersKept() const {
        if (usersSeen_.load()) return true;
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        if (now < noUsersUntil_.load()) return false;
        const bool has = hasUsers(open(store::Access::ReadOnly));
        if (has) {
            usersSeen_.store(true);
        } else {
            noUsersUntil_.store(now + 1000);
        }
        return has;
    }

    std::unique_ptr<PayrollStore> openNew(store::Access access) const {
        return storeCall([&] { return store::openPayrollStore(config_.db, access, config_.wait); });
    }

    const ServiceConfig& config_;
    mutable StorePool pool_;
    mutable std::atomic<bool> usersSeen_{false};
    mutable std::atomic<int64_t> noUsersUntil_{0};
};

void send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    if (!reply.cookie.empty()) res.set_header("Set-Cookie", reply.cookie);
    // Texts echoed from the request (a query value, a CSV line) may be no
    // valid UTF-8: such bytes go out as U+FFFD rather than failing the answer.
    res.set_content(!reply.written.empty() ? reply.written
                                           : reply.body.dump(-1, ' ', false, ojson::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// The answer to one call, whatever it threw. A failure of the database
// drops the worker's kept connections, so that the next request opens
// new ones.
Reply answerOf(const std::function<Reply()>& call) {
    try {
        return call();
    } catch (const Error& e) {
        if (e.kind() == Error::Kind::Database) Api::dropStores();
        ojson body = errorJson(e);
        if (const auto* detailed = dynamic_cast<const DetailedError*>(&e)) body.update(detailed->extra());
        return {httpStatus(e.kind()), body};
    } catch (const DatabaseFailure& e) {
        Api::dropStores();
        return {503, errorBody("database-failure", std::string("database error: ") + e.what())};
    } catch (const nlohmann::json::exception& e) {
        // A value of the wrong type that the checks let through.
        return {400, errorBody("request-field", std::string("bad request: ") + e.what())};
    } catch (const std::exception& e) {
        Api::dropStores();
        return {500, errorBody("internal", std::string("internal error: ") + e.what())};
    }
}

}  // namespace

void addRoutes(httplib::Server& server, const ServiceConfig& config) {
    auto api = std::make_shared<Api>(config);
    using Member = Reply (Api::*)(const httplib::Request&) const;
    // The methods each path takes, in the order registered.
    std::map<std::string, std::vector<std::string>> allowed;
    auto route = [&](const char* method, const char* pattern, Body body, Member member) {
        const size_t limit = body == Body::Csv ? kImportLimit : kBodyLimit;
        httplib::Server::Handler handler = [api, body, limit, member](const httplib::Request& req,
                                                                      httplib::Response& res) {
            send(
                res, answerOf([&]() -> Reply {
                    // The Host and the token were checked before the body was read.
                    if (body != Body::None) {
                        const char* wanted = body == Body::Csv ? "text/csv" : "application/json";
                        if (mediaType(req) != wanted) {
                            return {415, errorBody("content-type",
                                                   std::string("the body must be sent as Content-Type: ") + wanted)};
                        }
                    }
                    if (req.body.size() > limit) {
                        return {413, errorBody("body-size", "the body is larger than " +
                                                                std::to_string(limit >> 20) + " MiB")};
                    }
                    return ((*api).*member)(req);
                }));
            api->endRequest();
        };
        const std::string m = method;
        if (m == "GET") server.Get(pattern, handler);
        if (m == "POST") server.Post(pattern, handler);
        if (m == "PUT") server.Put(pattern, handler);
        allowed[pattern].push_back(m);
    };
    route("POST", "/api/check", Body::Json, &Api::check);
    route("POST", "/api/rows/approve", Body::Json, &Api::approve);
    route("POST", "/api/rows/reject", Body::Json, &Api::reject);
    route("POST", "/api/rows/void", Body::Json, &Api::voidRows);
    route("GET", "/api/pending", Body::None, &Api::pending);
    route("GET", "/api/me", Body::None, &Api::me);
    route("POST", "/api/login", Body::Json, &Api::login);
    route("POST", "/api/logout", Body::Json, &Api::logout);
    route("POST", "/api/rows", Body::Json, &Api::addRow);
    route("GET", "/api/rows", Body::None, &Api::rows);
    route("GET", "/api/employees", Body::None, &Api::employees);
    route("GET", "/api/room", Body::None, &Api::room);
    route("GET", "/api/auxilios", Body::None, &Api::auxilios);
    route("GET", R"(/api/params/([^/]+))", Body::None, &Api::params);
    route("PUT", R"(/api/params/([^/]+)/([^/]+))", Body::Json, &Api::setParam);
    route("GET", "/api/history", Body::None, &Api::history);
    route("POST", "/api/versions", Body::Json, &Api::setValue);
    route("POST", "/api/replay", Body::Json, &Api::replay);
    route("POST", "/api/import", Body::Csv, &Api::import);
    route("GET", "/api/audit", Body::None, &Api::audit);
    route("GET", R"(/api/rows/([0-9]+))", Body::None, &Api::row);
    route("POST", R"(/api/load/([a-z-]+))", Body::Csv, &Api::load);
    // An export answers with its file, or with a JSON error.
    server.Get(R"(/api/export/([a-z-]+))", [api](const httplib::Request& req, httplib::Response& res) {
        Export file;
        const Reply reply = answerOf([&]() -> Reply {
            file = api->exportOf(req);
            return {200, nullptr};
        });
        api->endRequest();
        if (reply.status != 200) return send(res, reply);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"" + file.file + "\"");
        res.set_content(file.bytes, file.type.c_str());
    });
    allowed[R"(/api/export/([a-z-]+))"].push_back("GET");
    allowed["/healthz"].push_back("GET");

    // Any other method on a known path: 405 with the methods it takes.
    for (const auto& [pattern, methods] : allowed) {
        std::string allow;
        for (const std::string& m : methods) allow += (allow.empty() ? "" : ", ") + m;
        const httplib::Server::Handler refuse = [allow](const httplib::Request&, httplib::Response& res) {
            res.set_header("Allow", allow);
            send(res, {405, errorBody("method", "method not allowed: this path takes " + allow)});
        };
        const auto takes = [&](const char* m) { return std::find(methods.begin(), methods.end(), m) != methods.end(); };
        if (!takes("GET")) server.Get(pattern, refuse);
        if (!takes("POST")) server.Post(pattern, refuse);
        if (!takes("PUT")) server.Put(pattern, refuse);
        server.Delete(pattern, refuse);
        server.Patch(pattern, refuse);
    }

    // Before any body is read: the Host, then for the API the token and
    // the declared length, so that a request that will be refused costs
    // neither memory nor a worker's time for its body.
    server.set_pre_routing_handler([&config, api](const httplib::Request& req, httplib::Response& res) {
        const bool hasBody = req.has_header("Transfer-Encoding") ||
                             (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
        const auto refuse = [&](const Reply& reply) {
            if (reply.status == 401) res.set_header("WWW-Authenticate", "Bearer");
            send(res, reply);
            res.set_header("Connection", "close");
            if (GatedRequest* gated = gatedRequest(); gated != nullptr && hasBody) gated->closeAfter = true;
            return httplib::Server::HandlerResponse::Handled;
        };
        if (!hostAllowed(req, config)) {
            return refuse({421, errorBody("host", "this service is not reached by that name: start it with --allow-host NAME")});
        }
        if (req.path.rfind("/api/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
        // No one acts until this request says who: a worker's last caller
        // is never the next request's.
        caller = Caller{};
        // Logging in and out needs no one logged in.
        if (req.path != "/api/login" && req.path != "/api/logout") {
            const Reply refused = answerOf([&]() -> Reply {
                api->authenticate(req);
                return {200, nullptr};
            });
            if (refused.status != 200) {
                api->endRequest();
                return refuse(refused);
            }
        }
        const size_t limit =
            req.path == "/api/import" || req.path.rfind("/api/load/", 0) == 0 ? kImportLimit : kBodyLimit;
        const std::string declared = req.get_header_value("Content-Length");
        size_t length = 0;
        const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (!declared.empty() && (ec != std::errc() || end != declared.data() + declared.size())) {
            return refuse({400, errorBody("bad-request", "bad Content-Length")});
        }
        if (length > limit) {
            return refuse({413, errorBody("body-size", "the body is larger than " + std::to_string(limit >> 20) + " MiB")});
        }
        allowBody(length);
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Health needs no token: it tells only whether the database opens.
    server.Get("/healthz", [api](const httplib::Request& req, httplib::Response& res) {
        send(res, answerOf([&] { return api->health(req); }));
        api->endRequest();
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
            const char* code = res.status == 404   ? "no-resource"
                               : res.status == 413 ? "body-size"
                               : res.status == 405 ? "method"
                                                   : "bad-request";
            const std::string message = res.status == 404   ? "no such resource"
                                        : res.status == 413 ? "the body is larger than the limit"
                                        : res.status == 405 ? "method not allowed"
                                                            : "bad request";
            send(res, {res.status, errorBody(code, message)});
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send(res, {500, errorBody("internal", "internal error")});
    });
}

}  // namespace axe::tool
