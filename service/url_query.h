// The parts of a request target that the endpoints read: the path, and the
// name=value pairs of the query string, percent-decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jorvip::service {

// Decodes %XX escapes; `plusIsSpace` also reads '+' as a blank, as query
// strings do (a path keeps its '+'). Empty on a broken escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

struct Target {
    std::string_view Path;   // as sent, not decoded
    std::vector<std::pair<std::string, std::string>> Parameters;  // decoded, in order
};

// Splits an origin-form target ("/path?a=1&b=2"). Empty when the target does
// not begin with '/' or a parameter holds a broken escape. Empty pairs ("&&")
// are skipped; a name without '=' has an empty value.
std::optional<Target> ParseTarget(std::string_view target);

}  // namespace jorvip::service
