// libjorvip's answers against the CLI's JSON lines, on one writer-built
// database.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "query/batch_lookup.h"
#include "query/json_output.h"
#include "database/writer.h"
#include "jorvip.h"
#include "tests/lib/c_handle.h"
#include "support/gbk.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

using test::Handle;

// The JSON line jorvip-cli writes for a query, made from a C result.
std::string AsCliJson(const std::string& query, const jorvip_result& r) {
    // The status cast relies on the C status codes and AnswerStatus using the same numbers. Range
    // and texts go in as separate arguments, so only these two fields are set.
    Answer a;
    a.Status = static_cast<AnswerStatus>(r.status);
    a.Address = r.address;
    std::string out;
    AppendJsonAnswer(out, query, a, r.start, r.end, r.country, r.area);
    // The batch ends its line with a newline, so the C side adds one to compare equal.
    return out + "\n";
}

// What `jorvip-cli --json lookup -` answers to one line.
std::string CliJson(const RecordSearch& search, const std::string& query) {
    BatchOptions options;
    options.Json = true;
    // Host names stay unresolved, so the outcome does not depend on a network.
    options.ResolveHostNames = false;
    BatchLookup batch(search, options, 4096);
    std::memcpy(batch.Space().data(), query.data(), query.size());
    batch.Commit(query.size());
    // The query carries no newline, so End is what closes the line; it has to follow Commit, which
    // says how many bytes were copied.
    batch.End();
    return batch.Output();
}

TEST(CApi, AnswersAsTheCliDoes) {
    const std::vector<WriterRecord> table = {
        {0x00000000u, 0x00FFFFFFu, G("保留地址"), "", {}},
        {0x01000000u, 0x010000FFu, G("澳大利亚"), G("悉尼"), {}},
        {0x01000100u, 0x010003FFu, G("中国"), G("福建省 电信"), {}},
        {0x01000400u, 0x010007FFu, G("澳大利亚"), G("悉尼"), LocationForm{true, false, false}},
        {0x08080800u, 0x080808FFu, "United States", "Google \"DNS\"\t\\", {}},
        {0xDFFFFFFFu, 0xDFFFFFFFu, G("单个地址"), G("日本"), {}},
    };
    const std::vector<std::uint8_t> bytes =
        BuildDatabase(table, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2027, 1, 1, G(" 导入数据"))});
    jorvip_db* raw = nullptr;
    ASSERT_EQ(jorvip_open_memory(bytes.data(), bytes.size(), &raw), JORVIP_OK);
    Handle db(raw);

    const std::vector<std::string> queries = {
        "0.0.0.0",  "0.255.255.255", "1.0.0.0",   "1.0.0.255", "1.0.1.0",  "1.0.5.5",   "1.0.8.0",
        "8.8.8.8",  " 8.8.8.8 ",     "008.8.8.8", "223.255.255.255",       "224.0.0.0", "255.255.255.255",
        "1.2.3",    "1.2.3.4.5",     "256.1.1.1", "::1",       "1.0.0.0/8", "地址",     "-1.0.0.0",  "1..0.0",
    };
    const LookupTable lookupTable(std::make_shared<IpDatabase>(bytes.data(), bytes.size()));
    const RecordSearch search(lookupTable);
    for (const std::string& q : queries) {
        SCOPED_TRACE(q);
        const std::string expected = CliJson(search, q);
        jorvip_result r;
        ASSERT_EQ(jorvip_lookup_text(db.get(), q.c_str(), &r), JORVIP_OK);
        EXPECT_EQ(AsCliJson(q, r), expected);
        EXPECT_EQ(std::string(r.country), GbkToUtf8(r.country_gbk));
        EXPECT_EQ(std::string(r.area), GbkToUtf8(r.area_gbk));
        // An invalid text has no address to repeat the lookup with. For the others the number must
        // give the same line, even where the text had spaces around it.
        if (r.status == JORVIP_INVALID) continue;
        jorvip_result byNumber;
        ASSERT_EQ(jorvip_lookup(db.get(), r.address, &byNumber), JORVIP_OK);
        EXPECT_EQ(AsCliJson(q, byNumber), expected);
    }

    // A text with a length needs no NUL; one with a NUL inside is no address.
    jorvip_result r;
    ASSERT_EQ(jorvip_lookup_text_n(db.get(), "8.8.8.8xyz", 7, &r), JORVIP_OK);
    EXPECT_EQ(r.status, JORVIP_FOUND);
    ASSERT_EQ(jorvip_lookup_text_n(db.get(), "8.8.8.8\0", 8, &r), JORVIP_OK);
    EXPECT_EQ(r.status, JORVIP_INVALID);
    EXPECT_STREQ(r.country, "");

    jorvip_info info;
    ASSERT_EQ(jorvip_get_info(db.get(), &info), JORVIP_OK);
    // Six table rows plus the version record.
    EXPECT_EQ(info.records, 7u);
    // The date comes from the version record's area text, without its suffix.
    EXPECT_STREQ(info.date, "2027-01-01");
    EXPECT_STREQ(info.version, "Jorv");
}

}  // namespace
}  // namespace jorvip
