// Lines of a stream in bounded memory, for the commands that read text line
// by line (lookup -, annotate). Each byte is read once; a line longer than
// the limit is handed on in pieces instead of being held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace jorvip::cli {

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
    // All that was read so far has been handed on, and the reader is about
    // to read more: the lines handed on so far stay valid until this
    // returns, and no longer. False stops the reading (an output that
    // failed).
    virtual bool Pause() = 0;
};

class LineReader {
public:
    // Reads up to `size` bytes into `buffer`: the count, 0 at the end, or -1
    // on a failure.
    using Read = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

    // `limit`: the longest line handed on whole. `readSize`: the bytes asked
    // for at once. Memory: about limit + readSize.
    LineReader(std::size_t limit, std::size_t readSize);

    // Reads to the end, handing every line to `handler`. False when `read`
    // failed or the handler stopped it.
    bool Run(const Read& read, LineHandler& handler);

private:
    void Whole(std::string_view line, bool crlf, LineHandler& handler);
    void Part(std::string_view part, LineHandler& handler);

    std::size_t limit_;
    // Not cleared: only what is read into it is ever touched.
    std::unique_ptr<char[]> buffer_;
    std::size_t size_;
    bool inLong_ = false;     // inside a line longer than the limit
    bool pendingCr_ = false;  // a long line's piece ended in a CR that may be its line end
};

}  // namespace jorvip::cli
