// The payroll store on a SQLite file: what the factory of payroll_store.h
// calls for a location that is a file path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/payroll_store.h"

namespace axe::store {

std::unique_ptr<PayrollStore> openSqliteStore(const std::string& path, Access access, Wait wait);
void initSqliteStore(const std::string& path);
DemoSite sqliteDemoSite(const std::string& path);
std::vector<StoreFile> sqliteStoreFiles(const std::string& path);

}  // namespace axe::store
