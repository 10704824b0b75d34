// The command-line tool's stand-ins for Memo1 and the message boxes.
#pragma once

#include <cstdio>
#include <string>

#include "support/sinks.h"

namespace jorvip::cli {

// Writes each line at once, ended by "\n": UTF-8 by default, the GBK bytes
// untouched with `gbk`. Clear() only restarts the count: a terminal keeps
// what it has shown.
class TerminalLineSink final : public LineSink {
public:
    TerminalLineSink(std::FILE* out, bool gbk) : out_(out), gbk_(gbk) {}
    void Clear() override { count_ = 0; }
    void Append(std::string_view gbkLine) override;
    std::size_t Count() const override { return count_; }
    // Lines are still counted but no longer written.
    void Mute() { muted_ = true; }

private:
    std::FILE* out_;
    bool gbk_;
    bool muted_ = false;
    std::size_t count_ = 0;
};

// Box texts go to standard error, one per line.
class TerminalMessageSink final : public MessageSink {
public:
    TerminalMessageSink(std::FILE* err, bool gbk) : err_(err), gbk_(gbk) {}
    void ShowError(std::string_view gbkText) override;
    void ShowInfo(std::string_view gbkText) override;
    bool ErrorShown() const { return errors_ > 0; }
    // Boxes are still counted but no longer written.
    void Mute() { muted_ = true; }

private:
    void Write(std::string_view gbkText);
    std::FILE* err_;
    bool gbk_;
    bool muted_ = false;
    int errors_ = 0;
};

// GBK bytes as the terminal wants them.
std::string ForTerminal(std::string_view gbk, bool gbkOutput);

}  // namespace jorvip::cli
