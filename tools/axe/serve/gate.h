// The connections of `axe serve`, held apart from its workers. A gate
// thread holds every open connection that is not being answered: it reads
// each request's header block without blocking, under a deadline and a
// size limit, and only a complete block goes to a worker. A worker answers
// the request (the routes see the rest through httplib as usual), then
// gives the connection back to the gate to wait for the next one. So an
// idle keep-alive connection, a slow sender of headers or a flood of
// header lines never holds a worker, and the log's time runs from the
// request's first byte.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace axe::tool {

struct GateLimits {
    size_t workers = 8;
    size_t headerBlock = size_t{64} << 10;  // past it: 431
    // From a request's first byte: to its blank line (then 408), and to
    // the end of its body, with time for its declared length on top.
    std::chrono::milliseconds requestDeadline{10'000};
    size_t bodyBytesPerSecond = size_t{256} << 10;
    std::chrono::milliseconds idle{30'000};      // a kept-alive connection with nothing sent: closed
    std::chrono::milliseconds writeDeadline{10'000};
    size_t connections = 1024;  // held at most (each may buffer a header block); the oldest idle one goes first
    int backlog = 1024;                          // connections the kernel queues before accept
    size_t requestsPerConnection = 1000;
};

// The request a worker thread is answering.
struct GatedRequest {
    std::chrono::steady_clock::time_point firstByte;  // of its request line
    std::chrono::steady_clock::time_point deadline;   // for its body too
    bool closeAfter = false;                          // its body was not read: the connection ends
    size_t bodyBytesPerSecond = 0;
};
// The calling worker's request; nullptr on a thread that answers none.
GatedRequest* gatedRequest();

// Before a body is read: gives the request time for its declared length.
void allowBody(size_t length);

class GatedServer : public httplib::Server {
public:
    explicit GatedServer(GateLimits limits);
    ~GatedServer() override;

    // listen_after_bind with the gate and the workers running; on return
    // (after stop()), every request a worker had taken up has been answered.
    bool serve();

    struct Impl;

private:
    // Called on the accepting thread for each new connection: it goes to
    // the gate at once.
    bool process_and_close_socket(socket_t sock) override;

    std::unique_ptr<Impl> impl_;
};

}  // namespace axe::tool
