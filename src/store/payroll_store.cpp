#include "store/payroll_store.h"

#include "db/postgres/pg_db.h"
#include "store/postgres/pg_store.h"
#include "store/sqlite/sqlite_store.h"

namespace axe::store {

// A PostgreSQL URI names a server's database; anything else is a file.

std::string shownLocation(const std::string& location) {
    return pg::isUri(location) ? pg::maskedUri(location) : location;
}

std::unique_ptr<PayrollStore> openPayrollStore(const std::string& location, Access access, Wait wait) {
    if (pg::isUri(location)) return openPostgresStore(location, access, wait);
    return openSqliteStore(location, access, wait);
}

void initPayrollStore(const std::string& location) {
    if (pg::isUri(location)) return initPostgresStore(location);
    initSqliteStore(location);
}

DemoSite demoSite(const std::string& location) {
    if (pg::isUri(location)) return postgresDemoSite(location);
    return sqliteDemoSite(location);
}

void removeDemoPayroll(const std::string& location) {
    if (pg::isUri(location)) return removePostgresDemo(location);
    throw StoreError(StoreError::Kind::NotOurs, "a demo in a file is replaced by renaming: " + location);
}

std::vector<StoreFile> storeFiles(const std::string& location) {
    if (pg::isUri(location)) return {};
    return sqliteStoreFiles(location);
}

}  // namespace axe::store
