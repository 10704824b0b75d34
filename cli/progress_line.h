// The one line of progress a command draws on a terminal, redrawn in place.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace jorvip::cli {

class ProgressLine {
public:
    // Draws on `to`, and only when `enabled` (a terminal).
    ProgressLine(std::FILE* to, bool enabled) : to_(to), enabled_(enabled) {}
    ~ProgressLine() { End(false); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Enabled() const { return enabled_; }
    // Draws `text` over what the line showed, unless it shows it already.
    void Show(std::string_view text);
    // Ends the line, so that a message starts on a line of its own: kept
    // with a line end, or erased. Nothing when nothing was drawn.
    void End(bool keep);

private:
    std::FILE* to_;
    bool enabled_;
    bool shown_ = false;
    std::string last_;
};

// "[", `width` cells of which `fraction` are '#' and the rest '.', "]".
std::string ProgressBar(double fraction, int width);

}  // namespace jorvip::cli
