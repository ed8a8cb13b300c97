// What the commands share beyond their flags: opening the payroll with its
// notice on standard error, a decision's exit status, and reading a file
// named on the command line.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/shown.h"
#include "cli/tool.h"
#include "support/latin1.h"
#include "support/trim.h"

namespace axe::tool {

// Gives the commands their shared steps around the app layer: opening a store, naming who acts,
// turning a verdict into an exit status, reading a file and converting an argument to Latin-1. The
// opened store is passed on to cliActor, which also needs the path to tell a server from a file.
// An unreadable file or unconvertible argument becomes a BadInput error that quotes the path or
// value through shownValue.
std::unique_ptr<app::PayrollStore> openPayroll(const std::string& path, store::Access access) {
    app::OpenedPayroll opened = app::openPayroll(path, access);
    if (!opened.notice.empty()) std::cerr << "axe: " << app::shownValue(opened.notice, std::string::npos) << "\n";
    // The move is needed: a member of a local is not moved implicitly on return, and a unique_ptr
    // cannot be copied.
    return std::move(opened.store);
}

app::Actor cliActor(app::PayrollStore& payroll, const std::string& db) {
    // On PostgreSQL the server knows who connected; on a file, the OS does.
    if (store::storeFiles(db).empty()) return app::localActor(payroll, "");
    std::string login;
    // getpwuid gives null for a user id with no passwd entry, as happens in containers; the login
    // then becomes a text such as "uid 1000". An empty login is what the server branch passes, so
    // it must not reach the call below.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) login = pw->pw_name;
    if (login.empty()) login = "uid " + std::to_string(::geteuid());
    return app::localActor(payroll, login);
}

int outcomeStatus(const app::Outcome& o) {
    using app::Verdict;
    switch (o.verdict) {
        case Verdict::Passed:
        case Verdict::Stored:
        case Verdict::StoredCutDown:
            return kExitPass;
        case Verdict::Rejected:
            return kExitRejected;
        case Verdict::AlreadyStored:
        case Verdict::Conflict:
        case Verdict::Duplicate:
            return kExitUsage;
        case Verdict::NotValidated:
            return kExitDatabase;
    }
    // Reached only by a value outside the cases above; it counts as rejected, so an unknown
    // verdict does not read as success.
    return kExitRejected;
}

std::string readInputFile(const std::string& path) {
    const std::string shown = app::shownValue(path, std::string::npos);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw app::Error(app::Error::Kind::BadInput, "file-read", "cannot read " + shown + ": " + std::strerror(errno));
    std::ostringstream s;
    // An empty file makes this insertion set failbit on s, which is not tested, so the result is
    // an empty string and no error.
    s << in.rdbuf();
    if (in.bad()) throw app::Error(app::Error::Kind::BadInput, "file-read", "cannot read " + shown);
    return s.str();
}

std::string latin1Argument(const std::string& flag, const std::string& utf8) {
    const std::string_view text = trimBlanks(utf8);
    const auto latin1 = utf8ToLatin1Strict(text);
    if (!latin1) {
        throw app::Error(app::Error::Kind::BadInput, "field-not-latin1",
                         "bad " + flag + " \"" + app::shownValue(utf8) + "\": has a character with no Latin-1 form");
    }
    return *latin1;
}

}  // namespace axe::tool
