/*
 * Splits a request target into its path and decoded query parameters. ParseTarget cuts at the
 * separators first and decodes each piece afterwards, so an escaped separator stays data: q=a%26b
 * gives the single value a&b.
 */
#include "service/url_query.h"

namespace jorvip::service {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: for %4 the size is 2 and i + 2 is 2, so it is
            // refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // For %2F this is 2 * 16 + 15 = 47, the slash.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<Target> ParseTarget(std::string_view target) {
    if (target.empty() || target[0] != '/') return std::nullopt;
    Target parsed;
    const std::size_t question = target.find('?');
    // A view into the caller's text, valid only as long as that text is. Without a question mark,
    // substr up to npos takes the whole target.
    parsed.Path = target.substr(0, question);
    if (question == std::string_view::npos) return parsed;
    std::string_view rest = target.substr(question + 1);
    // A fragment is never sent, but one that is ends the query.
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first equals sign splits, so a=b=c is the name a with the value b=c.
        const std::size_t eq = pair.find('=');
        std::optional<std::string> name = PercentDecode(pair.substr(0, eq), true);
        std::optional<std::string> value =
            PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!name || !value) return std::nullopt;
        parsed.Parameters.emplace_back(std::move(*name), std::move(*value));
    }
    return parsed;
}

}  // namespace jorvip::service
