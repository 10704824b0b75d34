/*
 * Writes GBK lines and messages to their streams, unchanged or as UTF-8, and counts lines and
 * errors before looking at the mute switch, so the counts go on while muted.
 */
#include "cli/terminal.h"

#include "support/gbk.h"

namespace jorvip::cli {

std::string ForTerminal(std::string_view gbk, bool gbkOutput) {
    return gbkOutput ? std::string(gbk) : GbkToUtf8(gbk);
}

void TerminalLineSink::Append(std::string_view gbkLine) {
    ++count_;
    if (muted_) return;
    std::string line = ForTerminal(gbkLine, gbk_);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
}

void TerminalMessageSink::Write(std::string_view gbkText) {
    if (muted_) return;
    // Brings out the lines buffered so far, so that they precede the message on a shared terminal.
    std::fflush(stdout);
    std::string text = ForTerminal(gbkText, gbk_);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
}

void TerminalMessageSink::ShowError(std::string_view gbkText) {
    ++errors_;
    Write(gbkText);
}

void TerminalMessageSink::ShowInfo(std::string_view gbkText) { Write(gbkText); }

}  // namespace jorvip::cli
