/*
 * Redraws one line in place: the carriage return goes back to its start, and the escape sequence
 * erases what a longer earlier text left behind the new one.
 */
#include "cli/progress_line.h"

#include <algorithm>

namespace jorvip::cli {

void ProgressLine::Show(std::string_view text) {
    if (!enabled_ || (shown_ && text == last_)) return;
    last_.assign(text);
    shown_ = true;
    std::fputs(("\r" + last_ + "\x1b[K").c_str(), to_);
    std::fflush(to_);
}

void ProgressLine::End(bool keep) {
    if (!shown_) return;
    std::fputs(keep ? "\n" : "\r\x1b[K", to_);
    std::fflush(to_);
    shown_ = false;
    last_.clear();
}

std::string ProgressBar(double fraction, int width) {
    // Clamped, so that a fraction above 1 gives a full bar and not a negative count of dots.
    const int filled = std::clamp(static_cast<int>(fraction * width), 0, width);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    return bar + "]";
}

}  // namespace jorvip::cli
