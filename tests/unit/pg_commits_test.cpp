// What a bulk writer on PostgreSQL trusts a row checked ahead by: nobody
// but its own units committed since the check's snapshot. The snapshots'
// arithmetic runs everywhere; the store's answers on a throwaway server of
// the test's own (any other test's transaction on a shared server counts
// as another connection's, as it must), where AXE_TEST_PG says the machine
// has PostgreSQL; skipped without it unless AXE_TEST_PG_REQUIRED is set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "db/postgres/pg_db.h"
#include "pg_server.h"
#include "store/payroll_store.h"
#include "store/postgres/commits_since.h"

namespace axe::store {
namespace {

TEST(PgSnapshots, OnlyTransactionsOfOthersThatEndedInBetweenCount) {
    struct Case {
        const char* name;
        const char* then;
        const char* now;
        std::vector<uint64_t> own;
        bool others;
    };
    const std::vector<Case> cases = {
        {"nothing happened", "100:100:", "100:100:", {}, false},
        {"our unit committed", "100:100:", "101:101:", {100}, false},
        {"another's committed", "100:100:", "101:101:", {}, true},
        {"ours and another's", "100:100:", "102:102:", {101}, true},
        {"running then, ours, ended", "100:105:100,103", "106:106:", {100, 103, 105}, false},
        {"running then, another's, ended", "100:105:100,103", "106:106:", {100, 105}, true},
        {"running then and still", "100:105:100,103", "105:106:105", {100}, true},
        {"running then and still, ours ended", "100:105:100,103", "103:106:103,105", {100}, false},
        {"begun since, still running", "100:100:", "100:103:100,101,102", {}, false},
        {"begun since, one ended", "100:100:", "100:103:100,102", {}, true},
        {"ended before then", "90:100:95", "100:100:", {}, true},
        {"ended before then, ours", "90:100:95", "100:100:", {95}, false},
        {"now before then", "100:110:", "100:105:", {}, true},
    };
    for (const Case& c : cases) {
        const auto then = pgmark::parseSnapshot(c.then), now = pgmark::parseSnapshot(c.now);
        ASSERT_TRUE(then && now) << c.name;
        EXPECT_EQ(pgmark::othersEnded(*then, *now, c.own), c.others) << c.name;
    }
}

TEST(PgSnapshots, OnlyTheServersTextReadsAsASnapshot) {
    const auto s = pgmark::parseSnapshot("10:20:15,11");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->xmin, 10u);
    EXPECT_EQ(s->xmax, 20u);
    EXPECT_EQ(s->running, (std::vector<uint64_t>{11, 15}));
    for (const char* text : {"", "10:20", "a:20:", "20:10:", "10:20:25", "10:20:5", "10:20:11,", "10:20:,11",
                             "10:20:11,,12", "-1:20:", "10:20: 11"}) {
        EXPECT_FALSE(pgmark::parseSnapshot(text)) << text;
    }
}

// --- the store on a server ----------------------------------------------------

AxeRecord pendingRow(const char* employee) {
    AxeRecord a;
    a.EMPLEADO = employee;
    a.AUXILIO = "01";
    a.CUOTA = 1;
    a.ESTADOAXE = "Pendiente";
    return a;
}

class PgCommitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("AXE_TEST_PG");
        if (base == nullptr || *base == '\0') {
            if (std::getenv("AXE_TEST_PG_REQUIRED") != nullptr) FAIL() << "AXE_TEST_PG is not set";
            GTEST_SKIP() << "no PostgreSQL server: run scripts/test.sh";
        }
        char dir[] = "/tmp/axe-pg-commits-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        try {
            server_ = std::make_unique<PgServer>(dir);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        uri_ = server_->uri() + (server_->uri().find('?') == std::string::npos ? "?" : "&") +
               "options=-csearch_path%3Dpayroll";
        initPayrollStore(uri_);
        other_ = std::make_unique<pg::Db>(pg::Db::open(uri_, pg::Wait(5000)));
        other_->exec("INSERT INTO EMP VALUES('E1','20200101','QUIN','EMPL','x'),('E2','20200101','QUIN','EMPL','y')");
        writer_ = openPayrollStore(uri_, Access::ReadWrite, Wait(5000));
        reader_ = openPayrollStore(uri_, Access::ReadOnly, Wait(5000));
    }
    void TearDown() override {
        writer_.reset();
        reader_.reset();
        other_.reset();
        server_.reset();
    }

    // What a worker's check saw.
    std::string mark() { return reader_->snapshot()->seenMark(); }

    // Whether a bulk unit, holding E1, takes the mark as passed by
    // another connection's commit; the unit stores a row under it when
    // `store` says so.
    bool othersSince(const std::string& m, bool store = false) {
        const std::unique_ptr<WriteUnit> unit = writer_->bulkUnit();
        unit->holdEmployee("E1");
        const bool others = unit->othersCommittedSince(m);
        if (store) {
            unit->storeRow(unit->nextFreeNumber(), pendingRow("E2"));
            unit->commit();
        }
        return others;
    }

    std::unique_ptr<PgServer> server_;
    std::string uri_;
    std::unique_ptr<pg::Db> other_;
    std::unique_ptr<PayrollStore> writer_, reader_;
};

TEST_F(PgCommitsTest, OwnUnitsPassAndAnotherConnectionsCommitDoesNot) {
    ASSERT_TRUE(writer_->marksSnapshots());
    const std::string first = mark();
    ASSERT_FALSE(first.empty());
    EXPECT_FALSE(othersSince(first, true));
    // The writer's own commit, twice over, and the mark still holds.
    EXPECT_FALSE(othersSince(first, true));
    EXPECT_FALSE(othersSince(first));

    other_->exec("INSERT INTO HSL VALUES('E1','20260101',900000)");
    EXPECT_TRUE(othersSince(first));
    const std::string after = mark();
    EXPECT_FALSE(othersSince(after));

    // Running when the check looked, committed before the unit did: the
    // check did not see it.
    other_->exec("BEGIN; INSERT INTO HSL VALUES('E1','20260201',950000)");
    const std::string during = mark();
    other_->exec("COMMIT");
    EXPECT_TRUE(othersSince(during));

    // Undone is counted too: nothing tells it from a commit.
    const std::string beforeUndone = mark();
    other_->exec("BEGIN; INSERT INTO HSL VALUES('E2','20260101',1); ROLLBACK");
    EXPECT_TRUE(othersSince(beforeUndone));

    for (const char* unreadable : {"", "not a snapshot"}) EXPECT_TRUE(othersSince(unreadable)) << unreadable;
}

// A unit open while the check looked, committed before the next used it;
// what it stored after a validation of its own is its own too.
TEST_F(PgCommitsTest, AMarkTakenDuringTheWritersOwnUnitHoldsAfterItCommits) {
    std::string during;
    {
        const std::unique_ptr<WriteUnit> unit = writer_->bulkUnit();
        unit->holdEmployee("E2");
        {
            const std::unique_ptr<PayrollHost> host = unit->host();
            host->send(axe::File::EMP, "SELECT * FROM EMP");
            ASSERT_EQ(host->next(axe::File::EMP), 0);
        }
        unit->storeRow(unit->nextFreeNumber(), pendingRow("E2"));
        during = mark();
        EXPECT_FALSE(unit->othersCommittedSince(during));
        unit->commit();
    }
    EXPECT_FALSE(othersSince(during));
}

}  // namespace
}  // namespace axe::store
