/*
 * Draws a progress bar over one terminal line and erases it again. update records the count and
 * redraws at limited intervals, note lifts the bar out of the way for a message, and finish, also
 * run by the destructor, ends drawing. shown_ tells whether a bar is on screen, so clear writes
 * nothing when there is none.
 */
#include "cli/progress.h"

#include <cmath>
#include <locale>
#include <ostream>
#include <sstream>

namespace axe::tool {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string clockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounding comes before the split, so 59.6 seconds gives "1:00" and never "0:60".
    const auto s = static_cast<long long>(std::llround(seconds));
    const long long h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    std::ostringstream out;
    out.fill('0');
    if (h > 0) {
        out << h << ":";
        out.width(2);
    }
    out << m << ":";
    out.width(2);
    out << sec;
    return out.str();
}

Progress::Progress(std::ostream& err, size_t total, bool terminal)
    : err_(err), total_(total), terminal_(terminal), start_(std::chrono::steady_clock::now()) {
    // Set one interval back so that the first update draws at once.
    lastDraw_ = start_ - kRedrawEvery;
}

Progress::~Progress() { finish(); }

double Progress::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(size_t done) {
    done_ = done;
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // The final count is drawn even within the interval, so the bar can reach its end.
    if (now - lastDraw_ < kRedrawEvery && done_ != total_) return;
    lastDraw_ = now;
    draw();
}

void Progress::note(const std::string& line) {
    clear();
    err_ << line << "\n";
    if (terminal_) draw();
    err_.flush();
}

void Progress::finish() {
    clear();
    // From here on update and note draw no bar.
    terminal_ = false;
}

void Progress::clear() {
    if (!shown_) return;
    err_ << "\r\x1b[K";
    err_.flush();
    shown_ = false;
}

void Progress::draw() {
    const double secs = elapsed();
    const double rate = secs > 0 ? static_cast<double>(done_) / secs : 0;
    // An empty run counts as complete, which avoids dividing by zero. done_ must not exceed
    // total_, or the fill and the unsigned remainder below go out of range.
    const double share = total_ == 0 ? 1 : static_cast<double>(done_) / static_cast<double>(total_);
    const int filled = static_cast<int>(share * kBarWidth);

    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "\r[" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] " << done_ << "/" << total_
         << " rows  ";
    line.setf(std::ios::fixed);
    line.precision(1);
    line << rate << " rows/s  ";
    if (rate > 0) {
        line << clockText(static_cast<double>(total_ - done_) / rate) << " left";
    } else {
        line << "--:-- left";
    }
    err_ << line.str() << "\x1b[K";
    err_.flush();
    shown_ = true;
}

}  // namespace axe::tool
