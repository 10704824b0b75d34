// Small databases for the handle and library tests, made by the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "database/loaded_database.h"
#include "database/writer.h"
#include "query/query_reader.h"
#include "support/gbk.h"

namespace jorvip::test {

// The query layer's answers from a loaded database.
inline Answer Lookup(const LoadedDatabase& db, std::uint32_t hostAddress) {
    return AnswerAddress(RecordSearch(db.Table()), hostAddress);
}
inline Answer Lookup(const LoadedDatabase& db, std::string_view text) {
    return AnswerQuery(RecordSearch(db.Table()), text, QueryRules{});
}

// 1.0.0.0/8 中国 北京, 2.0.0.0/8 Australia, 3.0.0.0/24 美国 加州, and the
// version record of 2026年6月25日.
inline std::vector<std::uint8_t> SmallDatabase() {
    return BuildDatabase({{0x01000000u, 0x01FFFFFFu, Utf8ToGbk("中国"), Utf8ToGbk("北京"), {}},
                          {0x02000000u, 0x02FFFFFFu, "Australia", "", {}},
                          {0x03000000u, 0x030000FFu, Utf8ToGbk("美国"), Utf8ToGbk("加州"), {}}},
                         VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, Utf8ToGbk(" 测试"))});
}

// 2.0.0.0/8 日本 东京 alone, dated a day later.
inline std::vector<std::uint8_t> OtherDatabase() {
    return BuildDatabase({{0x02000000u, 0x02FFFFFFu, Utf8ToGbk("日本"), Utf8ToGbk("东京"), {}}},
                         VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 26)});
}

// The whole address space in `stripes` equal ranges (a power of two): range
// k is "T:S:k" (tag, stripes, k) with its start in hex as Area. Two such
// files with other stripes disagree on nearly every range.
inline std::vector<std::uint8_t> StripesDatabase(char tag, unsigned stripes) {
    std::vector<WriterRecord> records;
    const std::uint64_t width = (std::uint64_t{1} << 32) / stripes;
    for (unsigned k = 0; k < stripes; ++k) {
        const std::uint64_t start = width * k;
        char country[32], area[24];
        std::snprintf(country, sizeof country, "%c:%u:%u", tag, stripes, k);
        std::snprintf(area, sizeof area, "%08llx", static_cast<unsigned long long>(start));
        records.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start + width - 1), country,
                           area, {}});
    }
    return BuildDatabase(records);
}

// Whether a found answer of a stripes database holds the address and texts
// and a range that belong together.
inline bool StripeAnswerIsWhole(const std::string& country, const std::string& area, std::uint32_t start,
                                std::uint32_t end, std::uint32_t address) {
    char tag = 0;
    unsigned stripes = 0, k = 0;
    if (std::sscanf(country.c_str(), "%c:%u:%u", &tag, &stripes, &k) != 3 || stripes == 0) return false;
    const std::uint64_t width = (std::uint64_t{1} << 32) / stripes;
    char expectedArea[24];
    std::snprintf(expectedArea, sizeof expectedArea, "%08llx", static_cast<unsigned long long>(width * k));
    return start == width * k && end == width * k + width - 1 && start <= address && address <= end &&
           area == expectedArea;
}

inline bool StripeAnswerIsWhole(const LoadedDatabase& db, std::uint32_t address, const Answer& answer) {
    const std::uint32_t location = db.LocationOf(answer.Record);
    return StripeAnswerIsWhole(std::string(db.CountryUtf8(location)), std::string(db.AreaUtf8(location)),
                               db.Start(answer.Record), db.End(answer.Record), address);
}

}  // namespace jorvip::test
