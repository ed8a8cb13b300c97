#include "store/payroll_store.h"

#include "store/sqlite/sqlite_store.h"

namespace axe::store {

// Every location is a SQLite file for now; a PostgreSQL store would be
// chosen here by its "postgresql://" URI.

std::unique_ptr<PayrollStore> openPayrollStore(const std::string& location, Access access, Wait wait) {
    return openSqliteStore(location, access, wait);
}

void initPayrollStore(const std::string& location) { initSqliteStore(location); }

DemoSite demoSite(const std::string& location) { return sqliteDemoSite(location); }

std::vector<StoreFile> storeFiles(const std::string& location) { return sqliteStoreFiles(location); }

}  // namespace axe::store
