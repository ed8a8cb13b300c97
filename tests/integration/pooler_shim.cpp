// A stand-in for a connection pooler or proxy that answers SHOW
// standard_conforming_strings with "off" whatever the session set: loaded
// into the tool with LD_PRELOAD, it rewrites that one query on its way to
// libpq. The tool must then refuse to run.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <cstring>

extern "C" __attribute__((visibility("default"))) PGresult* PQexecParams(
    PGconn* conn, const char* command, int nParams, const Oid* paramTypes, const char* const* paramValues,
    const int* paramLengths, const int* paramFormats, int resultFormat) {
    using Real =
        PGresult* (*)(PGconn*, const char*, int, const Oid*, const char* const*, const int*, const int*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "PQexecParams"));
    if (std::strcmp(command,
                    "SELECT current_setting('standard_conforming_strings'), "
                    "current_setting('session_replication_role')") == 0) {
        command = "SELECT 'off'::text, current_setting('session_replication_role')";
    }
    return real(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}
