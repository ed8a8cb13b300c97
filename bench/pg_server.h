// A throwaway PostgreSQL server for a benchmark run, started in a folder
// of its own by scripts/pg_server.sh (AXE_PG_MAX_CONNECTIONS in the
// environment sets its max_connections) and stopped and removed at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

class PgServer {
public:
    explicit PgServer(std::string dir) : dir_(std::move(dir)) {
        const std::string command = "bash '" + std::string(AXE_PG_SERVER_SCRIPT) + "' start '" + dir_ + "'";
        FILE* p = popen(command.c_str(), "r");
        if (p == nullptr) throw std::runtime_error("cannot run " + std::string(AXE_PG_SERVER_SCRIPT));
        char buf[1024];
        while (std::fgets(buf, sizeof buf, p) != nullptr) uri_ += buf;
        const int status = pclose(p);
        while (!uri_.empty() && (uri_.back() == '\n' || uri_.back() == '\r')) uri_.pop_back();
        started_ = true;
        if (status != 0 || uri_.empty())
            throw std::runtime_error("the PostgreSQL server in " + dir_ + " did not start");
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() {
        if (!started_) return;
        const std::string command = "bash '" + std::string(AXE_PG_SERVER_SCRIPT) + "' stop '" + dir_ + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not stop the server in %s\n", dir_.c_str());
    }
    const std::string& uri() const { return uri_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_, uri_;
    bool started_ = false;
};
