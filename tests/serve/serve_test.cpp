// `axe serve` as a client sees it: a real server on a free loopback port
// over the demo payroll, asked through HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agreement.h"
#include "harness.h"

namespace axe::it {
namespace {

using nlohmann::json;

int thisYear() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

std::string inThisYear(const char* monthDay) { return std::to_string(thisYear()) + "-" + monthDay; }

// The demo payroll and `axe serve` on it, on a port the system picks: a
// SQLite file, or the database at `location`.
class Service {
public:
    // `demo` false: the payroll at `location` as it is.
    explicit Service(std::vector<std::string> extra = {}, std::string location = "", bool demo = true)
        : location_(location.empty() ? fixture.path("demo.db") : std::move(location)) {
        if (demo) {
            const Result made = runTool({"demo", "--db", db()});
            if (made.exit != 0) throw std::runtime_error("axe demo failed: " + made.err);
        }
        std::vector<std::string> args = {"serve", "--db", db(), "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        run = std::make_unique<Spawned>(args);
        const std::string marker = "listening on http://127.0.0.1:";
        for (int i = 0; i < 500 && port == 0; ++i) {
            const std::string out = run->outputSoFar();
            const size_t at = out.find(marker);
            if (at != std::string::npos && out.find('/', at + marker.size()) != std::string::npos) {
                port = std::stoi(out.substr(at + marker.size()));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (port == 0) throw std::runtime_error("axe serve did not start: " + run->wait().err);
    }

    const std::string& db() const { return location_; }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60);
        return c;
    }

    // Stops the server as a signal would and gives what it printed.
    const Result& stop(int signal = SIGTERM) {
        run->kill(signal);
        return run->wait();
    }

    Fixture fixture;
    std::string location_;
    std::unique_ptr<Spawned> run;
    int port = 0;
};

struct Answer {
    int status = 0;
    json body;
};

Answer ask(httplib::Client& c, const std::string& method, const std::string& path,
           const std::string& body = "", const std::string& type = "application/json",
           const httplib::Headers& headers = {}) {
    httplib::Result r = method == "GET"   ? c.Get(path.c_str(), headers)
                        : method == "PUT" ? c.Put(path.c_str(), headers, body, type.c_str())
                                          : c.Post(path.c_str(), headers, body, type.c_str());
    if (!r) return {-1, nullptr};
    Answer a{r->status, json::parse(r->body, nullptr, false)};
    // Every decision the service answers: its working agrees with its lines.
    if ((path == "/api/check" || path == "/api/rows") && a.body.is_object() && a.body.contains("lines")) {
        for (const std::string& d : explainDisagreements(a.body)) ADD_FAILURE() << path << ": explain: " << d;
    }
    return a;
}

json row(const std::string& employee, const std::string& auxilio, const std::string& start, double amount) {
    return {{"axe", {{"EMPLEADO", employee}, {"AUXILIO", auxilio}, {"F_INI", start}, {"CUOTA", amount}}}};
}

class ServeTest : public ::testing::Test {
protected:
    Service service;
    httplib::Client client = service.client();
};

// --- the main path of every call ---------------------------------------------

TEST_F(ServeTest, ACutDownRowIsCheckedStoredApprovedAndAudited) {
    // Education for 1005: the ceiling of 2,000,000 lets 2,000,000 of 2,500,000 through.
    const json proposed = row("1005", "01", inThisYear("06-01"), 2500000);
    const Answer check = ask(client, "POST", "/api/check", proposed.dump());
    ASSERT_EQ(check.status, 200) << check.body;
    EXPECT_EQ(check.body["numero"], 1);
    EXPECT_EQ(check.body["axe"]["CUOTA"], 2000000.0);
    EXPECT_EQ(check.body["lines"].back(), " Por lo tanto, solo se permite Cuota de 2,000,000.00");
    const json& cap = check.body["explain"].at(0);
    EXPECT_EQ(cap["rule"], "cap");
    EXPECT_EQ(cap["outcome"], "cut-down");
    EXPECT_EQ(cap["allowed_installment"], 2000000.0);
    // The same answer as the command gives.
    const std::string request = service.fixture.path("request.json");
    std::ofstream(request) << proposed.dump();
    const Result cli = runTool({"check", "--db", service.db(), "--request", request});
    EXPECT_EQ(cli.out.dump(), check.body.dump());
    EXPECT_TRUE(ask(client, "GET", "/api/rows?employee=1005&auxilio=01").body["rows"].empty());

    const httplib::Result made = client.Post("/api/rows", proposed.dump(), "application/json");
    ASSERT_TRUE(made);
    const Answer added{made->status, json::parse(made->body)};
    ASSERT_EQ(added.status, 201) << added.body;
    const int64_t number = added.body["stored"].get<int64_t>();
    EXPECT_EQ(check.body["verdict"], "cut-down");
    EXPECT_EQ(added.body["verdict"], "cut-down");
    // The row made is where the answer says.
    const Answer there = ask(client, "GET", made->get_header_value("Location"));
    EXPECT_EQ(there.status, 200) << made->get_header_value("Location");
    EXPECT_EQ(there.body["EMPLEADO"], "1005");
    EXPECT_EQ(there.body["N_AUXILIO"], number);
    EXPECT_EQ(there.body["CUOTA"], 2000000.0);
    EXPECT_EQ(ask(client, "GET", "/api/rows/999999").status, 404);
    EXPECT_EQ(added.body["axe"]["CUOTA"], 2000000.0);
    EXPECT_EQ(added.body["axe"]["N_AUXILIO"], std::to_string(number));

    const Answer listed = ask(client, "GET", "/api/rows?employee=1005&auxilio=01");
    ASSERT_EQ(listed.status, 200);
    ASSERT_EQ(listed.body["rows"].size(), 1u);
    EXPECT_EQ(listed.body["rows"][0]["N_AUXILIO"], number);
    EXPECT_EQ(listed.body["rows"][0]["ESTADOAXE"], "Pendiente");

    const Answer approved = ask(client, "POST", "/api/rows/approve", json{{"numbers", {number}}}.dump());
    ASSERT_EQ(approved.status, 200) << approved.body;
    EXPECT_EQ(ask(client, "GET", "/api/rows?employee=1005&auxilio=01").body["rows"][0]["ESTADOAXE"],
              "Aprobado");

    const Answer audit = ask(client, "GET", "/api/audit?number=" + std::to_string(number));
    ASSERT_EQ(audit.status, 200);
    ASSERT_EQ(audit.body["records"].size(), 2u);  // the add, then its approval
    EXPECT_EQ(audit.body["records"][1]["action"], "approve");
    const json& record = audit.body["records"][0];
    EXPECT_EQ(record["verdict"], "stored-cut-down");
    EXPECT_EQ(record["number"], number);
    EXPECT_EQ(record["row"]["CUOTA"], 2500000.0);
    EXPECT_EQ(record["lines"], check.body["lines"]);
    EXPECT_EQ(record["explain"], added.body["explain"]);  // the working as it was answered
    const Answer byEmployee = ask(client, "GET", "/api/audit?employee=1005");
    EXPECT_EQ(byEmployee.body["records"].back()["id"], audit.body["records"][1]["id"]);

    // The number is taken now.
    json again = proposed;
    again["axe"]["N_AUXILIO"] = std::to_string(number);
    again["axe"]["CUOTA"] = 100.0;
    const Answer taken = ask(client, "POST", "/api/rows", again.dump());
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body["verdict"], "conflict");
}

TEST_F(ServeTest, ARejectedRowIsAnsweredAndNotStored) {
    const Answer r = ask(client, "POST", "/api/rows", row("1005", "03", inThisYear("06-01"), 5000000).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body["numero"], 0);
    EXPECT_TRUE(r.body["stored"].is_null());
    EXPECT_EQ(r.body["lines"].back(), " Por lo tanto, no se permite la grabacion del Auxilio");
}

TEST_F(ServeTest, PickersParametersImportAndHealth) {
    const Answer employees = ask(client, "GET", "/api/employees?q=ram%C3%ADrez");
    ASSERT_EQ(employees.status, 200);
    ASSERT_EQ(employees.body["employees"].size(), 1u);
    EXPECT_EQ(employees.body["employees"][0], (json{{"code", "1005"}, {"name", "Ana Sofía Ramírez Ortiz"}}));
    EXPECT_EQ(ask(client, "GET", "/api/employees?q=10").body["employees"].size(), 12u);

    const Answer types = ask(client, "GET", "/api/auxilios");
    ASSERT_EQ(types.status, 200);
    EXPECT_EQ(types.body["auxilios"][0],
              (json{{"code", "01"}, {"name", "Auxilio educativo"}, {"concept", "EDU"}}));

    const Answer params = ask(client, "GET", "/api/params/EDU");
    ASSERT_EQ(params.status, 200);
    EXPECT_EQ(params.body["params"].size(), 18u);
    EXPECT_EQ(params.body["params"][1]["name"], "AXE:MNJ_TOPE");
    EXPECT_EQ(params.body["params"][1]["value"], "P");
    EXPECT_FALSE(params.body["params"][1]["meaning"].get<std::string>().empty());

    const Answer set = ask(client, "PUT", "/api/params/EDU/TOPE_DESDE", R"({"value": "300000000"})");
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body["name"], "AXE:TOPE_DESDE");
    EXPECT_EQ(set.body["before"], "200000000");
    EXPECT_EQ(ask(client, "GET", "/api/params/EDU").body["params"][3]["value"], "300000000");

    const std::string csv =
        "EMPLEADO,AUXILIO,F_INI,CUOTA\n1003,03," + inThisYear("07-01") + ",100000\n1003,03,not-a-date,1\n";
    const Answer imported = ask(client, "POST", "/api/import?name=julio.csv", csv, "text/csv");
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(imported.body["status"], 2);
    EXPECT_EQ(imported.body["summary"]["stored"], 1);
    EXPECT_EQ(imported.body["summary"]["bad_lines"], json::array({3}));
    EXPECT_EQ(imported.body["lines"][1]["verdict"], "bad");
    // The same file again: done already.
    const Answer twice = ask(client, "POST", "/api/import?name=julio.csv", csv, "text/csv");
    EXPECT_EQ(twice.body["summary"]["already_imported"], true);

    const Answer health = ask(client, "GET", "/healthz");
    EXPECT_EQ(health.body["status"], "ok");
    EXPECT_EQ("axe " + health.body["version"].get<std::string>() + "\n", runTool({"--version"}).stdoutText);
}

// Dated values over the API: a version from a day, the history, a minimum,
// and a replay of a proposed change that changes nothing.
TEST_F(ServeTest, DatedValuesHistoryAndAReplayOfAProposedChange) {
    const Answer set = ask(client, "PUT", "/api/params/EDU/TOPE_DESDE", R"({"value": "150000000", "from": "2027-01-01"})");
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body["from"], "2027-01-01");
    EXPECT_EQ(set.body["before"], "200000000");
    EXPECT_EQ(ask(client, "PUT", "/api/params/EDU/MNJ_TOPE", R"({"value": "banana"})").body["code"], "param-value");
    EXPECT_EQ(ask(client, "PUT", "/api/params/EDU/MNJ_TOPE", R"({"value": "banana", "raw": true})").status, 200);
    EXPECT_EQ(ask(client, "PUT", "/api/params/EDU/MNJ_TOPE", R"({"value": "P", "raw": 1})").status, 400);

    const Answer history = ask(client, "GET", "/api/history?table=CPT&key=EDU&name=TOPE_DESDE");
    ASSERT_EQ(history.status, 200) << history.body;
    ASSERT_EQ(history.body["versions"].size(), 2u);
    EXPECT_EQ(history.body["versions"][0]["in_force"], true);
    EXPECT_EQ(history.body["versions"][1]["from"], "2027-01-01");
    // Today's value is still the one stored.
    EXPECT_EQ(ask(client, "GET", "/api/params/EDU").body["params"][3]["value"], "200000000");

    const Answer minimum =
        ask(client, "POST", "/api/versions", R"({"table": "VSY", "name": "SALMIN_LEGAL", "amount": 1500000, "from": "2027-01-01"})");
    ASSERT_EQ(minimum.status, 200) << minimum.body;
    EXPECT_EQ(minimum.body["value"], "1500000");
    EXPECT_EQ(ask(client, "POST", "/api/versions", R"({"table": "HSL", "key": "nobody", "amount": 1})").body["code"],
              "unknown-employee");

    const Answer replay = ask(client, "POST", "/api/replay",
                              R"({"versions": [{"concept": "EDU", "name": "AXE:TOPE_DESDE", "value": "120000000",
                                  "from": "2026-01-01"}]})");
    ASSERT_EQ(replay.status, 200) << replay.body;
    EXPECT_GT(replay.body["summary"]["cut_down"].get<int>() + replay.body["summary"]["rejected"].get<int>(), 0);
    ASSERT_FALSE(replay.body["rows"].empty());
    EXPECT_FALSE(replay.body["rows"][0]["now"]["working"].empty());
    // Nothing of it was kept.
    EXPECT_EQ(ask(client, "GET", "/api/history?table=CPT&key=EDU&name=TOPE_DESDE").body["versions"].size(), 2u);
    EXPECT_EQ(ask(client, "POST", "/api/replay", R"({"state": "Banana"})").status, 400);
}

// --- errors: a clear answer, never a 500 -------------------------------------------

TEST_F(ServeTest, BadInputIsAnsweredWithItsStatusAndWhatIsWrong) {
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string type;
        int status;
        std::string error;  // a part of the error line
    };
    const std::string ok = row("1005", "01", inThisYear("06-01"), 100).dump();
    const std::string big(2 << 20, ' ');
    const std::string deep = R"({"axe": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const Case cases[] = {
        {"POST", "/api/check", ok, "text/plain", 415, "Content-Type: application/json"},
        {"POST", "/api/check", "{", "application/json", 400, "not JSON"},
        {"POST", "/api/check", R"({"axe": {"EMPLEADO": "1005"}})", "application/json", 400,
         "axe.AUXILIO: missing"},
        {"POST", "/api/check", "{\"axe\":" + big + "{}}", "application/json", 413, "1 MiB"},
        {"POST", "/api/check", deep, "application/json", 400, "axe: must be an object"},
        {"POST", "/api/rows/approve", R"({"numbers": [1e400]})", "application/json", 400, "out of range"},
        {"POST", "/api/rows", ok, "application/x-www-form-urlencoded", 415, "application/json"},
        {"POST", "/api/rows", row("9999", "01", inThisYear("06-01"), 100).dump(), "application/json", 400,
         "no employee \"9999\""},
        {"POST", "/api/rows", row("1005", "01", "2026-13-01", 100).dump(), "application/json", 400,
         "axe.F_INI"},
        {"POST", "/api/rows", row("1005", "01", inThisYear("06-01"), -5).dump(), "application/json", 400,
         "bad CUOTA"},
        {"POST", "/api/rows",
         R"({"axe": {"EMPLEADO": "1005", "AUXILIO": "01", "F_INI": "2026-06-01", "CUOTA": 1,
          "VLRMONEDA": 2}})",
         "application/json", 400, "axe.VLRMONEDA"},
        {"POST", "/api/rows/approve", R"({"numbers": []})", "application/json", 400, "numbers"},
        {"POST", "/api/rows/approve", R"({"numbers": ["x"]})", "application/json", 400,
         "not an entry number"},
        {"POST", "/api/rows/approve", R"({"numbers": [1, 999]})", "application/json", 404, "N_AUXILIO 999"},
        {"GET", "/api/rows", "", "", 400, "employee is required"},
        {"GET", "/api/rows?employee=9999", "", "", 404, "no employee \"9999\""},
        {"GET", "/api/params/EDU%20", "", "", 400, "ends in a blank"},
        {"PUT", "/api/params/EDU/NOPE", R"({"value": "S"})", "application/json", 400,
         "known names: AXE:Debug"},
        {"PUT", "/api/params/EDU/MNJ_TOPE", R"({"value": 1})", "application/json", 400, "\"value\""},
        {"PUT", "/api/params/EDU/MNJ_TOPE", R"({"value": "S"})", "text/plain", 415, "application/json"},
        {"POST", "/api/import", "EMPLEADO,AUXILIO,F_INI,CUOTA\n", "text/plain", 415, "text/csv"},
        {"POST", "/api/import", "EMPLEADO,OTRA\n", "text/csv", 400, "unknown column \"OTRA\""},
        {"POST", "/api/import", "", "text/csv", 400, "empty"},
        {"GET", "/api/audit", "", "", 400, "employee=E or number=N"},
        {"GET", "/api/audit?number=x", "", "", 400, "not an entry number"},
        {"GET", "/api/nothing", "", "", 404, "no such resource"},
        // Bytes that are no UTF-8, echoed in the answer.
        {"GET", "/api/rows?employee=%ff", "", "", 400, "no Latin-1 form"},
        {"GET", "/api/params/E%ffDU", "", "", 400, "no Latin-1 form"},
        {"POST", "/api/import?name=x%ffy", "EMPLEADO,AUXILIO,F_INI,CUOTA\n", "text/csv", 400,
         "name: not UTF-8"},
        {"POST", "/api/rows/approve", R"({"numbers": [9223372036854775808]})", "application/json", 400,
         "\"9223372036854775808\""},
    };
    for (const Case& c : cases) {
        const Answer a = ask(client, c.method, c.path, c.body, c.type);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << ": " << a.body;
        ASSERT_TRUE(a.body.is_object() && a.body["error"].is_string()) << c.method << " " << c.path;
        EXPECT_NE(a.body["error"].get<std::string>().find(c.error), std::string::npos)
            << c.method << " " << c.path << ": " << a.body["error"];
    }
    // A file that is not UTF-8 is refused whole, naming the line and the
    // way to read it as Latin-1; nothing of it is stored.
    const std::string latin1 = "EMPLEADO,AUXILIO,F_INI,CUOTA,ESTADOAXE\n1005,01," + inThisYear("07-01") +
                               ",10,Pendiente\n1005,01," + inThisYear("07-02") + ",11,Revisi\xf3n\n";
    const Answer mixed = ask(client, "POST", "/api/import?name=mixed.csv", latin1, "text/csv");
    EXPECT_EQ(mixed.status, 400) << mixed.body;
    EXPECT_EQ(mixed.body["code"], "csv-encoding");
    EXPECT_NE(mixed.body["error"].get<std::string>().find("mixed.csv line 3: not UTF-8"), std::string::npos);
    const Answer asLatin1 = ask(client, "POST", "/api/import?name=mixed.csv&encoding=latin1", latin1, "text/csv");
    EXPECT_EQ(asLatin1.status, 200) << asLatin1.body;
    // Read as Latin-1: the second line's state is the word it is, and no state.
    EXPECT_EQ(asLatin1.body["summary"]["stored"], 1) << asLatin1.body;
    EXPECT_EQ(asLatin1.body["lines"][1]["messages"],
              "ESTADOAXE \"Revisi\u00f3n\": the states are Pendiente, Aprobado and Rechazado");
    EXPECT_EQ(asLatin1.body["lines"][1]["reason"], "state");  // for a page to say it in its words
    EXPECT_TRUE(asLatin1.body["lines"][0]["reason"].is_null());
    // The unknown number named, and nothing approved.
    EXPECT_EQ(ask(client, "POST", "/api/rows/approve", R"({"numbers": [1, 999]})").body["unknown"],
              json({999}));
    EXPECT_EQ(ask(client, "GET", "/api/rows?employee=1003").body["rows"][0]["ESTADOAXE"], "Pendiente");
}

TEST(Serve, ADatabaseThatFailsIs503) {
    Service service;
    httplib::Client client = service.client();
    execSql(service.db(), "DROP TABLE AXT");
    struct Case {
        const char* method;
        const char* path;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/api/auxilios", ""},
        {"POST", "/api/check", row("1005", "01", inThisYear("06-01"), 100).dump()},
        {"GET", "/healthz", ""},
    };
    for (const Case& c : cases) {
        const Answer a = ask(client, c.method, c.path, c.body);
        EXPECT_EQ(a.status, 503) << c.path << ": " << a.body;
        EXPECT_TRUE(a.body["error"].is_string()) << c.path;
    }
}

// --- writers at once ------------------------------------------------------------------

// 16 posts at once of 300,000 of education for 1005, under a ceiling of
// 2,000,000 for the year: six whole, the seventh cut down to the 200,000
// left, the rest rejected, whatever the order.
void sixteenPostsUnderOneCeiling(const Service& service) {
    json proposed = row("1005", "01", inThisYear("03-01"), 300000);
    proposed["duplicate_ok"] = true;  // the same row sixteen times, on purpose
    const std::string body = proposed.dump();
    std::vector<std::future<Answer>> posts;
    for (int i = 0; i < 16; ++i) {
        posts.push_back(std::async(std::launch::async, [&] {
            httplib::Client c = service.client();
            return ask(c, "POST", "/api/rows", body);
        }));
    }
    int stored = 0, rejected = 0;
    double total = 0;
    for (auto& p : posts) {
        const Answer a = p.get();
        ASSERT_TRUE(a.status == 200 || a.status == 201) << a.status << " " << a.body;
        if (a.status == 201) {
            ++stored;
            total += a.body["axe"]["CUOTA"].get<double>();
        } else {
            ++rejected;
        }
    }
    EXPECT_EQ(stored, 7);
    EXPECT_EQ(rejected, 9);
    EXPECT_EQ(total, 2000000);
    // As stored, read back through the service.
    httplib::Client c = service.client();
    const Answer listed = ask(c, "GET", "/api/rows?employee=1005&auxilio=01");
    ASSERT_EQ(listed.status, 200);
    double storedTotal = 0;
    for (const json& r : listed.body["rows"]) storedTotal += r["CUOTA"].get<double>();
    EXPECT_EQ(listed.body["rows"].size(), 7u);
    EXPECT_EQ(storedTotal, 2000000);
}

// The page's Verificar answers as its Grabar would: a second marriage aid
// is rejected before it is stored, and a row for an employee or type that
// is not stored is bad input.
void aCheckAnswersAsTheAddWould(const Service& service) {
    httplib::Client c = service.client();
    const json marriage = row("1003", "07", inThisYear("05-02"), 900000);
    const Answer first = ask(c, "POST", "/api/check", marriage.dump());
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["numero"], 1);
    EXPECT_EQ(first.body["axe"]["N_AUXILIO"], "");  // nothing was drawn
    const Answer stored = ask(c, "POST", "/api/rows", marriage.dump());
    ASSERT_EQ(stored.status, 201) << stored.body;
    const json approval = {{"numbers", {stored.body["stored"]}}};
    ASSERT_EQ(ask(c, "POST", "/api/rows/approve", approval.dump()).status, 200);
    const Answer second = ask(c, "POST", "/api/check", marriage.dump());
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.body["numero"], 0);
    EXPECT_EQ(second.body["lines"], json::array({"El Auxilio ya se Aplico una Vez en la Vida"}));
    EXPECT_EQ(ask(c, "POST", "/api/rows", marriage.dump()).status, 200);  // rejected, as checked

    for (const auto& [proposed, code] : {std::pair{row("9999", "01", inThisYear("06-01"), 100), "unknown-employee"},
                                         std::pair{row("1005", "99", inThisYear("06-01"), 100),
                                                   "unknown-auxilio-type"}}) {
        const Answer a = ask(c, "POST", "/api/check", proposed.dump());
        EXPECT_EQ(a.status, 400) << a.body;
        EXPECT_EQ(a.body["code"], code);
    }
}

// The same text checks as on the command line: a control character or a
// NUL in any field is bad input, and nothing is stored or audited.
TEST(Serve, AControlCharacterInAnyFieldIsRefused) {
    Service service;
    httplib::Client c = service.client();
    const std::string before = querySql(service.db(), "SELECT COUNT(*) FROM AXE_AUDITORIA").at(0).at(0);
    for (const std::string& bad : {std::string("Pen\x1b[2Jdiente"), std::string("Pen\ndiente"),
                                  std::string("Pen\x7f"), std::string("Pen\0diente", 11)}) {
        json proposed = row("1005", "01", inThisYear("06-01"), 100);
        proposed["axe"]["ESTADOAXE"] = bad;
        for (const char* path : {"/api/rows", "/api/check"}) {
            const Answer a = ask(c, "POST", path, proposed.dump());
            EXPECT_EQ(a.status, 400) << path << " " << json(bad).dump() << ": " << a.body;
            EXPECT_EQ(a.body["code"], "field-control") << path;
        }
        json employee = row(std::string("10") + bad.substr(3) + "05", "01", inThisYear("06-01"), 100);
        EXPECT_EQ(ask(c, "POST", "/api/rows", employee.dump()).status, 400);
    }
    EXPECT_EQ(querySql(service.db(), "SELECT COUNT(*) FROM AXE WHERE ESTADOAXE <> 'Aprobado' AND "
                                     "ESTADOAXE <> 'Pendiente'"),
              (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(querySql(service.db(), "SELECT COUNT(*) FROM AXE_AUDITORIA").at(0).at(0), before);
}

// Sixteen workers on two connections: every post waits its turn for one,
// and the ceiling holds as with a connection each.
TEST(Serve, WorkersShareABudgetOfConnections) {
    Service service({"--threads", "16", "--db-connections", "2"});
    sixteenPostsUnderOneCeiling(service);
    EXPECT_EQ(runTool({"serve", "--db", service.db(), "--db-connections", "0"}).exit, 2);
}

// A known path asked with a method it does not take: 405 naming the
// methods it does.
TEST(Serve, AWrongMethodIs405WithTheMethodsAllowed) {
    Service service;
    httplib::Client client = service.client();
    struct Case {
        const char* method;
        const char* path;
        const char* allow;
    };
    for (const Case& c : {Case{"DELETE", "/api/rows", "POST, GET"}, Case{"PUT", "/api/check", "POST"},
                          Case{"PATCH", "/api/rows/7", "GET"}, Case{"POST", "/healthz", "GET"}}) {
        const std::string m = c.method;
        const httplib::Result r = m == "DELETE" ? client.Delete(c.path)
                                  : m == "PUT"  ? client.Put(c.path, "{}", "application/json")
                                  : m == "PATCH" ? client.Patch(c.path, "{}", "application/json")
                                                 : client.Post(c.path, "{}", "application/json");
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 405) << m << " " << c.path;
        EXPECT_EQ(r->get_header_value("Allow"), c.allow) << m << " " << c.path;
        EXPECT_EQ(json::parse(r->body)["code"], "method");
    }
}

// Master data through the API: a load by key and the exports, CSV in a
// dialect and XLSX offered as files.
TEST(Serve, MasterDataIsLoadedAndExported) {
    Service service;
    httplib::Client client = service.client();
    const std::string csv = "EMPLEADO;F_DESDE;SALARIO\n1005;01/07/" + std::to_string(thisYear()) + ";1.600.000,00\n";
    const Answer loaded = ask(client, "POST", "/api/load/salaries?name=julio.csv", csv, "text/csv");
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    EXPECT_EQ(loaded.body["dialect"], "es-CO");
    EXPECT_EQ(loaded.body["summary"]["stored"], 1);
    const Answer bad = ask(client, "POST", "/api/load/salaries", "EMPLEADO,F_DESDE,SALARIO\n1005,mañana,1\n", "text/csv");
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_EQ(bad.body["code"], "load-bad-lines");
    EXPECT_EQ(bad.body["lines"][0]["verdict"], "bad");
    EXPECT_EQ(ask(client, "POST", "/api/load/wages", csv, "text/csv").status, 404);

    const httplib::Result exported = client.Get("/api/export/salaries?dialect=es-CO");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->status, 200);
    EXPECT_EQ(exported->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_NE(exported->body.find("1005;01/07/" + std::to_string(thisYear()) + ";1.600.000,00\n"), std::string::npos)
        << exported->body;
    const httplib::Result book = client.Get("/api/export/rows?format=xlsx&employee=1005");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->status, 200);
    EXPECT_EQ(book->body.substr(0, 2), "PK");  // a zip, as every XLSX
    EXPECT_NE(book->get_header_value("Content-Disposition").find("rows.xlsx"), std::string::npos);
    EXPECT_EQ(ask(client, "GET", "/api/export/rows?year=zero").status, 400);
}

// Lists come in pages: ?limit= entries after ?after=, the "next" of the
// page before; the last page has no next.
TEST(Serve, ListsArePaginatedByACursor) {
    Service service;
    httplib::Client client = service.client();
    for (const std::string& list : {std::string("/api/employees?q="), std::string("/api/rows?employee=1002"),
                                    std::string("/api/audit?employee=1002")}) {
        SCOPED_TRACE(list);
        const Answer whole = ask(client, "GET", list);
        ASSERT_EQ(whole.status, 200) << whole.body;
        const std::string key = list.find("employees") != std::string::npos ? "employees"
                                : list.find("rows") != std::string::npos    ? "rows"
                                                                            : "records";
        ASSERT_GE(whole.body[key].size(), 2u) << whole.body;
        json paged = json::array();
        std::string after;
        for (int page = 0; page < 100; ++page) {
            const Answer a = ask(client, "GET", list + "&limit=1" + (after.empty() ? "" : "&after=" + after));
            ASSERT_EQ(a.status, 200) << a.body;
            ASSERT_LE(a.body[key].size(), 1u);
            for (const json& e : a.body[key]) paged.push_back(e);
            if (a.body["next"].is_null()) break;
            after = a.body["next"].get<std::string>();
        }
        EXPECT_EQ(paged, whole.body[key]);
    }
    EXPECT_EQ(ask(client, "GET", "/api/rows?employee=1004&limit=0").status, 400);
    EXPECT_EQ(ask(client, "GET", "/api/audit?employee=1004&after=x").status, 400);
}

TEST(Serve, ACheckAnswersAsTheAddWould) {
    Service service;
    aCheckAnswersAsTheAddWould(service);
}

TEST(Serve, SixteenPostsAtOnceNeverOvershootTheCeiling) {
    Service service({"--threads", "16"});
    sixteenPostsUnderOneCeiling(service);
    const auto sum = querySql(service.db(),
                              "SELECT SUM(CUOTA), COUNT(*) FROM AXE WHERE EMPLEADO = '1005' AND "
                              "AUXILIO = '01'");
    EXPECT_EQ(sum.at(0).at(0), "2000000.0");
    EXPECT_EQ(sum.at(0).at(1), "7");
}

// The service on PostgreSQL, through the store alone.
class ServeOnPostgres : public PostgresTest {};

TEST_F(ServeOnPostgres, PickersACutDownCheckAndSixteenPostsAtOnce) {
    const std::string schema = uniqueName("serve");
    struct DropSchema {
        std::string name;
        ~DropSchema() {
            try {
                execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + name + " CASCADE");
            } catch (const std::exception&) {
                // Left for the server's own cleanup.
            }
        }
    } drop{schema};
    Service service({"--threads", "16"}, postgresSchemaUri(schema));
    httplib::Client client = service.client();
    const Answer employees = ask(client, "GET", "/api/employees?q=ram%C3%ADrez");
    ASSERT_EQ(employees.status, 200) << employees.body;
    EXPECT_EQ(employees.body["employees"].at(0)["code"], "1005");
    EXPECT_EQ(ask(client, "GET", "/api/auxilios").body["auxilios"].size(), 8u);
    const Answer check =
        ask(client, "POST", "/api/check", row("1005", "01", inThisYear("06-01"), 2500000).dump());
    ASSERT_EQ(check.status, 200) << check.body;
    EXPECT_EQ(check.body["axe"]["CUOTA"], 2000000.0);
    sixteenPostsUnderOneCeiling(service);
    aCheckAnswersAsTheAddWould(service);
}

// --- security and stopping ----------------------------------------------------------------

TEST(Serve, ANonLoopbackAddressWithoutATokenRefusesToStart) {
    Fixture f;
    for (const char* listen : {"0.0.0.0:0", "[::]:0", "192.0.2.1:8080"}) {
        const Result r = runTool({"serve", "--db", f.db(), "--listen", listen});
        EXPECT_EQ(r.exit, 2) << listen;
        EXPECT_NE(r.err.find("--token-file"), std::string::npos) << r.err;
    }
}

TEST(Serve, WithATokenEveryApiRequestMustCarryIt) {
    Fixture f;
    const std::string token = "s3cret-token-0123456789abcdef";
    const std::string file = f.path("token");
    std::ofstream(file) << token << "\n";
    Service service({"--token-file", file});
    httplib::Client client = service.client();
    const std::string body = row("1005", "01", inThisYear("06-01"), 100).dump();
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {{}, 401},
        {{{"Authorization", "Bearer wrong-token-0123456789abcdef"}}, 401},
        {{{"Authorization", "Bearer " + token.substr(0, 10)}}, 401},
        {{{"Authorization", "Basic " + token}}, 401},
        {{{"Authorization", "Bearer " + token}}, 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(client, "POST", "/api/check", body, "application/json", c.headers).status, c.status);
        EXPECT_EQ(ask(client, "GET", "/api/auxilios", "", "", c.headers).status, c.status);
    }
    EXPECT_EQ(ask(client, "GET", "/healthz").status, 200);
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);  // the page asks for the token itself

    const Result& stopped = service.stop();
    EXPECT_EQ(stopped.stdoutText.find(token), std::string::npos);
    EXPECT_EQ(stopped.err.find(token), std::string::npos);
    EXPECT_EQ(stopped.err.find("s3cret"), std::string::npos);
}

TEST(Serve, TheLogNamesRequestsButNotTheirBodiesAndAStopIsClean) {
    Service service;
    httplib::Client client = service.client();
    ask(client, "POST", "/api/check", row("MARCA-EN-EL-CUERPO", "01", inThisYear("06-01"), 100).dump());
    ask(client, "GET", "/api/rows?employee=MARCA-EN-LA-CONSULTA");
    const Result& r = service.stop(SIGINT);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.stdoutText.find("axe serve: stopped"), std::string::npos);
    EXPECT_NE(r.err.find("POST /api/check 400 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GET /api/rows 404 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("MARCA"), std::string::npos) << r.err;
}

// --- a service that holds under attack --------------------------------------------------

// A raw connection to the service, for what no well-behaved client sends.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        timeval t{10, 0};  // within the service's deadline of 10 s, or never
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the service has closed its side.
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The status line of the answer, read to its end; "" when none came.
    std::string statusLine() {
        std::string got;
        char c = 0;
        while (got.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) got += c;
        const size_t length = got.find("Content-Length: ");
        size_t left = length == std::string::npos ? 0 : std::stoul(got.substr(length + 16));
        while (left > 0 && ::recv(fd_, &c, 1, 0) == 1) --left;
        return got.substr(0, got.find("\r\n"));
    }

private:
    int fd_;
};

TEST(Serve, SlowSendersAndHugeHeadersHoldNoWorker) {
    Service service({"--threads", "2"});
    // Sixteen connections that trickle their headers, and sixteen that sit
    // idle after one answered request: none of them holds one of the two
    // workers, so health is answered at once.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service.port));
        ASSERT_TRUE(slow.back()->send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n"));
    }
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<RawConnection>(service.port));
        ASSERT_TRUE(idle.back()->send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(idle.back()->statusLine(), "HTTP/1.1 200 OK");
    }
    httplib::Client client = service.client();
    client.set_read_timeout(5);
    EXPECT_EQ(ask(client, "GET", "/healthz").status, 200);
    EXPECT_EQ(ask(client, "POST", "/api/check", row("1005", "01", inThisYear("06-01"), 100).dump()).status, 200);
    // The idle ones are still served on their own connections.
    ASSERT_TRUE(idle.front()->send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(idle.front()->statusLine(), "HTTP/1.1 200 OK");

    // A header block past 64 KiB is refused as it comes, not read to its end.
    RawConnection flood(service.port);
    flood.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
    for (int i = 0; i < 1000 && flood.send(line); ++i) {
    }
    EXPECT_EQ(flood.statusLine(), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(ask(client, "GET", "/healthz").status, 200);
}

TEST(Serve, ARequestThatWillBeRefusedIsRefusedBeforeItsBodyIsRead) {
    Fixture f;
    const std::string token = "s3cret-token-0123456789abcdef";
    std::ofstream(f.path("token")) << token << "\n";
    Service service({"--token-file", f.path("token")});
    // Only the headers are sent: the answer comes without the body.
    const std::string huge = std::to_string(60 << 20);
    for (const auto& [headers, status] :
         {std::pair{std::string("Content-Length: ") + huge + "\r\n", "401"},
          std::pair{"Authorization: Bearer " + token + "\r\nContent-Length: " + huge + "\r\n", "413"},
          std::pair{std::string("Transfer-Encoding: chunked\r\n"), "401"}}) {
        RawConnection c(service.port);
        ASSERT_TRUE(c.send("POST /api/rows HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                           headers + "\r\n"));
        EXPECT_EQ(c.statusLine().substr(0, 12), std::string("HTTP/1.1 ") + status) << headers;
    }
    httplib::Client client = service.client();
    EXPECT_EQ(ask(client, "GET", "/healthz").status, 200);
}

// A page served from another name (DNS rebinding) reaches nothing: only
// IP addresses, localhost and the names given with --allow-host.
TEST(Serve, AForeignHostChangesNothing) {
    Service service({"--allow-host", "Nomina.Example"});
    httplib::Client client = service.client();
    const std::string body = row("1005", "01", inThisYear("06-01"), 100).dump();
    for (const char* host : {"attacker.example", "localhost.attacker.example", "127.0.0.1.nip.io"}) {
        const Answer a = ask(client, "POST", "/api/rows", body, "application/json",
                             {{"Host", host}, {"Origin", "http://attacker.example"}});
        EXPECT_EQ(a.status, 421) << host << ": " << a.body;
        EXPECT_EQ(a.body["code"], "host") << host;
        EXPECT_EQ(ask(client, "GET", "/", "", "", {{"Host", host}}).status, 421) << host;
    }
    for (const char* host : {"localhost:8080", "127.0.0.1", "[::1]:80", "nomina.example", "NOMINA.example."}) {
        EXPECT_EQ(ask(client, "GET", "/healthz", "", "", {{"Host", host}}).status, 200) << host;
    }
    EXPECT_EQ(querySql(service.db(), "SELECT COUNT(*) FROM AXE WHERE EMPLEADO = '1005' AND CUOTA = 100").at(0).at(0),
              "0");
}

TEST(Serve, SixtyFourPostsAtOnceAreAllAnswered) {
    Service service;
    std::vector<std::future<int>> posts;
    for (int i = 0; i < 64; ++i) {
        posts.push_back(std::async(std::launch::async, [&] {
            httplib::Client c = service.client();
            return ask(c, "POST", "/api/check", row("1005", "01", inThisYear("06-01"), 100).dump()).status;
        }));
    }
    for (auto& p : posts) EXPECT_EQ(p.get(), 200);
}

TEST(Serve, RequestsInFlightWhenStoppedAreAnsweredAndEveryAnsweredRowIsStored) {
    Service service({"--threads", "4"});
    std::vector<std::future<Answer>> posts;
    for (int i = 0; i < 12; ++i) {
        posts.push_back(std::async(std::launch::async, [&, i] {
            httplib::Client c = service.client();
            return ask(c, "POST", "/api/rows", row("1003", "03", inThisYear("02-01"), 100000 + i).dump());
        }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Result& r = service.stop();
    EXPECT_EQ(r.exit, 0) << r.err;
    int answered = 0;
    for (auto& p : posts) {
        const Answer a = p.get();
        if (a.status == 201) ++answered;
        EXPECT_TRUE(a.status == 201 || a.status == -1) << a.status << " " << a.body;
    }
    const auto stored = querySql(
        service.db(), "SELECT COUNT(*) FROM AXE WHERE EMPLEADO = '1003' AND CUOTA BETWEEN 100000 AND 100011");
    EXPECT_EQ(stored.at(0).at(0), std::to_string(answered));
}

// --- the pickers --------------------------------------------------------------------------------

AXE_ON_EVERY_BACKEND(Search);

// A clerk types a name as it comes: without accents, in any case, any part.
TEST_P(Search, FindsEmployeesWhateverTheAccentsAndTheCase) {
    const std::string schema = uniqueName("search");
    const bool postgres = currentBackend() == Backend::Postgres;
    struct DropSchema {
        std::string name;
        bool on;
        ~DropSchema() {
            if (!on) return;
            try {
                execPg(postgresUri(), "DROP SCHEMA IF EXISTS " + name + " CASCADE");
            } catch (const std::exception&) {
                // Left for the server's own cleanup.
            }
        }
    } drop{schema, postgres};
    Service service({}, postgres ? postgresSchemaUri(schema) : "");
    httplib::Client client = service.client();
    for (const char* q : {"ramirez", "RAMIREZ", "Ram%C3%ADrez", "RAM%C3%8DREZ", "sof%C3%ADa", "SOFIA%20RAM", "1005"}) {
        const Answer a = ask(client, "GET", std::string("/api/employees?q=") + q);
        ASSERT_EQ(a.status, 200) << a.body;
        std::vector<std::string> codes;
        for (const auto& e : a.body["employees"]) codes.push_back(e["code"]);
        EXPECT_NE(std::find(codes.begin(), codes.end(), "1005"), codes.end()) << q << ": " << a.body;
    }
    EXPECT_TRUE(ask(client, "GET", "/api/employees?q=zzzz").body["employees"].empty());
    // A wildcard typed is a character, not a pattern.
    EXPECT_TRUE(ask(client, "GET", "/api/employees?q=%25").body["employees"].empty());
}

// --- people: users, roles, who acted --------------------------------------------------------

AXE_ON_EVERY_BACKEND(People);

using Rows = std::vector<std::vector<std::string>>;

// Who the command line acts as: the OS user on a file, the role on the server.
std::string cliUser(const Fixture& f) {
    if (currentBackend() == Backend::Postgres) return f.query("SELECT current_user").at(0).at(0);
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : "";
}

httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_P(People, RolesSeparationOfDutiesTokensSessionsAndVoids) {
    Fixture f;
    // A ceiling of 1,000.00 a year for concept C1; E1 has 800.00 stored.
    f.sql("INSERT INTO AXT VALUES('01','C1','Auxilio educativo'),('02','C2','Auxilio sin reglas');"
          "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');"
          "INSERT INTO CPT VALUES('C1','AXE:MNJ_TOPE','P'),('C1','AXE:TOPE_DESDE','100000'),"
          "('C1','AXE:TipoCuota','A');"
          "INSERT INTO AXE VALUES(1,'E1','01','20260110',800,800,0,0,'Aprobado');");
    const std::string me = cliUser(f);
    ASSERT_FALSE(me.empty());

    // The first user must be an admin; then only an admin adds users.
    Result r = runTool({"user", "add", "--db", f.db(), "ana", "--role", "clerk"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("the first user must be an admin"), std::string::npos) << r.err;
    ASSERT_EQ(runTool({"user", "add", "--db", f.db(), me, "--role", "admin"}).exit, 0);
    const std::string anaPassword = "ana-pass-1234", beaPassword = "bea-pass-5678";
    ASSERT_EQ(runTool({"user", "add", "--db", f.db(), "ana", "--role", "clerk", "--password-stdin"}, anaPassword + "\n").exit, 0);
    ASSERT_EQ(runTool({"user", "add", "--db", f.db(), "bea", "--role", "approver", "--display", "Beatriz",
                       "--password-stdin"}, beaPassword + "\n").exit, 0);
    ASSERT_EQ(runTool({"user", "add", "--db", f.db(), "carl", "--role", "clerk", "--role", "approver"}).exit, 0);

    // The command line acts as its user: an admin is no clerk.
    r = runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-03-01", "--amount", "10"});
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_EQ(r.err, "axe add: entering rows needs the role clerk; " + me + " has admin\n");
    EXPECT_EQ(runTool({"param", "set", "--db", f.db(), "C1", "TOPE_DESDE", "100000"}).exit, 0);
    // Unknown states are bad input, whoever asks.
    r = runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-03-01", "--amount",
                 "10", "--state", "Banana"});
    EXPECT_EQ(r.exit, 2);

    const std::string ana = firstLine(runTool({"user", "token", "--db", f.db(), "ana"}).stdoutText);
    const std::string bea = firstLine(runTool({"user", "token", "--db", f.db(), "bea"}).stdoutText);
    const std::string carl = firstLine(runTool({"user", "token", "--db", f.db(), "carl"}).stdoutText);
    ASSERT_EQ(ana.rfind("axe_", 0), 0u) << ana;

    Service service({}, f.db(), false);
    httplib::Client client = service.client();
    const auto proposed = [](const char* start, double amount) {
        return row("E1", "01", start, amount).dump();
    };

    // Nobody unnamed gets in; a clerk's row is audited with the clerk.
    EXPECT_EQ(ask(client, "GET", "/api/employees").status, 401);
    EXPECT_EQ(ask(client, "GET", "/api/employees", "", "", bearer("axe_not-a-token")).status, 401);
    Answer a = ask(client, "POST", "/api/rows", proposed("2026-03-02", 200), "application/json", bearer(ana));
    ASSERT_EQ(a.status, 201) << a.body;
    const int64_t n2 = a.body["stored"];
    EXPECT_EQ(f.query("SELECT USUARIO, ACCION FROM AXE_AUDITORIA WHERE N_AUXILIO = " + std::to_string(n2)),
              (Rows{{"ana", "add"}}));
    // A clerk neither approves nor changes a parameter; a new row is Pendiente.
    a = ask(client, "POST", "/api/rows/approve", json{{"numbers", {n2}}}.dump(), "application/json", bearer(ana));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body["code"], "role-required");
    a = ask(client, "PUT", "/api/params/C1/TOPE_DESDE", R"({"value": "5"})", "application/json", bearer(ana));
    EXPECT_EQ(a.status, 403);
    a = ask(client, "POST", "/api/rows",
            json{{"axe", {{"EMPLEADO", "E1"}, {"AUXILIO", "01"}, {"F_INI", "2026-03-03"}, {"CUOTA", 1}, {"ESTADOAXE", "Aprobado"}}}}.dump(),
            "application/json", bearer(ana));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["code"], "state-not-new");

    // Nobody approves their own row, whatever their roles; another approver can.
    a = ask(client, "POST", "/api/rows", row("E1", "02", "2026-03-04", 10).dump(), "application/json", bearer(carl));
    ASSERT_EQ(a.status, 201) << a.body;
    const int64_t carlsRow = a.body["stored"];
    a = ask(client, "POST", "/api/rows/approve", json{{"numbers", {carlsRow}}}.dump(), "application/json", bearer(carl));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body["code"], "self-approval");
    EXPECT_EQ(f.query("SELECT ESTADOAXE FROM AXE WHERE N_AUXILIO = " + std::to_string(carlsRow)), (Rows{{"Pendiente"}}));
    // The queue shows an approver the rows of others.
    a = ask(client, "GET", "/api/pending", "", "", bearer(carl));
    ASSERT_EQ(a.body["rows"].size(), 1u) << a.body;
    EXPECT_EQ(a.body["rows"][0]["N_AUXILIO"], n2);
    EXPECT_EQ(a.body["rows"][0]["entered_by"], "ana");

    // An approver logs in: a session cookie, and a CSRF token for changes.
    httplib::Client browser = service.client();
    a = ask(browser, "POST", "/api/login", json{{"name", "bea"}, {"password", beaPassword}}.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string csrf = a.body["csrf"];
    EXPECT_EQ(a.body["display"], "Beatriz");
    httplib::Result login = browser.Post("/api/login", json{{"name", "bea"}, {"password", beaPassword}}.dump(), "application/json");
    const std::string setCookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const std::string csrf2 = json::parse(login->body)["csrf"];
    a = ask(browser, "GET", "/api/me", "", "", {{"Cookie", cookie}});
    EXPECT_EQ(a.body["user"], "bea");
    EXPECT_EQ(a.body["roles"], json::array({"approver"}));
    a = ask(browser, "POST", "/api/rows/approve", json{{"numbers", {n2, carlsRow}}}.dump(), "application/json", {{"Cookie", cookie}});
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body["code"], "csrf");
    a = ask(browser, "POST", "/api/rows/approve", json{{"numbers", {n2}}}.dump(), "application/json",
            {{"Cookie", cookie}, {"X-CSRF-Token", csrf2}});
    EXPECT_EQ(a.status, 200) << a.body;
    a = ask(browser, "POST", "/api/rows/reject", json{{"numbers", {carlsRow}}, {"reason", "sin soporte"}}.dump(),
            "application/json", {{"Cookie", cookie}, {"X-CSRF-Token", csrf2}});
    EXPECT_EQ(a.status, 200) << a.body;
    a = ask(client, "POST", "/api/rows/approve", json{{"numbers", {carlsRow}}}.dump(), "application/json", bearer(bea));
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ESTADOAXE FROM AXE ORDER BY 1"),
              (Rows{{"1", "Aprobado"}, {std::to_string(n2), "Aprobado"}, {std::to_string(carlsRow), "Rechazado"}}));
    EXPECT_EQ(f.query("SELECT USUARIO, ACCION, DETALLE FROM AXE_AUDITORIA WHERE ACCION IN ('approve', 'reject') ORDER BY ID"),
              (Rows{{"bea", "approve", ""}, {"bea", "reject", "sin soporte"}}));
    a = ask(client, "GET", "/api/audit?user=bea&limit=1", "", "", bearer(carl));
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.body["records"].size(), 1u);
    EXPECT_EQ(a.body["records"][0]["action"], "approve");
    EXPECT_FALSE(a.body["next"].is_null());
    a = ask(client, "GET", "/api/audit?user=bea&after=" + a.body["next"].get<std::string>(), "", "", bearer(carl));
    ASSERT_EQ(a.body["records"].size(), 1u);
    EXPECT_EQ(a.body["records"][0]["detail"], "sin soporte");
    a = ask(browser, "POST", "/api/logout", "{}", "application/json", {{"Cookie", cookie}, {"X-CSRF-Token", csrf2}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(ask(browser, "GET", "/api/me", "", "", {{"Cookie", cookie}}).status, 401);

    // The cap is full: a voided row no longer counts, and is kept in the archive.
    a = ask(client, "POST", "/api/rows", proposed("2026-03-05", 150), "application/json", bearer(ana));
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body["verdict"], "rejected");
    r = runTool({"void", "--db", f.db(), std::to_string(n2), "--reason", "grabado dos veces"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(f.query("SELECT N_AUXILIO, ANULADO_POR, MOTIVO FROM AXE_ANULADO"),
              (Rows{{std::to_string(n2), me, "grabado dos veces"}}));
    a = ask(client, "POST", "/api/rows", proposed("2026-03-05", 150), "application/json", bearer(ana));
    EXPECT_EQ(a.status, 201) << a.body;
    EXPECT_GT(a.body["stored"].get<int64_t>(), carlsRow);  // a voided number is not given again
    EXPECT_EQ(runTool({"audit", "--db", f.db(), "--action", "void", "--json"}).out.at(0)["user"], me);

    // Five wrong passwords lock the name for a while, the right one too.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ask(browser, "POST", "/api/login", json{{"name", "ana"}, {"password", "wrong"}}.dump()).status, 401);
    }
    a = ask(browser, "POST", "/api/login", json{{"name", "ana"}, {"password", anaPassword}}.dump());
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body["code"], "login-locked");
    EXPECT_EQ(f.query("SELECT COUNT(*) FROM AXE_AUDITORIA WHERE ACCION = 'login-failed' AND USUARIO = 'ana'"), (Rows{{"5"}}));

    // A disabled user and a revoked token get nothing.
    ASSERT_EQ(runTool({"user", "disable", "--db", f.db(), "ana"}).exit, 0);
    EXPECT_EQ(ask(client, "GET", "/api/employees", "", "", bearer(ana)).status, 401);
    ASSERT_EQ(runTool({"user", "revoke", "--db", f.db(), "bea"}).exit, 0);
    EXPECT_EQ(ask(client, "GET", "/api/employees", "", "", bearer(bea)).status, 401);
    EXPECT_EQ(ask(client, "GET", "/api/employees", "", "", bearer(carl)).status, 200);

    // No password or token in the clear: not in a table, not in the log.
    const Result& stopped = service.stop();
    const std::string log = stopped.stdoutText + stopped.err;
    std::string stored;
    for (const char* table : {"AXE_USUARIO", "AXE_TOKEN", "AXE_SESION", "AXE_AUDITORIA"}) {
        for (const auto& rowText : f.query(std::string("SELECT * FROM ") + table)) {
            for (const auto& v : rowText) stored += v + "\n";
        }
    }
    for (const std::string& secret : {anaPassword, beaPassword, ana, bea, carl, csrf}) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << "a secret is stored in the clear";
        EXPECT_EQ(log.find(secret), std::string::npos) << "a secret is in the log";
    }
    EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
}

// The page shows dates and times in the payroll's zone, which the service names.
TEST(Serve, TheTimeZoneIsTheOfficesAndOnlyAZoneTheSystemHas) {
    Service service({"--time-zone", "America/Bogota"});
    httplib::Client client = service.client();
    EXPECT_EQ(ask(client, "GET", "/api/me").body["time_zone"], "America/Bogota");
    Fixture f;
    for (const char* zone : {"Nowhere/Land", "../../etc/passwd", "/etc/localtime"}) {
        const Result r = runTool({"serve", "--db", f.db(), "--listen", "127.0.0.1:0", "--time-zone", zone});
        EXPECT_EQ(r.exit, 2) << zone;
        EXPECT_NE(r.err.find("no such time zone"), std::string::npos) << r.err;
    }
}

TEST_P(People, APayrollWithNoUsersLetsEveryoneDoAllAndNamesTheOsUser) {
    Fixture f;
    f.sql("INSERT INTO AXT VALUES('01','C1','Auxilio');"
          "INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','Ana');");
    const Result added =
        runTool({"add", "--db", f.db(), "--employee", "E1", "--auxilio", "01", "--start", "2026-03-01", "--amount", "10"});
    ASSERT_EQ(added.exit, 0) << added.err;
    // Approving one's own row is today's behaviour until users are added.
    EXPECT_EQ(runTool({"approve", "--db", f.db(), "1"}).exit, 0);
    EXPECT_EQ(f.query("SELECT USUARIO, ACCION FROM AXE_AUDITORIA ORDER BY ID"),
              (Rows{{cliUser(f), "add"}, {cliUser(f), "approve"}}));
    EXPECT_EQ(runTool({"user", "list", "--db", f.db()}).stdoutText,
              "No users: everyone who can open the payroll may do everything.\n");
    Service service({}, f.db(), false);
    httplib::Client client = service.client();
    const Answer me = ask(client, "GET", "/api/me");
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.body["open"], true);
}

}  // namespace
}  // namespace axe::it
