// Export text made by hand for the tests of reading it back: range lines with
// the start at byte 0, the end at byte 16 and Country at byte 32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/ip_database.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::test {

inline std::string RangeLine(std::uint32_t start, std::uint32_t end, const std::string& country,
                             const std::string& area) {
    char a[16], b[16];
    std::string line(a, FormatDottedHost(start, a));
    line.resize(16, ' ');
    line.append(b, FormatDottedHost(end, b));
    if (country.empty()) return line;
    line.resize(32, ' ');
    line += country;
    if (!area.empty()) line += ' ' + area;
    return line;
}

// Every record's line, two empty lines and the count line, each ended by `eol`.
inline std::string ExportTextOf(const std::vector<std::uint8_t>& image, const std::string& eol = "\r\n") {
    std::uint32_t n = RecordCount(image.data(), image.size());
    std::string text;
    for (std::uint32_t i = 0; i < n; ++i) {
        IpRecord r;
        ReadRecord(image.data(), image.size(), i, r);
        text += RangeLine(r.StartIp, r.EndIp, r.Country, r.Area) + eol;
    }
    text += eol + eol + Utf8ToGbk("IP数据库共有数据 ： ") + std::to_string(n) + Utf8ToGbk(" 条") + eol;
    return text;
}

}  // namespace jorvip::test
