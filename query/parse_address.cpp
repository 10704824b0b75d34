#include "query/parse_address.h"

#include <cstring>
#include <string>

#include "support/bytes.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// atoi-like: white space, one sign, digits modulo 2^32 read as signed.
std::int32_t ConvertPart(const unsigned char* p) {
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

void LowerAscii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::uint32_t DottedAddress(const char* copy) {
    std::int32_t parts[4] = {-1, -1, -1, -1};
    const unsigned char* p = reinterpret_cast<const unsigned char*>(copy);
    const unsigned char* partStart = p;
    int count = 0;
    for (;; ++p) {
        unsigned char c = *p;
        if (c != '.' && c != '-' && c != '\0') continue;
        parts[count++] = ConvertPart(partStart);
        if (count == 4 || c != '.') break;
        partStart = p + 1;
    }
    for (std::int32_t& v : parts)
        if (v > 255) v = 255;
    unsigned char bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (parts[0] >= 0) {
        bytes[0] = static_cast<unsigned char>(parts[0]);
        bytes[1] = bytes[2] = bytes[3] = 0;
    }
    for (int i = 1; i < 4; ++i)
        if (parts[i] >= 0) bytes[i] = static_cast<unsigned char>(parts[i]);
    std::uint32_t result;
    std::memcpy(&result, bytes, 4);
    return result;
}

void CutBehind(std::string& s, const char* ending) {
    std::size_t at = FindSubstring(std::string_view(s.c_str()), std::string_view(ending));
    if (at != std::string_view::npos) s.resize(at + std::strlen(ending));
}

}  // namespace

std::uint32_t ParseDottedQuery(const char* text) {
    std::string copy = text ? text : "";
    LowerAscii(copy);
    return DottedAddress(copy.c_str());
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
