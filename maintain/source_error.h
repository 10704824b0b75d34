// A line of a text source that cannot be read, and how such a line is
// quoted in a message.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jorvip::maintain {

class SourceLineError : public std::runtime_error {
public:
    SourceLineError(std::size_t line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
    std::size_t Line() const { return line_; }

private:
    std::size_t line_;
};

// `text` between double quotes for a message on a terminal: control bytes,
// quotes, backslashes and bytes that are no valid UTF-8 written as \xNN,
// and a long text cut to its first `most` bytes followed by "...".
std::string Quoted(std::string_view text, std::size_t most = 80);

}  // namespace jorvip::maintain
