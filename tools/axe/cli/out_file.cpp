/*
 * Guards and writes the files the commands produce. refuseUnsafeOutput only compares paths and
 * throws, so it belongs before OutputFile::open, which is followed by any number of writes and one
 * commit. Bytes for a regular file gather in a hidden temporary file beside the target, and commit
 * renames it into place. Until then the old file stays as it was, and a failed write or an early
 * destruction removes the temporary one.
 */
#include "cli/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "app/error.h"
#include "app/shown.h"
#include "store/payroll_store.h"

namespace axe::tool {

using app::Error;
namespace fs = std::filesystem;

namespace {

std::string shownPath(const std::string& path) { return app::shownValue(path, std::string::npos); }

}  // namespace

fs::path resolvedPath(const std::string& path) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec) return fs::path(path).lexically_normal();
    // Links are followed by hand so that a dangling one still leads to its target: a link /data/r
    // to out/r.txt gives /data/out/r.txt even when that file is missing. The cap of 40 hops ends a
    // cycle of links.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path to = fs::read_symlink(at, ec);
        if (ec) break;
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    const fs::path canonical = fs::weakly_canonical(at, ec);
    return ec ? at.lexically_normal() : canonical;
}

// Refuses a report that would overwrite the database, one of its journals
// or the input file: by device and inode for files that exist, by name for
// the journals, which come and go (beside the path as given and beside the
// file it leads to).
void refuseUnsafeOutput(const std::string& flag, const std::string& report, const std::string& db,
                        const std::string& input) {
    std::vector<std::pair<std::string, std::string>> guarded;
    for (const std::string& location : {db, resolvedPath(db).string()}) {
        for (const store::StoreFile& f : store::storeFiles(location)) guarded.emplace_back(f.path, f.what);
    }
    if (!input.empty()) guarded.emplace_back(input, "the input file");
    struct stat reportStat {};
    const bool reportExists = ::stat(report.c_str(), &reportStat) == 0;
    const fs::path reportPath = resolvedPath(report);
    for (const auto& [path, what] : guarded) {
        struct stat s {};
        const bool sameFile = reportExists && ::stat(path.c_str(), &s) == 0 &&
                              s.st_dev == reportStat.st_dev && s.st_ino == reportStat.st_ino;
        // The inode test catches hard links, whose names differ; the path test catches files that
        // do not exist yet.
        if (sameFile || resolvedPath(path) == reportPath) {
            throw Error(Error::Kind::BadInput, flag == "--report" ? "report-unsafe" : "output-unsafe",
                        flag + " " + shownPath(report) + " is " + what + "; nothing done");
        }
    }
}

OutputFile::OutputFile(std::string what) : what_(std::move(what)) {}

OutputFile::~OutputFile() { discard(); }

    // Throws Error (BadInput) when the file cannot be created.
void OutputFile::open(const std::string& path) {
        shown_ = shownPath(path);
        struct stat s {};
        // Renaming over a device or pipe would replace it with a plain file, so it is opened in
        // place and temp_ stays empty, which tells commit to skip the rename.
        if (::stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0)
                throw Error(Error::Kind::BadInput, what_ + "-write",
                            "cannot write " + what_ + " " + shown_ + ": " + std::strerror(errno));
            return;
        }
        const bool existed = ::stat(path.c_str(), &s) == 0;
        target_ = resolvedPath(path);
        // Staying in the target's directory keeps the rename within one filesystem. mkstemp fills
        // in the X's inside pattern, so temp_ is taken from it only afterwards.
        std::string pattern =
            (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
        fd_ = ::mkstemp(pattern.data());
        if (fd_ < 0) {
            throw Error(Error::Kind::BadInput, what_ + "-write",
                        "cannot write " + what_ + " " + shown_ + ": " + std::strerror(errno));
        }
        temp_ = pattern;
        // The mode the file would get from a plain create, or the one it has.
        mode_t mode = s.st_mode & 07777;
        if (!existed) {
            // umask reports the mask only by setting one, so the old value goes straight back. A
            // mask of 022 gives a new file mode 0644, where mkstemp leaves 0600.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd_, mode);
    }

void OutputFile::write(const std::string& out) {
        if (fd_ < 0) return;
        size_t done = 0;
        // One call may take only part of the bytes, so done advances by what was taken.
        while (done < out.size()) {
            const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
    }

void OutputFile::commit() {
        if (fd_ < 0) return;
        // The data must reach the disk before the rename puts it under the final name.
        if (!temp_.empty() && ::fsync(fd_) != 0) fail(errno);
        const int fd = fd_;
        // Cleared before close, so that a failure there does not make discard close the descriptor
        // twice.
        fd_ = -1;
        if (::close(fd) != 0) fail(errno);
        if (temp_.empty()) return;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
        temp_.clear();
    }

// The error comes in as a value because the calls in discard may change errno.
void OutputFile::fail(int error) {
        discard();
        throw Error(Error::Kind::Database, what_ + "-write",
                    "cannot write " + what_ + " " + shown_ + ": " + std::strerror(error));
    }

void OutputFile::discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }


}  // namespace axe::tool
