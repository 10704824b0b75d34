/*
 * Splits what a read callback delivers into lines and passes them to a handler, without their LF
 * or CRLF. Lines within the limit arrive whole; longer ones arrive as a start, parts and an end,
 * so memory stays bounded. An unfinished short line is carried to the front of the buffer for the
 * next read. Run returns false both when reading fails and when the handler's Pause asks to stop.
 */
#include "cli/line_reader.h"

#include <cstring>

namespace jorvip::cli {

// At most limit + 1 bytes are carried over, so each read has room for at least readSize more.
LineReader::LineReader(std::size_t limit, std::size_t readSize)
    : limit_(limit), buffer_(new char[limit + 1 + readSize]), size_(limit + 1 + readSize) {}

void LineReader::Whole(std::string_view line, bool crlf, LineHandler& handler) {
    if (line.size() <= limit_) return handler.Line(line, crlf);
    // Longer than the limit though it lies whole in the buffer. With a limit of 4, "abcdef" gives
    // the start "abcd" and the part "ef".
    handler.LongLineStart(line.substr(0, limit_));
    handler.LongLinePart(line.substr(limit_));
    handler.LongLineEnd(crlf);
}

// A piece of a long line with more to come: a CR at its end waits, since
// it is the line end when an LF follows.
void LineReader::Part(std::string_view part, LineHandler& handler) {
    if (part.empty()) return;
    // More bytes follow the CR held back, so it was text.
    if (pendingCr_) handler.LongLinePart("\r");
    pendingCr_ = part.back() == '\r';
    if (pendingCr_) part.remove_suffix(1);
    if (!part.empty()) handler.LongLinePart(part);
}

bool LineReader::Run(const Read& read, LineHandler& handler) {
    char* const buffer = buffer_.get();
    std::size_t kept = 0;  // bytes of an unfinished line at the buffer's start, holding no LF
    inLong_ = false;
    pendingCr_ = false;
    for (;;) {
        const std::ptrdiff_t got = read(buffer + kept, size_ - kept);
        if (got < 0) return false;
        const bool atEnd = got == 0;
        const char* lineStart = buffer;
        const char* scan = buffer + kept;
        const char* const end = scan + got;
        // Nothing is carried over during a long line: kept is 0 and each read fills the buffer
        // from its start.
        if (inLong_) {
            const char* nl = static_cast<const char*>(std::memchr(scan, '\n', static_cast<std::size_t>(end - scan)));
            if (!nl) {
                if (atEnd) {
                    if (pendingCr_) handler.LongLinePart("\r");
                    handler.LongLineEnd(false);
                    return handler.Pause();
                }
                Part(std::string_view(scan, static_cast<std::size_t>(end - scan)), handler);
                if (!handler.Pause()) return false;
                continue;
            }
            // An LF that comes first in this read may end a CRLF whose CR the last read held back.
            // "x\r" then "\n" is a CRLF; "x\r" then "y\n" makes the CR text.
            const bool crlf = nl > scan ? nl[-1] == '\r' : pendingCr_;
            if (nl > scan) {
                if (pendingCr_) handler.LongLinePart("\r");
                const std::size_t n = static_cast<std::size_t>(nl - scan) - (crlf ? 1 : 0);
                if (n) handler.LongLinePart(std::string_view(scan, n));
            }
            pendingCr_ = false;
            handler.LongLineEnd(crlf);
            inLong_ = false;
            lineStart = scan = nl + 1;
        }
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(scan, '\n', static_cast<std::size_t>(end - scan)));
            if (!nl) break;
            const bool crlf = nl > lineStart && nl[-1] == '\r';
            Whole(std::string_view(lineStart, static_cast<std::size_t>(nl - lineStart) - (crlf ? 1 : 0)), crlf,
                  handler);
            lineStart = scan = nl + 1;
        }
        std::size_t tail = static_cast<std::size_t>(end - lineStart);
        if (atEnd) {
            // A last line without LF is still a line, and a CR at its end stays text.
            if (tail) Whole(std::string_view(lineStart, tail), false, handler);
            return handler.Pause();
        }
        // Exactly limit + 1 bytes may still be a full line and its CR, so they wait for the next
        // read.
        if (tail > limit_ + 1) {
            // Longer than any line kept whole, even with a CR to come off.
            handler.LongLineStart(std::string_view(lineStart, limit_));
            inLong_ = true;
            pendingCr_ = false;
            Part(std::string_view(lineStart + limit_, tail - limit_), handler);
            tail = 0;
        }
        // The handler is done with this read's lines before their bytes move.
        if (!handler.Pause()) return false;
        if (tail && lineStart != buffer) std::memmove(buffer, lineStart, tail);
        kept = tail;
    }
}

}  // namespace jorvip::cli
