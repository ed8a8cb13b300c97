// Progress of a long run on standard error: a bar redrawn in place when
// the stream is a terminal (rows done of total, rows per second, time
// left), nothing otherwise, so that logs get no line per row.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace axe::tool {

class Progress {
public:
    // `terminal`: draw the bar (normally isatty on the stream's descriptor).
    Progress(std::ostream& err, size_t total, bool terminal);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // `done` rows of the total are handled; redrawn at most a few times a second.
    void update(size_t done);
    // A line of its own (a bad row): the bar is cleared, the line printed and
    // the bar drawn again below it.
    void note(const std::string& line);
    // Clears the bar for good.
    void finish();

    // Seconds since construction.
    double elapsed() const;

private:
    void draw();
    void clear();

    std::ostream& err_;
    size_t total_;
    size_t done_ = 0;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// "1:05" for 65 seconds, "1:01:05" past an hour.
std::string clockText(double seconds);

}  // namespace axe::tool
