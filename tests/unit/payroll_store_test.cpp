// The payroll store on a real SQLite file, through its public interface:
// the kinds of its failures, units that store all or nothing, the answers
// of its reads, and a failing database that never reads as "no row".
// Another connection to the same file plays the other clients.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite/sqlite_db.h"
#include "store/payroll_store.h"
#include "support/calendar.h"
#include "temp_dir.h"

namespace axe::store {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// With no wait, a writer that meets a lock gets its Busy error at once, so the lock test does not
// stall.
constexpr Wait kNoWait{0};

// Rows carry their dates as this day number; the store writes it to the file as compact text, such
// as 20260315.
int32_t day(int y, int m, int d) { return static_cast<int32_t>(dayNumber(y, m, d)); }

// The kind of the StoreError that f throws; fails the test when it throws none.
std::optional<StoreError::Kind> kindThrown(const std::function<void()>& f) {
    // Only StoreError is turned into a result. Any other exception passes through and fails the
    // test itself, and a call that throws nothing gives nullopt, which equals no kind.
    try {
        f();
    } catch (const StoreError& e) {
        return e.kind();
    }
    return std::nullopt;
}

// The number is left out because storeRow takes it as an argument. Both installment fields get the
// same value, so a row made here looks like one that was not cut down.
AxeRecord axeRow(const std::string& employee, int32_t start, double cuota,
                 const std::string& state = "Pendiente") {
    AxeRecord a;
    a.EMPLEADO = employee;
    a.AUXILIO = "01";
    a.F_INI = Date{start};
    a.CUOTA_PERMITIDA = cuota;
    a.CUOTA = cuota;
    a.ESTADOAXE = state;
    return a;
}

// Gives each test a new payroll file with two connections: the store under test and a plain SQLite
// one that acts as another client and checks what was really committed. The members depend on
// their order of declaration: the directory must exist before the path, and the file must be made
// before either connection opens it.
class PayrollStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string path = made(tmp.path("payroll.db"));
    std::unique_ptr<PayrollStore> store = openPayrollStore(path, Access::ReadWrite, kNoWait);
    sqlite::Db other = sqlite::Db::open(path);

    // Creates the file while the path member is being initialised, because opening a store never
    // creates one.
    static std::string made(const std::string& p) {
        initPayrollStore(p);
        return p;
    }
    // One column of the other connection's answer, as text.
    std::vector<std::string> column(const std::string& sql) {
        // The second connection sees only committed data, so an answer from here proves that a
        // unit reached the file and not just the store's own view.
        auto st = other.prepare(sql);
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.columnText(0));
        return out;
    }
    // One unit for each row. If storeRow throws, commit is skipped and the unit is dropped with
    // nothing kept, which the duplicate number test relies on.
    void stored(int64_t number, const AxeRecord& row) {
        auto unit = store->payrollUnit();
        unit->storeRow(number, row);
        unit->commit();
    }
};

// --- opening ----------------------------------------------------------------

TEST(PayrollStoreOpen, EachFailureHasItsKind) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        StoreError::Kind kind;
    };
    // NotFound means no file, NotOurs a readable database with the wrong contents, and Io
    // something SQLite cannot read as a database. The payroll with text numbers still has every
    // table name in place, so the check on opening must look at column types too.
    const Case cases[] = {
        {"nothing at the path", [](const std::string&) {}, StoreError::Kind::NotFound},
        {"a SQLite file of something else",
         [](const std::string& p) { sqlite::Db::create(p).exec("CREATE TABLE T(x)"); },
         StoreError::Kind::NotOurs},
        {"a payroll whose AXE numbers are texts",
         [](const std::string& p) {
             initPayrollStore(p);
             sqlite::Db::open(p).exec(
                 "DROP TABLE AXE; CREATE TABLE AXE(N_AUXILIO TEXT PRIMARY KEY, EMPLEADO TEXT, AUXILIO TEXT, "
                 "F_INI TEXT, CUOTA_PERMITIDA REAL, CUOTA REAL, TASAMONEDA REAL, VLRMONEDA REAL, ESTADOAXE "
                 "TEXT)");
         },
         StoreError::Kind::NotOurs},
        {"a directory", [](const std::string& p) { fs::create_directory(p); }, StoreError::Kind::Io},
        {"a text file",
         [](const std::string& p) {
             std::ofstream(p) << "this is a text file and not a database, long enough for a header.....";
         },
         StoreError::Kind::Io},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const std::string p = tmp.path("payroll.db");
        c.make(p);
        // Taken after the case has set up its path and before the open. For the missing file it is
        // false and must stay false, although a plain SQLite open would by default create the
        // file.
        const bool existed = fs::exists(p);
        EXPECT_EQ(kindThrown([&] { openPayrollStore(p, Access::ReadOnly, kNoWait); }), c.kind) << c.what;
        EXPECT_EQ(fs::exists(p), existed) << c.what;  // never creates a file
    }
}

TEST(PayrollStoreOpen, InitLeavesAFileThatHoldsSomething) {
    TempDir tmp;
    const std::string text = "a letter, not a payroll";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next line looks at it.
    std::ofstream(tmp.path("letter.db")) << text;
    EXPECT_EQ(kindThrown([&] { initPayrollStore(tmp.path("letter.db")); }), StoreError::Kind::NotOurs);
    // Comparing the whole content shows that the refusal came before a single byte was written.
    std::ifstream in(tmp.path("letter.db"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

    initPayrollStore(tmp.path("new.db"));
    EXPECT_NO_THROW(openPayrollStore(tmp.path("new.db"), Access::ReadOnly, kNoWait));
}

// --- units --------------------------------------------------------------------

TEST_F(PayrollStoreTest, AUnitStoresNothingUnlessCommitted) {
    {
        // The block ends without a commit, and destroying the unit must undo both the row and the
        // audit record. Number 1 is therefore free again for the second unit below.
        auto unit = store->employeeUnit("E1");
        unit->storeRow(1, axeRow("E1", day(2026, 3, 15), 100));
        unit->audit({"2026-03-15T08:00:00Z", {}, "stored", 1, {}, {}, {}, {}, "", 0});
    }
    EXPECT_EQ(column("SELECT COUNT(*) FROM AXE"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(column("SELECT COUNT(*) FROM AXE_AUDITORIA"), (std::vector<std::string>{"0"}));

    auto unit = store->employeeUnit("E1");
    unit->storeRow(1, axeRow("E1", day(2026, 3, 15), 100));
    unit->commit();
    // This pins the stored form: the date is compact text and the amount is a REAL, which SQLite
    // joins into text as 100.0.
    EXPECT_EQ(column("SELECT EMPLEADO || ' ' || F_INI || ' ' || CUOTA FROM AXE"),
              (std::vector<std::string>{"E1 20260315 100.0"}));
}

// What a bulk writer trusts its checks ahead by: the count stays while
// only its own units commit, and moves when anyone else commits.
TEST_F(PayrollStoreTest, OthersChangesMoveOnlyWithAnotherConnectionsCommits) {
    // Each call reads the count first and then commits a row, so the next call shows what that
    // commit did to the count. The numbers taken are 1 and 2, then 901 and 902 once the other
    // connection has inserted 900.
    auto seen = [&] {
        auto unit = store->payrollUnit();
        const std::optional<uint64_t> n = unit->othersChanges();
        // The free number is asked for inside the unit that uses it. A unit holds the write lock
        // from its start, so no other client can take the number in between.
        unit->storeRow(unit->nextFreeNumber(), axeRow("E1", day(2026, 3, 15), 100));
        unit->commit();
        return n;
    };
    const std::optional<uint64_t> first = seen();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(seen(), first);  // its own commit
    other.exec("INSERT INTO AXE VALUES(900,'E1','01','20260101',1,1,0,0,'Pendiente')");
    const std::optional<uint64_t> after = seen();
    EXPECT_NE(after, first);
    EXPECT_EQ(seen(), after);
}

TEST_F(PayrollStoreTest, AWriterLockedOutIsBusyAndSaysSo) {
    // BEGIN IMMEDIATE takes the write lock without writing anything, so the file holds no change
    // while the store is locked out.
    other.exec("BEGIN IMMEDIATE");
    // Both kinds of writing unit must be refused when they begin, not later at their first write.
    for (const auto& begin : std::vector<std::function<void()>>{[&] { store->employeeUnit("E1"); },
                                                                [&] { store->payrollUnit(); }}) {
        try {
            begin();
            ADD_FAILURE() << "a unit began while another connection held the write lock";
        } catch (const StoreError& e) {
            EXPECT_EQ(e.kind(), StoreError::Kind::Busy);
            // The position argument 0 makes rfind a test for a prefix; what follows the colon is
            // left open.
            EXPECT_EQ(std::string(e.what()).rfind("database is locked: ", 0), 0u) << e.what();
        }
    }
    // Readers still read the state before the other writer's.
    EXPECT_EQ(store->snapshot()->nextFreeNumber(), 1);
    // Nothing lingers from the refusal: once the lock is released, the same store can begin a
    // unit.
    other.exec("ROLLBACK");
    EXPECT_NO_THROW(store->employeeUnit("E1"));
}

TEST_F(PayrollStoreTest, NumbersAreTakenOnceAndRunOut) {
    EXPECT_EQ(store->snapshot()->nextFreeNumber(), 1);
    // The next number is one above the highest, not the lowest gap, so storing 41 in an empty
    // table gives 42 and not 1.
    stored(41, axeRow("E1", day(2026, 1, 1), 1));
    EXPECT_EQ(store->snapshot()->nextFreeNumber(), 42);
    // A number already taken must raise an error and not replace the row, even for another
    // employee; the check below finds E1 still there.
    EXPECT_EQ(kindThrown([&] { stored(41, axeRow("E2", day(2026, 1, 1), 1)); }),
              StoreError::Kind::Constraint);
    EXPECT_EQ(column("SELECT EMPLEADO FROM AXE"), (std::vector<std::string>{"E1"}));

    // This is the last number of twelve digits. After it the store reports a constraint failure,
    // although lower numbers such as 42 are still unused.
    stored(999'999'999'999, axeRow("E1", day(2026, 1, 2), 1));
    EXPECT_EQ(kindThrown([&] { store->snapshot()->nextFreeNumber(); }), StoreError::Kind::Constraint);
}

// A check's first reads go as one statement; they answer as the three
// reads would, with voided numbers and without, and run out alike.
TEST_F(PayrollStoreTest, ARowProbeAnswersAsItsThreeReads) {
    other.exec(
        "INSERT INTO EMP VALUES('E1','2020-01-01','MENS','ADMI','Ana');"
        "INSERT INTO EMP VALUES('\u00d11','2020-01-01','MENS','ADMI','Luis');"
        "INSERT INTO AXT VALUES('01','TRA','Transporte')");
    stored(7, axeRow("E1", day(2026, 1, 1), 1));
    // Both ways of reading use the same snapshot, so they describe the same state. The expected
    // next number is passed in as well, since two wrong answers could agree with each other.
    const auto agrees = [&](int64_t next) {
        // The code is split into two literals because a \x escape takes every hex digit that
        // follows, so the 1 would join it. The store is asked in Latin-1 while the file holds the
        // same letter in UTF-8.
        for (const std::string_view employee : {"E1", "E2", "\xd1" "1", ""}) {
            for (const std::string_view auxilio : {"01", "02"}) {
                const auto unit = store->snapshot();
                const ReadUnit::RowProbe p = unit->probeRow(employee, auxilio);
                EXPECT_EQ(p.employee, unit->hasEmployee(employee)) << employee;
                EXPECT_EQ(p.auxilio, unit->hasAuxilioType(auxilio)) << auxilio;
                EXPECT_EQ(p.next, unit->nextFreeNumber());
                EXPECT_EQ(p.next, next);
            }
        }
    };
    agrees(8);
    EXPECT_TRUE(store->snapshot()->probeRow("\xd1" "1", "01").employee);
    // The table of voided numbers does not exist until this point, so the calls before it cover a
    // payroll without one. A voided 40 is above the stored 7, so the next number becomes 41.
    other.exec("CREATE TABLE AXE_ANULADO(N_AUXILIO INTEGER PRIMARY KEY); INSERT INTO AXE_ANULADO VALUES(40)");
    agrees(41);
    stored(999'999'999'999, axeRow("E1", day(2026, 1, 2), 1));
    EXPECT_EQ(kindThrown([&] { store->snapshot()->probeRow("E1", "01"); }), StoreError::Kind::Constraint);
}

// A bulk writer that asks for it commits without copying the log into the
// file: the store does so beside it, while the writer goes on, and the
// rows reach the file itself (here far below the size at which a commit
// would copy them).
TEST_F(PayrollStoreTest, ABulkWritersLogIsCopiedIntoTheFileBesideIt) {
    other.exec("INSERT INTO EMP VALUES('E1','2020-01-01','MENS','ADMI','Ana')");
    const auto rowsInTheFile = [&]() -> int64_t {
        // The file alone, without its log: what checkpoints have copied.
        const std::string copy = tmp.path("copy.db");
        // copy_file refuses an existing target, so the copy from the last look has to go first.
        fs::remove(copy);
        fs::copy_file(path, copy);
        try {
            // The log belongs to the original file name, so the copy opens without it and shows
            // only rows already moved into the file. Until the copying is done the count can be
            // anything below 30.
            sqlite::Db alone = sqlite::Db::open(copy, sqlite::Db::Access::ReadOnly);
            sqlite::Statement st = alone.prepare("SELECT count(*) FROM AXE");
            return st.step() ? st.columnInt(0) : -1;
        } catch (const sqlite::Error&) {
            return -1;  // copied while a checkpoint wrote it: look again
        }
    };
    // Must come before the rows are stored. Both connections stay open to the end, because SQLite
    // also copies the log when the last one closes, and that would hide whether the store did it.
    store->checkpointApart();
    for (int64_t n = 1; n <= 30; ++n) stored(n, axeRow("E1", day(2026, 1, 1), 10));
    int64_t found = rowsInTheFile();
    // Waits in steps of 10 ms, 500 at most, so about five seconds before the test gives up. It
    // stops as soon as all 30 rows are found, and a count of -1 simply means another look.
    for (int i = 0; i < 500 && found != 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = rowsInTheFile();
    }
    EXPECT_EQ(found, 30);
    // The writer's own connection no longer checkpoints; its rows read
    // whole through the log meanwhile.
    EXPECT_EQ(column("SELECT count(*) FROM AXE"), std::vector<std::string>{"30"});
}

TEST_F(PayrollStoreTest, StoredAsTellsTheProposedRowFromAnother) {
    // N 5 was proposed at 300 and stored cut down to 200.
    ProposedRow proposed{"E1", "01", day(2026, 3, 15), 300, "5", "Pendiente"};
    {
        auto unit = store->employeeUnit("E1");
        unit->storeRow(5, axeRow("E1", day(2026, 3, 15), 200));
        // The audit record keeps the amount as proposed, 300, while the row keeps 200. Without
        // this record a repeat of the original proposal could not be recognised as the row already
        // stored.
        unit->audit({"2026-03-15T08:00:00Z", proposed, "stored-cut-down", 5, {}, {}, {}, {}, "", 0});
        unit->commit();
    }
    struct Case {
        const char* what;
        int64_t number;
        ProposedRow row;
        StoredAs expected;
    };
    // A proposal is the same row if it matches either the stored row or the audited proposal for
    // that number. With 200 stored and 300 proposed, both amounts match and 250 matches neither.
    // Employee, type and start must agree too, and number 6 holds nothing whatever the proposal
    // says.
    const Case cases[] = {
        {"as proposed then", 5, proposed, StoredAs::ThisRow},
        {"as stored", 5, {"E1", "01", day(2026, 3, 15), 200, "5", "Pendiente"}, StoredAs::ThisRow},
        {"another installment",
         5,
         {"E1", "01", day(2026, 3, 15), 250, "5", "Pendiente"},
         StoredAs::AnotherRow},
        {"another employee", 5, {"E2", "01", day(2026, 3, 15), 300, "5", "Pendiente"}, StoredAs::AnotherRow},
        {"another type", 5, {"E1", "02", day(2026, 3, 15), 300, "5", "Pendiente"}, StoredAs::AnotherRow},
        {"another start", 5, {"E1", "01", day(2026, 3, 16), 300, "5", "Pendiente"}, StoredAs::AnotherRow},
        {"a free number", 6, proposed, StoredAs::Nothing},
    };
    for (const Case& c : cases) {
        // The writing unit is a temporary that ends with this statement, so its lock is gone
        // before the next case begins another.
        EXPECT_EQ(store->employeeUnit("E1")->storedAs(c.number, c.row), c.expected) << c.what;
        EXPECT_EQ(store->snapshot()->storedAs(c.number, c.row), c.expected) << c.what << " (snapshot)";
    }
}

TEST_F(PayrollStoreTest, AuditRecordsReadBackByEmployeeAndNumber) {
    const ProposedRow e1{"E\xd1", "01", day(2026, 3, 15), 300, "", "Pendiente"};
    const ProposedRow e2{"E2", "01", day(2026, 4, 1), 50, "7", "Pendiente"};
    {
        // The unit is opened for E1, yet it takes audit records of other employees: the code given
        // here does not filter what is audited.
        auto unit = store->employeeUnit("E1");
        unit->audit({"2026-03-15T08:00:00Z",
                     e1,
                     "stored-cut-down",
                     3,
                     {"Supera el Tope", "l\xednea 2"},
                     {},
                     {},
                     {},
                     R"([{"rule":"cap"}])",
                     0});
        unit->audit({"2026-03-15T08:01:00Z", e2, "rejected", 0, {"Ya existe"}, {"w"}, {"box"}, {}, "", 0});
        unit->audit({"2026-03-15T08:02:00Z", e1, "stored", 7, {}, {}, {}, {}, "[]", 0});
        unit->commit();
    }
    // An empty employee and number 0 each mean no filter, so this returns every record, oldest
    // first.
    const auto all = store->snapshot()->auditRecords("", 0);
    ASSERT_EQ(all.size(), 3u);
    const AuditRecord& first = all[0];
    EXPECT_EQ(first.when, "2026-03-15T08:00:00Z");
    EXPECT_EQ(first.row.employee, "E\xd1");
    EXPECT_EQ(first.row.start, day(2026, 3, 15));
    EXPECT_EQ(first.row.amount, 300);
    // A proposal without a number reads back blank and not as 0, and stays apart from the number 3
    // under which the row was stored.
    EXPECT_EQ(first.row.number, "");
    EXPECT_EQ(first.verdict, "stored-cut-down");
    EXPECT_EQ(first.number, 3);
    EXPECT_EQ(first.lines, (std::vector<std::string>{"Supera el Tope", "l\xednea 2"}));
    EXPECT_TRUE(first.warnings.empty());
    EXPECT_EQ(first.working, R"([{"rule":"cap"}])");
    // The records were handed over with id 0; the store gives them their ids, rising in the order
    // they were written.
    EXPECT_LT(all[0].id, all[1].id);
    EXPECT_EQ(all[1].row.number, "7");
    EXPECT_EQ(all[1].boxes, (std::vector<std::string>{"box"}));
    EXPECT_EQ(all[1].working, "");

    struct Case {
        const char* employee;
        int64_t number;
        std::vector<std::string> when;
    };
    // Number 7 finds two records: the one of E2, which proposed 7 and was rejected with number 0,
    // and the one of E1, which was stored as 7. When employee and number are both given, both must
    // hold, which leaves only the first.
    const Case cases[] = {
        {"E\xd1", 0, {"2026-03-15T08:00:00Z", "2026-03-15T08:02:00Z"}},
        {"", 7, {"2026-03-15T08:01:00Z", "2026-03-15T08:02:00Z"}},  // proposed or stored
        {"E2", 7, {"2026-03-15T08:01:00Z"}},
        {"E3", 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> when;
        for (const auto& r : store->snapshot()->auditRecords(c.employee, c.number)) when.push_back(r.when);
        EXPECT_EQ(when, c.when) << c.employee << " " << c.number;
    }
}

TEST_F(PayrollStoreTest, AnAuditMadeBeforeTheWorkingWasKeptReadsWithout) {
    other.exec("DROP TABLE AXE_AUDITORIA");
    // A missing audit table reads as an empty audit, unlike the payroll tables, whose absence is
    // an error.
    EXPECT_TRUE(store->snapshot()->auditRecords("", 0).empty());
    // An audit table without the EXPLICACION column, where the working is kept. The row inserted
    // next also leaves most columns NULL, and reading must cope with both.
    other.exec(
        "CREATE TABLE AXE_AUDITORIA(ID INTEGER PRIMARY KEY, FECHA TEXT, EMPLEADO TEXT, AUXILIO TEXT, F_INI "
        "TEXT, CUOTA REAL, N_AUXILIO_PROPUESTO INTEGER, ESTADOAXE TEXT, VEREDICTO TEXT, N_AUXILIO INTEGER, "
        "LINEAS TEXT, AVISOS TEXT, CAJAS TEXT, ERRORES TEXT)");
    other.exec(
        "INSERT INTO AXE_AUDITORIA(FECHA, EMPLEADO, VEREDICTO, N_AUXILIO) VALUES('2025-01-01T00:00:00Z', "
        "'E1', 'stored', 1)");
    const auto old = store->snapshot()->auditRecords("E1", 1);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].working, "");
    // The next write adds the column.
    {
        auto unit = store->employeeUnit("E1");
        unit->audit({"2026-01-01T00:00:00Z", {}, "stored", 2, {}, {}, {}, {}, "[]", 0});
        unit->commit();
    }
    // COALESCE keeps a NULL apart from an empty text: the old row stays without a working when the
    // column is added, and only the new row has one.
    EXPECT_EQ(column("SELECT COALESCE(EXPLICACION, 'NULL') FROM AXE_AUDITORIA ORDER BY ID"),
              (std::vector<std::string>{"NULL", "[]"}));
}

TEST_F(PayrollStoreTest, ApprovesAllOrNone) {
    stored(1, axeRow("E1", day(2026, 1, 1), 1));
    stored(2, axeRow("E2", day(2026, 1, 1), 1));
    {
        auto unit = store->payrollUnit();
        // The result lists the numbers that do not exist. Number 1 does exist, but since 3 and 4
        // are missing it must stay pending as well.
        EXPECT_EQ(unit->approve({1, 3, 4}), (std::vector<int64_t>{3, 4}));
        unit->commit();  // even then, nothing is approved
    }
    EXPECT_EQ(column("SELECT ESTADOAXE FROM AXE ORDER BY N_AUXILIO"),
              (std::vector<std::string>{"Pendiente", "Pendiente"}));
    {
        auto unit = store->payrollUnit();
        // An empty result means that every number was found and approved; the order in which they
        // are given does not matter.
        EXPECT_EQ(unit->approve({2, 1}), (std::vector<int64_t>{}));
        unit->commit();
    }
    EXPECT_EQ(column("SELECT ESTADOAXE FROM AXE ORDER BY N_AUXILIO"),
              (std::vector<std::string>{"Aprobado", "Aprobado"}));
}

// --- reads --------------------------------------------------------------------

TEST_F(PayrollStoreTest, ConceptParametersAndTheirTypes) {
    other.exec(
        "INSERT INTO AXT VALUES('02','EDU','Útiles'); INSERT INTO AXT VALUES('01','EDU','Educativo');"
        "INSERT INTO AXT VALUES('03','TRA','Transporte');"
        "INSERT INTO CPT VALUES('EDU','AXE:TPCLD',NULL)");
    {
        auto unit = store->payrollUnit();
        unit->setParam("EDU", "AXE:MNJ_TOPE", "S");
        unit->setParam("EDU", "AXE:MNJ_TOPE", "P");  // replaces
        unit->setParam("TRA", "AXE:MNJ_TOPE", "S");
        unit->commit();
    }
    auto snapshot = store->snapshot();
    // Three outcomes are kept apart here and below: a stored value, a NULL that reads as empty
    // text, and no row at all, which gives no value. Treating the last two alike would hide
    // whether a parameter was ever set.
    EXPECT_EQ(snapshot->param("EDU", "AXE:MNJ_TOPE"), "P");
    EXPECT_EQ(snapshot->param("EDU", "AXE:TPCLD"), "");  // NULL, as the module reads it
    EXPECT_FALSE(snapshot->param("EDU", "AXE:TOPE_DESDE").has_value());
    EXPECT_EQ(snapshot->params("EDU"),
              (std::map<std::string, std::string>{{"AXE:MNJ_TOPE", "P"}, {"AXE:TPCLD", ""}}));
    std::vector<std::string> types;
    // Types come back by code, although 02 was inserted before 01. Their names stay in UTF-8 as in
    // the file, unlike the texts of stored rows and audit records, which are turned into Latin-1.
    for (const AuxilioType& t : snapshot->auxilioTypesOf("EDU")) types.push_back(t.code + " " + t.name);
    EXPECT_EQ(types, (std::vector<std::string>{"01 Educativo", "02 Útiles"}));
    EXPECT_TRUE(snapshot->auxilioTypesOf("NONE").empty());
}

TEST_F(PayrollStoreTest, EmployeesFoundByCodeOrNameAndEveryAuxilioType) {
    other.exec(
        "INSERT INTO EMP VALUES('E10','2020-01-01','MENS','ADMI','Ana Ramírez');"
        "INSERT INTO EMP VALUES('E2','2020-01-01','MENS','ADMI','Luis 100%');"
        "INSERT INTO EMP VALUES('X1','2020-01-01','MENS','ADMI','Marta Ana Díaz');"
        "INSERT INTO AXT VALUES('02','EDU','Útiles'); INSERT INTO AXT VALUES('01','TRA','Transporte')");
    auto codes = [&](std::string_view text, size_t limit) {
        std::vector<std::string> out;
        for (const EmployeeEntry& e : store->snapshot()->findEmployees(text, limit)) out.push_back(e.code);
        return out;
    };
    // The text may stand anywhere in the name, so the middle name in "Marta Ana Díaz" is found
    // too.
    EXPECT_EQ(codes("ana", 10), (std::vector<std::string>{"E10", "X1"}));  // by name, any case
    EXPECT_EQ(codes("E1", 10), (std::vector<std::string>{"E10"}));         // by code
    // Passed on unescaped, % would be a pattern that matches all three employees.
    EXPECT_EQ(codes("%", 10), (std::vector<std::string>{"E2"}));           // a wildcard matches itself
    // Empty text matches everyone, and the limit then drops X1. Codes sort as text, which puts E10
    // before E2.
    EXPECT_EQ(codes("", 2), (std::vector<std::string>{"E10", "E2"}));
    EXPECT_EQ(store->snapshot()->findEmployees("Ramírez", 10).at(0).name, "Ana Ramírez");

    std::vector<std::string> types;
    for (const AuxilioTypeEntry& t : store->snapshot()->auxilioTypes())
        types.push_back(t.code + " " + t.name + " " + t.conceptCode);
    EXPECT_EQ(types, (std::vector<std::string>{"01 Transporte TRA", "02 Útiles EDU"}));
}

TEST_F(PayrollStoreTest, RowsOfOneEmployeeInLatin1) {
    stored(3, axeRow("E1", day(2026, 5, 1), 300, "Revisi\xf3n"));
    stored(1, axeRow("E1", day(2026, 1, 1), 100, "Aprobado"));
    stored(2, axeRow("E2", day(2026, 2, 1), 200));
    // Stored as Latin-1 \xf3 and found in the file as UTF-8, so other clients of the database read
    // the accent correctly. The reads below must turn it back.
    EXPECT_EQ(column("SELECT ESTADOAXE FROM AXE WHERE N_AUXILIO = 3"),
              (std::vector<std::string>{"Revisión"}));

    const std::vector<StoredRow> rows = store->snapshot()->rowsOf("E1");
    // An ASSERT, because the lines below index the vector. The rows come back as 1 and 3 although
    // 3 was stored first.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[0].auxilio, "01");
    EXPECT_EQ(rows[0].start, day(2026, 1, 1));
    EXPECT_EQ(rows[0].installment, 100);
    EXPECT_EQ(rows[0].state, "Aprobado");
    EXPECT_EQ(rows[1].number, 3);
    EXPECT_EQ(rows[1].state, "Revisi\xf3n");
    EXPECT_TRUE(store->snapshot()->rowsOf("E9").empty());
}

TEST_F(PayrollStoreTest, ImportMarksAreReadWithoutWriting) {
    EXPECT_FALSE(store->snapshot()->importMark("abc").has_value());
    // Asking for a mark must not create the table that holds the marks, since a snapshot only
    // reads.
    EXPECT_TRUE(column("SELECT name FROM sqlite_schema WHERE name = 'AXE_IMPORTACION'").empty());
    for (const ImportMark& mark : {ImportMark{3, false, "rows.csv", "2026-03-15T08:00:00Z"},
                                   ImportMark{9, true, "renamed.csv", "2026-03-15T09:00:00Z"}}) {
        auto unit = store->payrollUnit();
        unit->recordImportMark("abc", mark);
        unit->commit();
        const auto read = store->snapshot()->importMark("abc");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->line, mark.line);
        EXPECT_EQ(read->finished, mark.finished);
        EXPECT_EQ(read->name, mark.name);
        EXPECT_EQ(read->when, mark.when);
    }
    EXPECT_FALSE(store->snapshot()->importMark("def").has_value());
}

TEST_F(PayrollStoreTest, TheHostReadsThroughItsUnitAndKeepsItsJournal) {
    other.exec(
        "INSERT INTO EMP VALUES('E1','20200101','MENS','EMPL','Ana');"
        "INSERT INTO VSY VALUES(1,2,3)");
    // Declared outside the block so that the host outlives its unit. Once the unit is gone only
    // the buffers and the journal are read, and no further fetch is made.
    std::unique_ptr<PayrollHost> host;
    {
        auto unit = store->snapshot();
        host = unit->host();
        // The key goes into the record buffer before the fetch, which looks the row up by it and
        // fills the rest of the same buffer; 0 means the row was found.
        host->buffers().EMP.EMPLEADO = "E1";
        EXPECT_EQ(host->fetch(File::EMP), 0);
        EXPECT_TRUE(host->loadSystemValues());
        host->journal().warn("a warning of the caller");
    }
    EXPECT_EQ(host->buffers().EMP.NOMBRE.str(), "Ana");
    EXPECT_EQ(host->buffers().VSY.SALMIN_CONVENCIONAL, 3);
    EXPECT_EQ(host->journal().warnings, (std::vector<std::string>{"a warning of the caller"}));
    EXPECT_FALSE(host->journal().failed());
}

TEST(PayrollStoreFailure, ADatabaseThatFailsNeverReadsAsNoRow) {
    struct Case {
        const char* broken;  // what another client does after the store opened
        std::function<void(ReadUnit&)> read;
    };
    // A probe reads three tables in one statement, so it appears three times, each time with a
    // different table dropped. A table that is gone must surface as an error, even in reads that
    // could answer false or an empty list.
    const Case cases[] = {
        {"DROP TABLE EMP", [](ReadUnit& u) { u.hasEmployee("E1"); }},
        {"DROP TABLE AXT", [](ReadUnit& u) { u.hasAuxilioType("01"); }},
        {"DROP TABLE AXT", [](ReadUnit& u) { u.auxilioTypes(); }},
        {"DROP TABLE EMP", [](ReadUnit& u) { u.findEmployees("E", 10); }},
        {"DROP TABLE CPT", [](ReadUnit& u) { u.param("EDU", "AXE:MNJ_TOPE"); }},
        {"DROP TABLE CPT", [](ReadUnit& u) { u.params("EDU"); }},
        {"DROP TABLE AXE", [](ReadUnit& u) { u.nextFreeNumber(); }},
        {"DROP TABLE EMP", [](ReadUnit& u) { u.probeRow("E1", "01"); }},
        {"DROP TABLE AXT", [](ReadUnit& u) { u.probeRow("E1", "01"); }},
        {"DROP TABLE AXE", [](ReadUnit& u) { u.probeRow("E1", "01"); }},
        {"DROP TABLE AXE", [](ReadUnit& u) { u.rowsOf("E1"); }},
        {"DROP TABLE AXE",
         [](ReadUnit& u) {
             u.storedAs(1, {"E1", "01", 1, 1, "1", "Pendiente"});
         }},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const std::string p = tmp.path("payroll.db");
        initPayrollStore(p);
        auto store = openPayrollStore(p, Access::ReadWrite, kNoWait);
        // The table is dropped only after the store has opened, because opening checks the tables
        // and would refuse the file. The temporary connection closes at the end of the statement.
        sqlite::Db::open(p).exec(c.broken);
        // A read that took the failure for "no row" would throw nothing, and the nullopt from
        // kindThrown would fail the comparison. The next line repeats the read inside a writing
        // unit.
        EXPECT_EQ(kindThrown([&] { c.read(*store->snapshot()); }), StoreError::Kind::Io) << c.broken;
        EXPECT_EQ(kindThrown([&] { c.read(*store->employeeUnit("E1")); }), StoreError::Kind::Io) << c.broken;
    }
}

// --- the demo -----------------------------------------------------------------

TEST(DemoSite, OnlyADemoMayBeReplaced) {
    TempDir tmp;
    const std::string demo = tmp.path("demo.db");
    initPayrollStore(demo);
    {
        DemoPayroll d;
        d.created = "2026-03-15T08:00:00Z";
        d.description = "demostración";
        EmpRecord e;
        e.EMPLEADO = "1001";
        e.F_INGRESO = Date{day(2020, 1, 1)};
        // The name is split after the escape because the following "a" is itself a hex digit and
        // would become part of \xed.
        e.NOMBRE =
            "Mar\xed"
            "a";
        d.employees.push_back(e);
        d.params.push_back({"EDU", "AXE:MNJ_TOPE", "P"});
        AxeRecord row = axeRow("1001", day(2025, 2, 10), 1500, "Aprobado");
        // A demo row brings its own number as text, since fillDemo takes whole rows and no
        // separate number as storeRow does.
        row.N_AUXILIO = "1";
        d.rows.push_back(row);
        auto store = openPayrollStore(demo, Access::ReadWrite, kNoWait);
        auto unit = store->payrollUnit();
        unit->fillDemo(d);
        unit->commit();
        EXPECT_EQ(store->snapshot()->rowsOf("1001").size(), 1u);
        EXPECT_EQ(store->snapshot()->param("EDU", "AXE:MNJ_TOPE"), "P");
    }
    // The block above has closed the store, so this reads what really reached the file: the name
    // in UTF-8 and the date in compact form.
    auto name = sqlite::Db::open(demo).prepare("SELECT NOMBRE || ' ' || F_INGRESO FROM EMP");
    ASSERT_TRUE(name.step());
    EXPECT_EQ(name.columnText(0), "María 20200101");

    initPayrollStore(tmp.path("payroll.db"));
    sqlite::Db::create(tmp.path("plain.db")).exec("CREATE TABLE T(x)");
    std::ofstream(tmp.path("text.db"))
        << "this is a text file and not a database, long enough for a header.....";
    fs::create_directory(tmp.path("dir"));
    struct Case {
        std::string name;
        DemoSite::Kind kind;
        std::string why;
    };
    // Filling is what makes a demo: payroll.db was only initialised and counts as something else,
    // so it may not be replaced. A reason is given only for the sites of kind Other, and a path
    // with nothing on it is Empty.
    const Case cases[] = {
        {"demo.db", DemoSite::Kind::Demo, ""},
        {"none.db", DemoSite::Kind::Empty, ""},
        {"payroll.db", DemoSite::Kind::Other, "it is a payroll database that axe demo did not make"},
        {"plain.db", DemoSite::Kind::Other, "it is not a payroll database"},
        {"text.db", DemoSite::Kind::Other, "it cannot be read as a database (file is not a database)"},
        {"dir", DemoSite::Kind::Other, "it is not a regular file"},
    };
    for (const Case& c : cases) {
        const DemoSite site = demoSite(tmp.path(c.name));
        EXPECT_EQ(site.kind, c.kind) << c.name;
        // The reason is compared word for word, including the SQLite message in brackets for the
        // text file, so rewording it means changing this table.
        EXPECT_EQ(site.why, c.why) << c.name;
    }
}

TEST(StoreFiles, NameTheDatabaseAndItsJournals) {
    std::vector<std::string> paths;
    // Only names are compared, with the database first. The others carry SQLite's own suffixes for
    // the rollback journal, the write-ahead log and its shared memory.
    for (const StoreFile& f : storeFiles("/data/payroll.db")) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/data/payroll.db", "/data/payroll.db-journal",
                                               "/data/payroll.db-wal", "/data/payroll.db-shm"}));
}

}  // namespace
}  // namespace axe::store
