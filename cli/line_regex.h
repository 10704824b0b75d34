// A regular expression for log lines (PCRE2, compiled to machine code where
// the processor allows): which part of a line holds the address.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "query/log_annotator.h"

namespace jorvip::cli {

class LineRegex final : public LinePattern {
public:
    LineRegex();
    ~LineRegex();
    LineRegex(const LineRegex&) = delete;
    LineRegex& operator=(const LineRegex&) = delete;

    // False, with `error` set, when `pattern` is no valid expression. Lines
    // are matched as bytes, whatever their encoding.
    bool Compile(const std::string& pattern, std::string& error);

    // The first match in `line`: the text of its first group (of the whole
    // match when the expression has no group), or NoMatch when there is none
    // or the group took no part. Failed when the matcher gave up (a limit of
    // backtracking or stack).
    Result Find(std::string_view line, std::string_view& text) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A compiled expression, or null with `error` set: annotate --regex in the
// full program (ProgramParts::CompilePattern).
std::unique_ptr<LinePattern> CompileLineRegex(const std::string& pattern, std::string& error);

}  // namespace jorvip::cli
