// `axe serve` started for a benchmark on a free loopback port, stopped
// (SIGTERM, then reaped) when it goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The constructor spawns the tool with its standard output sent to a temporary file, then polls
// that file until the listening line shows up and takes the port from it. A fully constructed
// object therefore has a port clients can connect to. The destructor ends the child before it
// deletes the file the child writes to.
extern char** environ;

class ServeProcess {
public:
    ServeProcess(const std::string& db, const std::vector<std::string>& extra) {
        // The process id separates concurrent benchmark runs, the counter separates several
        // servers within one run.
        out_ = std::filesystem::temp_directory_path() / ("axe-serve-" + std::to_string(getpid()) + "-" +
                                                         std::to_string(counter_++) + ".out");
        std::vector<std::string> args = {AXE_TOOL_PATH, "serve", "--db", db, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, AXE_TOOL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start axe serve");
        const std::string marker = "listening on http://127.0.0.1:";
        // At most 500 tries with 20 ms between them, so about 10 seconds.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::ifstream in(out_);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t at = text.find(marker);
            // The slash after the port shows that the number is complete: a half-written "80" of
            // "8080/" would otherwise be taken as port 80.
            if (at != std::string::npos && text.find('/', at + marker.size()) != std::string::npos) {
                port_ = std::stoi(text.substr(at + marker.size()));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (port_ == 0) throw std::runtime_error("axe serve did not start");
    }
    ~ServeProcess() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::filesystem::remove(out_);
    }
    // A copy would signal and reap the same child twice.
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path out_;
    pid_t pid_ = -1;
    int port_ = 0;
};
