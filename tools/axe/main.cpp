// axe: the auxilio validation module run against a payroll database.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/shown.h"
#include "app/version.h"
#include "cli/tool.h"
#include "host/common.h"
#include "store/payroll_store.h"

namespace {

// Edits (insert, delete, change, swap of two neighbours) between two words.
size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known word nearest to a mistyped one, when it is near enough.
std::string nearest(const std::string& typed, const std::vector<std::string>& known) {
    std::string best;
    size_t bestDistance = std::max<size_t>(2, typed.size() / 3) + 1;
    for (const std::string& k : known) {
        const size_t d = distance(typed, k);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

// For the first word of the command line that is no command, the line to
// say instead ("unknown command …; did you mean …?"); for the first flag
// its command does not know, "; did you mean …?" to add; "" otherwise.
std::string suggestion(CLI::App& app, int argc, char** argv) {
    CLI::App* command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (command == nullptr) {
            if (word.rfind("-", 0) == 0) continue;
            std::vector<std::string> names;
            for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
            if (std::find(names.begin(), names.end(), word) != names.end()) {
                command = app.get_subcommand(word);
                continue;
            }
            const std::string near = nearest(word, names);
            std::string all;
            for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
            return "unknown command \"" + word + "\"" +
                   (near.empty() ? "; the commands: " + all : "; did you mean \"" + near + "\"?");
        }
        if (word.rfind("--", 0) != 0) continue;
        const std::string flag = word.substr(0, word.find('='));
        std::vector<std::string> flags;
        for (const CLI::App* scope : {static_cast<const CLI::App*>(command), static_cast<const CLI::App*>(&app)}) {
            for (const CLI::Option* o : scope->get_options()) {
                for (const std::string& name : o->get_lnames()) flags.push_back("--" + name);
            }
        }
        if (std::find(flags.begin(), flags.end(), flag) != flags.end()) continue;
        const std::string near = nearest(flag, flags);
        return near.empty() ? "" : "; did you mean \"" + near + "\"?";
    }
    return "";
}

#ifndef AXE_FULL_TOOL
// Whether the command line needs the full tool: the service, an XLSX
// export, or a PostgreSQL database named anywhere in it.
bool needsFullTool(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (i == 1 && word == "serve") return true;
        if (word == "--format=xlsx" || (word == "--format" && i + 1 < argc && std::string_view(argv[i + 1]) == "xlsx")) {
            return true;
        }
        if (const size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            word = word.substr(eq + 1);
        }
        if (axe::store::isPostgresUri(word)) return true;
    }
    return false;
}

// Runs the full tool on the same command line, in this process's place.
int runFullTool(char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::filesystem::path dir = std::filesystem::path(self).parent_path();
        for (const std::filesystem::path& full : {dir / "axe-full", dir / ".." / "libexec" / "axe" / "axe-full"}) {
            if (::access(full.c_str(), X_OK) == 0) ::execv(full.c_str(), argv);
        }
    }
    std::cerr << "axe: this command needs axe-full (PostgreSQL, the service and XLSX exports), which is not installed beside axe\n";
    return axe::tool::kExitInternal;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace axe::tool;
#ifndef AXE_FULL_TOOL
    if (needsFullTool(argc, argv)) return runFullTool(argv);
#endif
    if (argc > 0 && std::string(argv[0]).find('/') != std::string::npos) invokedAs() = argv[0];
    CLI::App app{"axe: validates auxilio rows against a payroll database"};
    app.set_version_flag("--version", std::string("axe ") + axe::app::toolVersion());
    app.require_subcommand(1);
    int status = kExitPass;
    addInitCommand(app, status);
    addCheckCommand(app, status);
    addAddCommand(app, status);
    addApproveCommand(app, status);
    addImportCommand(app, status);
    addParamCommand(app, status);
    addDemoCommand(app, status);
    addAuditCommand(app, status);
#ifdef AXE_FULL_TOOL
    addServeCommand(app, status);
#else
    // Listed with the others; run by axe-full (needsFullTool).
    app.add_subcommand("serve", "The JSON API and the clerks' page over HTTP (axe serve --help)")->allow_extras();
#endif
    addPeopleCommands(app, status);
    addRoomCommand(app, status);
    addMasterCommands(app, status);
    addDatedCommands(app, status);
    addReplayCommand(app, status);

    // One line whatever the message holds: control characters shown as
    // escapes, so that no value can move the cursor or add a line.
    auto line = [](const char* message) { return axe::app::shownValue(message, std::string::npos); };
    auto prefix = [&app] {
        std::string p = "axe";
        for (const CLI::App* sub : app.get_subcommands()) p += " " + sub->get_name();
        return p + ": ";
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        const std::string hint = suggestion(app, argc, argv);
        if (hint.rfind("unknown command", 0) == 0) {
            std::cerr << "axe: " << line(hint.c_str()) << "\n";
        } else {
            std::cerr << prefix() << line(e.what()) << line(hint.c_str()) << "\n";
        }
        return kExitUsage;
    } catch (const axe::app::Error& e) {
        std::cerr << prefix() << line(e.what()) << "\n";
        return exitStatus(e.kind());
    } catch (const axe::store::StoreError& e) {
        // The store's line names the database, or the holder of a lock.
        std::cerr << prefix() << line(e.what()) << "\n";
        return kExitDatabase;
    } catch (const axe::DatabaseFailure& e) {
        std::cerr << prefix() << "database error: " << line(e.what()) << "\n";
        return kExitDatabase;
    } catch (const std::exception& e) {
        // Not the database and not the input: a fault of the tool itself.
        std::cerr << prefix() << "internal error: " << line(e.what()) << "\n";
        return kExitInternal;
    }
    return status;
}
