// Files the commands write (an import's report, an export): never one of
// the database's files or the input, and replaced whole or not at all.
#pragma once

#include <filesystem>
#include <string>

namespace axe::tool {

// A path with its symbolic links followed, as far as they lead, so that two
// names of one file compare equal even when the file does not exist yet.
std::filesystem::path resolvedPath(const std::string& path);

// Refuses an output (given with `flag`, "--report" or "--out") that would
// overwrite the database, one of its journals or the input file ("" for
// none): by device and inode for files that exist, by name for the
// journals, which come and go. Throws Error (BadInput, "report-unsafe" /
// "output-unsafe").
void refuseUnsafeOutput(const std::string& flag, const std::string& out, const std::string& db,
                        const std::string& input);

// An output file. A regular file (or a new one) is written to a temporary
// file beside it and renamed over it at commit, so it is replaced whole or
// not at all; a device or pipe is written directly. Every write is
// checked. `what` names it in messages ("report", "output").
class OutputFile {
public:
    explicit OutputFile(std::string what);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Throws Error (BadInput, "<what>-write") when it cannot be created.
    void open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // Written at once. Throws Error (Database, "<what>-write") when it fails.
    void write(const std::string& bytes);
    void line(const std::string& text) { write(text + "\n"); }
    // The file in place. Throws Error (Database, "<what>-write") when it fails.
    void commit();

private:
    [[noreturn]] void fail(int error);
    void discard();

    std::string what_, shown_;
    std::filesystem::path target_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace axe::tool
