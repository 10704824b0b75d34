/*
 * Decides whether a typed text is a host name or a dotted address and returns the address in
 * network order. QueryHostName makes that choice by looking for a known ending anywhere in the
 * lowered text; ParseQueryAddress then calls the resolver or the dotted reader.
 */
#include "query/parse_address.h"

#include <cstring>
#include <string>

#include "query/address_view.h"
#include "support/bytes.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

void LowerAscii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

void CutBehind(std::string& s, const char* ending) {
    std::size_t at = FindSubstring(std::string_view(s.c_str()), std::string_view(ending));
    if (at != std::string_view::npos) s.resize(at + std::strlen(ending));
}

}  // namespace

std::uint32_t ParseDottedQuery(const char* text) {
    // Lower-casing would change nothing here: letters are neither digits nor separators.
    return ParseDottedView(text ? std::string_view(text) : std::string_view());
}

std::optional<std::string> QueryHostName(const char* text) {
    std::string copy = text ? text : "";
    LowerAscii(copy);
    bool hostName = false;
    for (const char* ending : {".com", ".cn", ".net", ".org"}) {
        if (FindSubstring(copy.c_str(), ending)) {
            hostName = true;
            break;
        }
    }
    if (!hostName) return std::nullopt;
    for (const char* ending : {".com", ".net", ".org", ".cn"}) CutBehind(copy, ending);
    return copy;
}

std::uint32_t ParseQueryAddress(const char* text) {
    if (std::optional<std::string> name = QueryHostName(text)) return ResolveHostAddress(name->c_str());
    return ParseDottedQuery(text);
}

}  // namespace jorvip
