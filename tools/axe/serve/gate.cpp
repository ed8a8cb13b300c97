/*
 * Passes each client connection back and forth between one polling thread and a pool of workers,
 * so that one side at a time reads its socket. An accepted socket becomes a Connection and goes
 * through the mutex-guarded inbox to runGate, which buffers bytes until a header block is
 * complete. It then goes to answer on a worker, where httplib parses the request out of that same
 * buffer through ConnectionStream, and a kept-alive or draining connection returns through the
 * inbox. Dropping the last Held closes the socket. Shutdown joins the gate before the workers, so
 * nothing is dispatched to a pool that has ended.
 */
#include "serve/gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace axe::tool {

using Clock = std::chrono::steady_clock;

namespace {

// Points at the GatedRequest on the stack of answer, so it is valid only on that worker thread and
// only until answer returns.
thread_local GatedRequest* current = nullptr;

// One client connection, with the bytes read from it that no request has
// taken yet.
struct Connection {
    int fd = -1;
    std::string buffer;
    // Bytes before this offset are already parsed but stay in the buffer until it is refilled or
    // answer erases them. What lies after it belongs to the same request's body or to the next
    // request.
    size_t taken = 0;                // of buffer, by the request being answered
    Clock::time_point firstByte{};   // of the request being gathered; zero: none yet
    Clock::time_point since{};       // in the gate since
    size_t answered = 0;
    bool draining = false;           // answered and ended: what still comes is thrown away
    Clock::time_point drainUntil{};

    // The last Held to go closes the socket, so a connection is ended by letting go of it. Copying
    // the struct itself would close the descriptor twice.
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};
using Held = std::shared_ptr<Connection>;

constexpr Clock::time_point kNone{};
// How long a finished connection may still send before it is closed.
constexpr std::chrono::milliseconds kDrain{1000};
// With the gate's 16 KiB chunk this is at most 64 * 16384 bytes, 1 MiB, from one connection before
// the next gets its turn.
constexpr size_t kReadsPerRound = 64;

// Bare line feeds count as well as CRLF. The whole buffer is searched each time, so a blank line
// split between two reads is still found.
bool headerComplete(const std::string& b) {
    return b.find("\r\n\r\n") != std::string::npos || b.find("\n\n") != std::string::npos;
}

// Waits until the socket is ready for `events` or `until` has passed.
bool waitFor(int fd, short events, Clock::time_point until) {
    // Polls in slices of a second at most and works out the rest anew each time, so an interrupted
    // poll does not lengthen the wait. An error or hang-up on the socket also gives true: the recv
    // or send that follows reports it. Under a millisecond left counts as passed.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// A short answer the gate writes itself; the connection then only drains.
void refuse(Connection& c, int status, const char* reason, const char* code, const char* message) {
    // The message and code go into the JSON unescaped, so they must hold no quotes, backslashes or
    // control characters.
    const std::string body = std::string("{\"error\":\"") + message + "\",\"code\":\"" + code + "\"}";
    const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    // The connection is kept open after the answer because closing a TCP socket with unread input
    // can send a reset, which may cost the client the answer before it has read it.
    c.buffer.clear();
    c.draining = true;
    c.drainUntil = Clock::now() + kDrain;
}

// The connection as httplib reads and writes a request: first the bytes
// the gate read, then the socket, never past the request's deadline.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(Connection& c, const GatedRequest& r, std::chrono::milliseconds write)
        : c_(c), r_(r), write_(write) {}

    bool is_readable() const override {
        return c_.taken < c_.buffer.size() || waitFor(c_.fd, POLLIN, r_.deadline);
    }
    bool is_writable() const override { return waitFor(c_.fd, POLLOUT, Clock::now() + write_); }

    ssize_t read(char* ptr, size_t size) override {
        // The socket is touched only when the buffer is used up. Body bytes that came in along
        // with the header block are therefore delivered first, and in order.
        if (c_.taken == c_.buffer.size()) {
            c_.buffer.clear();
            c_.taken = 0;
            char chunk[16384];
            for (;;) {
                const ssize_t got = ::recv(c_.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got > 0) {
                    c_.buffer.append(chunk, static_cast<size_t>(got));
                    break;
                }
                if (got == 0) return 0;
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                // EAGAIN means nothing has arrived yet, so this waits under the request's own
                // deadline and then tries recv again. A passed deadline is a read error to
                // httplib, while 0 above means the client ended its side.
                if (!waitFor(c_.fd, POLLIN, r_.deadline)) return -1;
            }
        }
        const size_t n = std::min(size, c_.buffer.size() - c_.taken);
        std::memcpy(ptr, c_.buffer.data() + c_.taken, n);
        c_.taken += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // The limit covers one call. A partial send returns its count at once and the caller comes
        // back for the rest, so a long response gets fresh time with each piece.
        const auto until = Clock::now() + write_;
        for (;;) {
            const ssize_t sent = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return sent;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(c_.fd, POLLOUT, until)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) describe(a, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t n = sizeof a;
        if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) describe(a, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

private:
    static void describe(const sockaddr_storage& a, std::string& ip, int& port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
            ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            port = ntohs(v4.sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            port = ntohs(v6.sin6_port);
        }
        ip = text;
    }

    Connection& c_;
    // Held by reference: when allowBody moves the deadline in the middle of a request, the next
    // wait here already uses the new one.
    const GatedRequest& r_;
    std::chrono::milliseconds write_;
};

// httplib's accept loop hands each connection to a task queue: this one
// runs the hand-over to the gate at once, on the accepting thread.
class HandOver final : public httplib::TaskQueue {
public:
    // Since the call runs on the accepting thread, whatever it does must be quick: no other
    // connection is accepted meanwhile.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

GatedRequest* gatedRequest() { return current; }

void allowBody(size_t length) {
    if (current == nullptr || current->bodyBytesPerSecond == 0) return;
    // At the default 262144 bytes a second, a declared length of 1048576 adds 1048576 * 1000 /
    // 262144 = 4000 ms to the deadline. A rate of 0 leaves the deadline alone and is returned on
    // above, before the division.
    current->deadline += std::chrono::milliseconds(length * 1000 / current->bodyBytesPerSecond);
}

// The inbox is shared by the accepting thread, the workers and the gate, and is touched under the
// mutex. The list of held connections is local to runGate and needs no lock. Once stopping is set
// it stays set, so one Impl serves once.
struct GatedServer::Impl {
    GatedServer& server;
    GateLimits limits;
    std::unique_ptr<httplib::ThreadPool> workers;
    int wake = -1;
    std::mutex mutex;
    std::vector<Held> inbox;  // on their way to the gate
    std::atomic<bool> stopping{false};
    std::thread gate;

    Impl(GatedServer& s, GateLimits l) : server(s), limits(l), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Impl() {
        stop();
        if (wake >= 0) ::close(wake);
    }

    void start() {
        workers = std::make_unique<httplib::ThreadPool>(limits.workers);
        gate = std::thread([this] { runGate(); });
    }

    // The gate closes what it holds; the workers answer what they took up.
    void stop() {
        // The order matters: the flag, then the wake-up so the gate sees it without waiting out
        // its poll, then the join. Only after that can the pool go, since the gate calls dispatch
        // on it. A second call, as from the destructor after serve, finds nothing left to do.
        stopping = true;
        signal();
        if (gate.joinable()) gate.join();
        if (workers) workers->shutdown();
        workers.reset();
    }

    void signal() const {
        // The eventfd adds up what is written, so several signals before the gate wakes are
        // cleared by a single read.
        const uint64_t one = 1;
        (void)::write(wake, &one, sizeof one);
    }

    void give(Held c) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Tested under the lock that runGate takes for its last clearing of the inbox. A
            // connection is thus either pushed before that and cleared by it, or dropped here, and
            // none stays behind in the inbox.
            if (stopping) return;  // closed as it goes
            inbox.push_back(std::move(c));
        }
        signal();
    }

    void dispatch(Held c) {
        workers->enqueue([this, c] { answer(c); });
    }

    void runGate() {
        std::vector<Held> held;
        std::vector<pollfd> fds;
        char chunk[16384];
        while (!stopping) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                for (Held& c : inbox) held.push_back(std::move(c));
                inbox.clear();
            }
            // Too many held: the connections idle longest go first.
            if (held.size() > limits.connections) {
                // Idle connections sort to the front, the longest waiting first, and those with a
                // request begun or draining come after them. With 1030 held and a limit of 1024,
                // the first 6 are closed.
                std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
                    return (a->firstByte == kNone) > (b->firstByte == kNone) ||
                           ((a->firstByte == kNone) == (b->firstByte == kNone) && a->since < b->since);
                });
                held.erase(held.begin(), held.begin() + static_cast<long>(held.size() - limits.connections));
            }
            auto next = Clock::now() + std::chrono::seconds(1);
            // Slot 0 is the wake-up descriptor, so the connection held[i] is at fds[i + 1]. The
            // held list must not change between here and the loop that reads the results.
            fds.assign(1, pollfd{wake, POLLIN, 0});
            for (const Held& c : held) {
                fds.push_back(pollfd{c->fd, POLLIN, 0});
                next = std::min(next, c->draining              ? c->drainUntil
                                      : c->firstByte != kNone ? c->firstByte + limits.requestDeadline
                                                              : c->since + limits.idle);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // A deadline already passed gives a wait of 0, so the connection is dealt with at
            // once. The upper bound makes the gate look at its flag at least once a second, even
            // without a signal.
            const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) {
                uint64_t count = 0;
                (void)::read(wake, &count, sizeof count);
            }
            const auto now = Clock::now();
            std::vector<Held> kept;
            kept.reserve(held.size());
            for (size_t i = 0; i < held.size(); ++i) {
                Held& c = held[i];
                bool gone = false;
                if (fds[i + 1].revents != 0) {
                    // A round reads a bounded amount of each: no sender keeps the gate.
                    for (size_t round = 0; round < kReadsPerRound; ++round) {
                        const ssize_t got = ::recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
                        if (got > 0) {
                            if (c->draining) continue;
                            // Only the first bytes start the request's clock. Later ones leave it
                            // alone, so sending a byte now and then does not put off the 408.
                            if (c->firstByte == kNone) c->firstByte = now;
                            c->buffer.append(chunk, static_cast<size_t>(got));
                            // Before this test the buffer can pass the limit by one chunk: for a
                            // new connection at the default limit, 65536 + 16384 = 81920 bytes at
                            // most.
                            if (c->buffer.size() > limits.headerBlock) break;
                            continue;
                        }
                        if (got < 0 && errno == EINTR) continue;
                        gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                        break;
                    }
                }
                if (gone) continue;  // closed as it goes
                // Completeness is tested before size because the buffer may already hold body
                // bytes behind the blank line. A dispatched connection leaves the held list, so
                // the gate no longer polls a socket that a worker reads.
                if (!c->draining && headerComplete(c->buffer)) {
                    dispatch(std::move(c));
                    continue;
                }
                if (!c->draining && c->buffer.size() > limits.headerBlock) {
                    refuse(*c, 431, "Request Header Fields Too Large", "header-size",
                           "the request's header block is larger than the limit");
                } else if (!c->draining && c->firstByte != kNone && now >= c->firstByte + limits.requestDeadline) {
                    refuse(*c, 408, "Request Timeout", "request-time", "the request was not sent in time");
                }
                // A connection just refused is draining by now and has its full second ahead, so
                // it is kept. A request being gathered does not expire here: the 408 above ends
                // it.
                const bool expired = c->draining ? now >= c->drainUntil
                                                 : c->firstByte == kNone && now >= c->since + limits.idle;
                if (!expired) kept.push_back(std::move(c));
            }
            held.swap(kept);
        }
        const std::lock_guard<std::mutex> lock(mutex);
        inbox.clear();
    }

    // On a worker: the requests of the connection whose header block is
    // complete, then back to the gate.
    void answer(const Held& c) {
        GatedRequest request;
        current = &request;
        ConnectionStream stream(*c, request, limits.writeDeadline);
        for (;;) {
            // Assigned in place rather than made anew, so that current and the stream's reference
            // stay valid from one pipelined request to the next.
            request = GatedRequest{};
            request.firstByte = c->firstByte;
            request.deadline = c->firstByte + limits.requestDeadline;
            request.bodyBytesPerSecond = limits.bodyBytesPerSecond;
            // Tells httplib to end the connection after this answer. With the default of 1000, the
            // request that finds 999 answered is the last.
            const bool last = stopping || c->answered + 1 >= limits.requestsPerConnection;
            bool closed = false;
            const bool ok = server.process_request(stream, last, closed, nullptr);
            ++c->answered;
            // Removes just what this request consumed. Bytes of a pipelined next request move to
            // the front, where headerComplete and the next read expect them.
            c->buffer.erase(0, c->taken);
            c->taken = 0;
            // Comes before the test of last, so that the final request of a connection also gets
            // its time to drain.
            if (request.closeAfter && ok) {
                // Answered without its body: the client may still be
                // sending it, and reads the answer before the close.
                ::shutdown(c->fd, SHUT_WR);
                c->buffer.clear();
                c->draining = true;
                c->drainUntil = Clock::now() + kDrain;
                give(c);
                break;
            }
            if (!ok || closed || last) break;
            // Bytes left over already belong to the next request. Its clock starts now, so the
            // time spent on the previous answer is not counted against it.
            c->firstByte = c->buffer.empty() ? kNone : Clock::now();
            if (headerComplete(c->buffer)) continue;  // pipelined
            c->since = Clock::now();
            // After this the gate, or another worker, may already be using the connection, so
            // nothing below may touch it.
            give(c);
            break;
        }
        current = nullptr;
    }
};

GatedServer::GatedServer(GateLimits limits) : impl_(std::make_unique<Impl>(*this, limits)) {
    // httplib takes ownership of the queue returned here and deletes it when its accept loop ends.
    new_task_queue = [] { return new HandOver; };
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
GatedServer::~GatedServer() = default;

bool GatedServer::serve() {
    // Bursts wait in the kernel's queue rather than being reset.
    ::listen(svr_sock_, impl_->limits.backlog);
    // Started before the accept loop, which blocks until the server stops. Stopping Impl comes
    // after that loop, when no new connection can be handed over any more.
    impl_->start();
    const bool clean = listen_after_bind();
    impl_->stop();
    return clean;
}

bool GatedServer::process_and_close_socket(socket_t sock) {
    auto c = std::make_shared<Connection>();
    // From here the Connection owns the socket and closes it, so httplib's own handling, which
    // closes at the end of the call, is replaced entirely.
    c->fd = sock;
    c->since = Clock::now();
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    impl_->give(std::move(c));
    return true;
}

}  // namespace axe::tool
