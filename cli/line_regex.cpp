/*
 * Compiles a PCRE2 expression and finds the wanted part of a line with it. Compile fills the Impl
 * with the code, match data and context, plus a larger stack when machine code was made, and Find
 * reuses them for line after line. Each search overwrites the shared match data, so one object
 * serves one search at a time, and only after Compile has returned true.
 */
#include "cli/line_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace jorvip::cli {

struct LineRegex::Impl {
    pcre2_code* Code = nullptr;
    pcre2_match_data* Match = nullptr;
    pcre2_match_context* Context = nullptr;
    pcre2_jit_stack* Stack = nullptr;
    bool Jit = false;
    std::uint32_t Group = 0;
    // The PCRE2 free functions accept null, so an Impl that was never compiled, or whose pattern
    // was refused, goes the same way.
    ~Impl() {
        pcre2_jit_stack_free(Stack);
        pcre2_match_context_free(Context);
        pcre2_match_data_free(Match);
        pcre2_code_free(Code);
    }
};

LineRegex::LineRegex() : impl_(std::make_unique<Impl>()) {}
LineRegex::~LineRegex() = default;

bool LineRegex::Compile(const std::string& pattern, std::string& error) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    impl_->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &code, &offset,
                                nullptr);
    if (!impl_->Code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(code, message, sizeof message);
        error = reinterpret_cast<const char*>(message) + std::string(" at offset ") + std::to_string(offset);
        return false;
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(impl_->Code, PCRE2_INFO_CAPTURECOUNT, &groups);
    impl_->Group = groups > 0 ? 1 : 0;
    impl_->Match = pcre2_match_data_create_from_pattern(impl_->Code, nullptr);
    impl_->Context = pcre2_match_context_create(nullptr);
    // Without machine code (an unsupported processor) the interpreter answers the same.
    impl_->Jit = pcre2_jit_compile(impl_->Code, PCRE2_JIT_COMPLETE) == 0;
    if (impl_->Jit) {
        impl_->Stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
        pcre2_jit_stack_assign(impl_->Context, nullptr, impl_->Stack);
    }
    return impl_->Match && impl_->Context;
}

LineRegex::Result LineRegex::Find(std::string_view line, std::string_view& text) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    const int rc = impl_->Jit ? pcre2_jit_match(impl_->Code, subject, line.size(), 0, 0, impl_->Match, impl_->Context)
                              : pcre2_match(impl_->Code, subject, line.size(), 0, 0, impl_->Match, impl_->Context);
    if (rc == PCRE2_ERROR_NOMATCH) return Result::NoMatch;
    if (rc < 0) return Result::Failed;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(impl_->Match);
    const PCRE2_SIZE begin = ovector[2 * impl_->Group], end = ovector[2 * impl_->Group + 1];
    // a|(b) can match "a" with group 1 unset. A \K in a lookahead can put the start behind the
    // end, and the subtraction below would wrap.
    if (begin == PCRE2_UNSET || end < begin) return Result::NoMatch;
    text = line.substr(begin, end - begin);
    return Result::Match;
}

std::unique_ptr<LinePattern> CompileLineRegex(const std::string& pattern, std::string& error) {
    auto regex = std::make_unique<LineRegex>();
    if (!regex->Compile(pattern, error)) return nullptr;
    return regex;
}

}  // namespace jorvip::cli
