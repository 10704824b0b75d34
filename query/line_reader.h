// Lines of a stream in bounded memory, for everything that reads text line
// by line (lookup -, annotate, the service's batch lookup). Each byte is
// read once; a line longer than the limit is handed on in pieces instead of
// being held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace jorvip {

class LineHandler {
public:
    virtual ~LineHandler() = default;
    // A line of at most the limit's bytes, without its line end; `crlf` when
    // it ended in CR LF rather than LF alone (the last line may end in
    // neither: then false).
    virtual void Line(std::string_view line, bool crlf) = 0;
    // A longer line: its first `limit` bytes, then the rest in pieces, then
    // its end. The pieces hold neither the CR of a CR LF nor the LF.
    virtual void LongLineStart(std::string_view head) = 0;
    virtual void LongLinePart(std::string_view part) = 0;
    virtual void LongLineEnd(bool crlf) = 0;
    // All that was given so far has been handed on, and the reader is about
    // to take more: the lines handed on so far stay valid until this
    // returns, and no longer. False stops the reading (an output that
    // failed).
    virtual bool Pause() = 0;
};

class LineReader {
public:
    // `limit`: the longest line handed on whole. `readSize`: the most bytes
    // taken at once. Memory: about limit + readSize.
    LineReader(std::size_t limit, std::size_t readSize);

    // Fed from outside: the bytes go into Space() (never empty), then
    // Commit() hands on every line they complete, and End() the last one.
    // False when the handler stopped.
    std::span<char> Space();
    bool Commit(std::size_t bytes, LineHandler& handler);
    bool End(LineHandler& handler);
    // Ends a stream that broke off: an unfinished line is dropped, the
    // pieces of a long line already handed on are ended.
    bool Abandon(LineHandler& handler);

    // Reads up to `size` bytes into `buffer`: the count, 0 at the end, or -1
    // on a failure.
    using Read = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;
    // Reads to the end through `read`. False when `read` failed or the
    // handler stopped it.
    bool Run(const Read& read, LineHandler& handler);

private:
    void Whole(std::string_view line, bool crlf, LineHandler& handler);
    void Part(std::string_view part, LineHandler& handler);

    std::size_t limit_;
    // Not cleared: only what is read into it is ever touched.
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    std::size_t kept_ = 0;    // bytes of an unfinished line at the buffer's start, holding no LF
    bool inLong_ = false;     // inside a line longer than the limit
    bool pendingCr_ = false;  // a long line's piece ended in a CR that may be its line end
};

}  // namespace jorvip
