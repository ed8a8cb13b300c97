#include "store/sqlite/writer_gate.h"

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "store/payroll_store.h"

namespace axe::store {

namespace {

// Past SQLite's lock bytes (0x40000000 to 0x400001ff), which it places
// there because no page of data ever lives at 1 GiB; neither does this.
constexpr off_t kGateByte = 0x40010000;

// Long enough for a queue of clerks' units, short enough that a steady
// stream of them only slows an import down.
constexpr auto kLongestYield = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::microseconds(500);

bool bulkWriter = false;

// Announcements per descriptor: the lock belongs to the open file
// description, which every connection of the process to the file shares.
std::map<int, int>& announcements() {
    static std::map<int, int> counts;
    return counts;
}

bool setGate(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kGateByte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another descriptor holds the gate: a write lock would be refused.
bool someoneAnnounced(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kGateByte;
    probe.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

[[noreturn]] void rethrowLocked(const sqlite::Error& e) {
    if (e.locked()) throw StoreError(StoreError::Kind::Busy, e.what());
    throw;  // the error being handled, as it was
}

}  // namespace

WriterTurn::WriterTurn(sqlite::Db& db) {
    if (bulkWriter) return;
    const int fd = db.lockDescriptor();
    if (fd < 0) return;
    int& count = announcements()[fd];
    if (count == 0 && !setGate(fd, F_RDLCK)) return;
    ++count;
    fd_ = fd;
}

void WriterTurn::release() {
    if (fd_ < 0) return;
    int& count = announcements()[fd_];
    if (--count == 0) setGate(fd_, F_UNLCK);
    fd_ = -1;
}

WriterUnit::WriterUnit(sqlite::Db& db) : turn_(db) {
    try {
        tx_.emplace(db, sqlite::Transaction::Mode::Immediate);
    } catch (const sqlite::Error& e) {
        rethrowLocked(e);
    }
}

void WriterUnit::commit() {
    try {
        tx_->commit();
    } catch (const sqlite::Error& e) {
        rethrowLocked(e);
    }
    turn_.release();
}

void yieldToWaitingWriters(sqlite::Db& db) {
    bulkWriter = true;
    const int fd = db.lockDescriptor();
    if (fd < 0) return;
    const auto until = std::chrono::steady_clock::now() + kLongestYield;
    while (someoneAnnounced(fd) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kPoll);
}

}  // namespace axe::store
