/*
 * Cuts a stream of byte blocks into lines at each LF and hands them to a handler, using one fixed
 * buffer. Bytes go into Space(), then Commit() passes on the lines they complete and moves an
 * unfinished rest to the buffer's start; End() or Abandon() closes the stream, and Run() drives
 * these steps from a read function. kept_, inLong_ and pendingCr_ carry an unfinished line from
 * one read to the next; inside a long line nothing is kept, since its bytes have already been
 * passed on.
 */
#include "query/line_reader.h"

#include <cstring>

namespace jorvip {

// An unfinished line keeps at most limit + 1 bytes, so Space() still offers at least readSize
// bytes behind it.
LineReader::LineReader(std::size_t limit, std::size_t readSize)
    : limit_(limit), buffer_(new char[limit + 1 + readSize]), size_(limit + 1 + readSize) {}

void LineReader::Whole(std::string_view line, bool crlf, LineHandler& handler) {
    if (line.size() <= limit_) return handler.Line(line, crlf);
    handler.LongLineStart(line.substr(0, limit_));
    handler.LongLinePart(line.substr(limit_));
    handler.LongLineEnd(crlf);
}

// A piece of a long line with more to come: a CR at its end waits, since
// it is the line end when an LF follows.
void LineReader::Part(std::string_view part, LineHandler& handler) {
    if (part.empty()) return;
    if (pendingCr_) handler.LongLinePart("\r");
    pendingCr_ = part.back() == '\r';
    if (pendingCr_) part.remove_suffix(1);
    if (!part.empty()) handler.LongLinePart(part);
}

std::span<char> LineReader::Space() { return {buffer_.get() + kept_, size_ - kept_}; }

bool LineReader::End(LineHandler& handler) {
    if (inLong_) {
        // No LF can follow any more, so the CR held back belongs to the text.
        if (pendingCr_) handler.LongLinePart("\r");
        handler.LongLineEnd(false);
    } else if (kept_) {
        Whole(std::string_view(buffer_.get(), kept_), false, handler);
    }
    kept_ = 0;
    inLong_ = pendingCr_ = false;
    return handler.Pause();
}

bool LineReader::Abandon(LineHandler& handler) {
    if (inLong_) handler.LongLineEnd(false);
    kept_ = 0;
    inLong_ = pendingCr_ = false;
    return handler.Pause();
}

bool LineReader::Commit(std::size_t got, LineHandler& handler) {
    char* const buffer = buffer_.get();
    const char* lineStart = buffer;
    // The kept bytes hold no LF, so the search starts behind them.
    const char* scan = buffer + kept_;
    const char* const end = scan + got;
    if (inLong_) {
        const char* nl = static_cast<const char*>(std::memchr(scan, '\n', static_cast<std::size_t>(end - scan)));
        if (!nl) {
            Part(std::string_view(scan, static_cast<std::size_t>(end - scan)), handler);
            return handler.Pause();
        }
        // When the LF is the first byte of this read, its CR can only be the one held back from an
        // earlier read.
        const bool crlf = nl > scan ? nl[-1] == '\r' : pendingCr_;
        if (nl > scan) {
            // Other bytes stand between the held CR and the LF, so that CR was text.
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
    // With a limit of 4, "abcd\r" is still kept, because an LF coming next makes it the whole line
    // "abcd".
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
    kept_ = tail;
    return true;
}

bool LineReader::Run(const Read& read, LineHandler& handler) {
    kept_ = 0;
    inLong_ = pendingCr_ = false;
    for (;;) {
        const std::span<char> space = Space();
        const std::ptrdiff_t got = read(space.data(), space.size());
        // A failed read leaves without End(), so the handler gets neither the unfinished line nor
        // the end of a long one.
        if (got < 0) return false;
        if (got == 0) return End(handler);
        if (!Commit(static_cast<std::size_t>(got), handler)) return false;
    }
}

}  // namespace jorvip
