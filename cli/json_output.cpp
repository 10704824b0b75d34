#include "cli/json_output.h"

#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return k < left && (byte(i + k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t n = Utf8SequenceLength(s, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.data() + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

void AppendJsonGbk(std::string& out, std::string_view gbk) { AppendJsonString(out, GbkToUtf8(gbk)); }

namespace {
void AppendJsonAddress(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out += '"';
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
    out += '"';
}
}  // namespace

void AppendJsonRecordTail(std::string& out, const RecordView* record) {
    if (!record) {
        out += ",\"start\":null,\"end\":null,\"country\":null,\"area\":null,\"found\":false}";
        return;
    }
    out += ",\"start\":";
    AppendJsonAddress(out, record->StartIp);
    out += ",\"end\":";
    AppendJsonAddress(out, record->EndIp);
    out += ",\"country\":";
    AppendJsonGbk(out, record->Country);
    out += ",\"area\":";
    AppendJsonGbk(out, record->Area);
    out += ",\"found\":true}";
}

void AppendJsonResult(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress,
                      const RecordView* record) {
    out += "{\"query\":";
    AppendJsonString(out, utf8Query);
    out += ",\"address\":";
    if (hostAddress)
        AppendJsonAddress(out, *hostAddress);
    else
        out += "null";
    AppendJsonRecordTail(out, record);
}

}  // namespace jorvip::cli
