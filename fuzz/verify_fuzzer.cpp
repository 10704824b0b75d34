// Any bytes through the verifier of jorvip-cli check. Whatever it reports must
// hang together, and an image it finds sound must decode and search soundly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "database/ip_database.h"
#include "database/lookup.h"
#include "database/verify.h"
#include "database/writer.h"
#include "support/gbk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jorvip;
    VerifyResult result = VerifyDatabase(data, size, 20);
    const std::uint32_t n = RecordCount(data, size);
    if (result.Records != n || result.Size != size) __builtin_trap();
    if (result.Problems.size() > 20 || result.Problems.size() > result.ProblemCount) __builtin_trap();
    for (const VerifyProblem& p : result.Problems)
        if ((p.Record && *p.Record >= n) || p.Message.empty()) __builtin_trap();
    if (!result.Ok()) return 0;

    if (n == 0 || result.VersionDate.empty()) __builtin_trap();
    // A sound image: ranges ascend without overlap, so the search finds every
    // record by both ends of its range. Capped to keep each run short.
    std::uint32_t walk = n < 2048 ? n : 2048;
    IpRecord record;
    std::uint32_t previousEnd = 0;
    for (std::uint32_t i = 0; i < walk; ++i) {
        ReadRecord(data, size, i, record);
        if (record.StartIp > record.EndIp || (i > 0 && record.StartIp <= previousEnd)) __builtin_trap();
        previousEnd = record.EndIp;
        // Sound texts export without a broken character.
        if (!IsValidGbk(record.Country) || !IsValidGbk(record.Area)) __builtin_trap();
        for (std::uint32_t address : {record.StartIp, record.EndIp}) {
            std::uint32_t value = address;
            if (!FindRecordIndex(data, size, value) || value != i) __builtin_trap();
        }
    }
    ReadRecord(data, size, n - 1, record);
    if (std::string(record.Country) != VersionCountry()) __builtin_trap();
    if (!ParseVersionDate(record.Area) || std::strncmp(record.Area, result.VersionDate.c_str(), result.VersionDate.size()) != 0)
        __builtin_trap();
    return 0;
}
