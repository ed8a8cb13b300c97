// The payroll store on a PostgreSQL server: what the factory of
// payroll_store.h calls for a location that is a postgresql:// or
// postgres:// URI. The payroll lives in the schema the URI's
// options=-csearch_path=... names, or in public.
#pragma once

#include <memory>
#include <string>

#include "store/payroll_store.h"

namespace axe::store {

std::unique_ptr<PayrollStore> openPostgresStore(const std::string& uri, Access access, Wait wait);
void initPostgresStore(const std::string& uri);
DemoSite postgresDemoSite(const std::string& uri);
void removePostgresDemo(const std::string& uri);

}  // namespace axe::store
