// A line of a text source that cannot be read.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace jorvip::maintain {

class SourceLineError : public std::runtime_error {
public:
    SourceLineError(std::size_t line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
    std::size_t Line() const { return line_; }

private:
    std::size_t line_;
};

}  // namespace jorvip::maintain
