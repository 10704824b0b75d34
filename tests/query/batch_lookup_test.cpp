// The batch lookup answers exactly as the window's address query does.
#include "query/batch_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "database/lookup.h"
#include "database/nul_finder.h"
#include "database/writer.h"
#include "query/operations.h"
#include "query/parse_address.h"
#include "support/sockets.h"
#include "tests/common/fakes.h"
#include "tests/common/long_text_image.h"

namespace jorvip {
namespace {

using test::G;

std::vector<std::uint8_t> Database() {
    std::vector<WriterRecord> records;
    const char* names[] = {"中国", "美国", "日本", "澳大利亚"};
    // Ranges of varying width with gaps, across many /16 prefixes and 128.0.0.0.
    std::uint32_t at = 0x00FF0000u;
    for (int i = 0; i < 400; ++i) {
        std::uint32_t width = (i % 7 == 0) ? 0x3FFFFu : 0xFFu + static_cast<std::uint32_t>(i) * 0x1000u;
        records.push_back({at, at + width, G(names[i % 4]), i % 3 ? G("某地") : "", {}});
        at += width + 1 + (i % 5 == 0 ? 0x20000u : 0u);
        if (i == 200) at = 0x7FFF0000u;
    }
    return BuildDatabase(records, VersionRecord{});
}

// The answers of a batch to `input`, fed in pieces of `piece` bytes.
std::string Batch(const std::shared_ptr<const IpDatabase>& db, const std::string& input, std::size_t piece = 4096) {
    const LookupTable table(db);
    const RecordSearch search(table);
    BatchLookup batch(search, BatchOptions{}, piece);
    for (std::size_t at = 0; at < input.size();) {
        const std::span<char> space = batch.Space();
        const std::size_t n = std::min({space.size(), piece, input.size() - at});
        std::memcpy(space.data(), input.data() + at, n);
        batch.Commit(n);
        at += n;
    }
    batch.End();
    return batch.Output();
}

std::string Expected(const IpDatabase& db, const std::string& query) {
    std::uint32_t host = NetworkToHostOrder(ParseQueryAddress(query.c_str()));
    return query + "\t" + AddressToText(HostToNetworkOrder(host)) + "\t" + GbkToUtf8(LookupLocationText(db, host)) +
           "\n";
}

void CompareOnRandomAddresses(std::shared_ptr<const IpDatabase> db) {
    std::mt19937 random(99);
    std::string input, expected;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t a = random();
        if (i % 2) a = 0x00FF0000u + (a % 0x90000000u);  // mostly inside the ranges
        std::string query = AddressToText(HostToNetworkOrder(a));
        input += query + (i % 3 ? "\n" : "\r\n");
        expected += Expected(*db, query);
    }
    EXPECT_EQ(Batch(db, input, 777), expected);
}

TEST(BatchLookup, SameAnswersAsTheAddressQuery) {
    std::vector<std::uint8_t> bytes = Database();
    CompareOnRandomAddresses(std::make_shared<IpDatabase>(bytes.data(), bytes.size()));
}

TEST(BatchLookup, DamagedOrderFallsBackToTheImagesOwnSearch) {
    std::vector<std::uint8_t> bytes = Database();
    // Swap two index entries: the order the fast path relies on is gone.
    std::uint32_t first = LoadU32(bytes.data());
    std::uint8_t* a = bytes.data() + first + 7 * 10;
    std::uint8_t* b = bytes.data() + first + 7 * 300;
    std::uint8_t tmp[7];
    std::memcpy(tmp, a, 7);
    std::memcpy(a, b, 7);
    std::memcpy(b, tmp, 7);
    CompareOnRandomAddresses(std::make_shared<IpDatabase>(bytes.data(), bytes.size()));
}

// Records that share long texts without a NUL: the answers of the address
// query, and the texts read a bounded number of times.
TEST(BatchLookup, LongSharedTextsAreReadOnce) {
    test::LongTextImage image = test::MakeLongTextImage();
    auto db = std::make_shared<IpDatabase>(image.Bytes.data(), image.Bytes.size());
    const std::uint64_t before = NulFinder::ScannedBytes();
    std::vector<std::string> queries;
    std::string input;
    for (std::uint32_t i = 0; i < image.Records; ++i) {
        queries.push_back(AddressToText(HostToNetworkOrder(i * 256 + i % 256)));
        input += queries.back() + "\n";
    }
    const std::string out = Batch(db, input);
    EXPECT_LE(NulFinder::ScannedBytes() - before, 3 * image.Bytes.size());
    std::string expected;
    for (std::size_t i = 0; i < queries.size(); i += 50) expected += Expected(*db, queries[i]);
    std::string sampled;
    std::size_t line = 0, at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at) + 1;
        if (line++ % 50 == 0) sampled += out.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(sampled, expected);
}

TEST(BatchLookup, QueriesOtherThanCompleteAddresses) {
    std::vector<std::uint8_t> bytes = Database();
    auto db = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    // Blanks around a complete address are no reason to refuse it.
    for (std::string query : {" 1.2.3.4", "1.2.3.4\t", "001.002.003.004"})
        EXPECT_EQ(Batch(db, query + "\n"), Expected(*db, query)) << query;
    const char* kInvalid = "not a complete dotted address";
    struct Case {
        const char* query;
        const char* reason;
    } cases[] = {
        {"1.2.3", kInvalid},     {"-1", kInvalid},          {"abc", kInvalid},
        {"0.255.1", kInvalid},   {"300.1.2.3", kInvalid},   {"1.2.3.4-5.6.7.8", kInvalid},
        {"   ", kInvalid},       {"1.2.3.4.5", kInvalid},   {"4294967295.1.2.3", kInvalid},
        {"1.2.3.0256", kInvalid}, {"fe80::1%eth0", "IPv6 addresses are not in this database"},
        {"nothing.invalid.com", "host name not resolved"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Batch(db, std::string(c.query) + "\n"), std::string(c.query) + "\t-\t" + c.reason + "\n");
    EXPECT_EQ(Batch(db, "\n\r\n"), "");  // an empty line is no query
    // A line past the limit is answered by its head and skipped, in pieces.
    const std::string longLine = "8.8.8.8" + std::string(BatchLookup::kMaxLineBytes, 'x');
    EXPECT_EQ(Batch(db, longLine + "\n1.2.3\n", 1000),
              longLine.substr(0, BatchLookup::kEchoBytes) + "\t-\tline longer than 65536 bytes\n" +
                  "1.2.3\t-\tnot a complete dotted address\n");
}

}  // namespace
}  // namespace jorvip
