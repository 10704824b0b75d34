// The update's building blocks: checksum, descrambler, descriptor layout,
// part addresses, inflation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/download_checksum.h"
#include "tests/update/update_fakes.h"
#include "update/descrambler.h"
#include "update/descriptor.h"
#include "update/download_check.h"

namespace jorvip {
namespace {

using test::G;

// The expected values are fixed by hand, so a change in the algorithm can't go unnoticed by both
// implementations drifting together. The length is signed, and a negative one yields 0 just as an
// empty input does.
TEST(DownloadChecksumTest, WorkedValues) {
    EXPECT_EQ(DownloadChecksum("abc", 3), 0x00E03B0Du);
    EXPECT_EQ(DownloadChecksum("a", 1), 0x000000E0u);
    EXPECT_EQ(DownloadChecksum("", 0), 0u);
    EXPECT_EQ(DownloadChecksum("abc", -1), 0u);
    EXPECT_EQ(DownloadChecksumBitwise("abc", 3), 0x00E03B0Du);
}

TEST(DownloadChecksumTest, TablesAgreeWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    // The 16 spare bytes keep the furthest read inside the buffer: offset 7 plus length 4096 ends
    // at 4103 of 4112.
    std::vector<std::uint8_t> data(4096 + 16);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // Offsets 0 to 7 cover every position within an eight-byte word, and most lengths sit just
    // below, on or just above a multiple of 8, where a table-driven loop hands over to its tail.
    for (int offset = 0; offset < 8; ++offset)
        for (int length : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            EXPECT_EQ(DownloadChecksum(data.data() + offset, length),
                      DownloadChecksumBitwise(data.data() + offset, length));
        }
    std::vector<std::uint8_t> ones(100, 0xFF);
    EXPECT_EQ(DownloadChecksum(ones.data(), 100), DownloadChecksumBitwise(ones.data(), 100));
}

TEST(DescramblerTest, AdvancesBeforeEveryByteAndKeepsSixteenBits) {
    const std::uint32_t mul = 0x000343FD, inc = 0x00269EC3, start = 0xABCD1234;
    Descrambler d(mul, inc);
    d.Load(start);
    std::uint32_t s = start;
    for (int i = 0; i < 5; ++i) {
        // From 0xABCD1234 only 0x1234 counts: 0x1234 * 0x43FD + 0x9EC3, cut to 16 bits, is 0x3827,
        // so the first byte expected is 0x27. The upper halves of the multiplier and increment
        // fall away in the same cut.
        s = (s * mul + inc) & 0xFFFF;
        EXPECT_EQ(d.Step(0x00), s & 0xFF) << "byte " << i;
    }
    // Only the low 16 bits of the start value matter.
    Descrambler a(mul, inc), b(mul, inc);
    a.Load(0x00001234);
    b.Load(0xFFFF1234);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.Step(0x5A), b.Step(0x5A));
}

// An image of 512 bytes or fewer passes through unchanged and leaves the state at its loaded
// value. A longer one has exactly its first 512 bytes changed.
TEST(DescramblerTest, HeadOfMoreThan512BytesOnly) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{512}}) {
        std::vector<std::uint8_t> image(size, 0x11);
        Descrambler d;
        d.Load(99);
        DescrambleHead(image.data(), image.size(), d);
        EXPECT_EQ(image, std::vector<std::uint8_t>(size, 0x11)) << size;
        EXPECT_EQ(d.State(), 99u) << "no step taken for " << size;
    }
    std::vector<std::uint8_t> image(600, 0x11);
    Descrambler d, reference;
    d.Load(99);
    reference.Load(99);
    DescrambleHead(image.data(), image.size(), d);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(image[i], reference.Step(0x11)) << i;
    for (std::size_t i = 512; i < 600; ++i) ASSERT_EQ(image[i], 0x11) << i;
    // Applying it twice from the same start restores the bytes.
    d.Load(99);
    // The start value has to be loaded again first, because the earlier pass left the state 512
    // steps further on and the bytes would not come back.
    DescrambleHead(image.data(), image.size(), d);
    EXPECT_EQ(image, std::vector<std::uint8_t>(600, 0x11));
}

// Numbers are stored little-endian at fixed offsets: -5 is 0xFFFFFFFB, so byte 4 is 0xFB and byte
// 7 is 0xFF. The two 128-byte texts start at 24 and 152, which makes the whole descriptor 280
// bytes.
TEST(DescriptorTest, LayoutAndValidity) {
    UpdateDescriptor d;
    d.Magic = kDescriptorMagic;
    d.DatabaseDate = -5;
    d.PartCount = 0x01020304;
    d.Checksum = 0xA1B2C3D4;
    d.DescrambleStart = 0x11223344;
    SetDescriptorText(d.LinkCaption, G("Jorv网络提供下载"));
    SetDescriptorText(d.LinkUrl, "http://x.example/");
    DescriptorBytes b = EncodeDescriptor(d);
    EXPECT_EQ(std::memcmp(b.data(), "VQDB", 4), 0);
    EXPECT_EQ(b[4], 0xFB);
    EXPECT_EQ(b[7], 0xFF);
    EXPECT_EQ(b[8], 0x04);
    EXPECT_EQ(b[16], 0xD4);
    EXPECT_EQ(b[20], 0x44);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 152)), "http://x.example/");
    ASSERT_TRUE(IsValidDescriptor(b.data(), b.size()));
    UpdateDescriptor back = DecodeDescriptor(b.data());
    EXPECT_EQ(back.DatabaseDate, -5);
    EXPECT_EQ(back.PartCount, 0x01020304);
    EXPECT_EQ(back.Checksum, 0xA1B2C3D4u);
    EXPECT_EQ(back.DescrambleStart, 0x11223344u);
    EXPECT_EQ(back.LinkCaptionText(), G("Jorv网络提供下载"));
    EXPECT_EQ(back.LinkUrlText(), "http://x.example/");

    std::vector<std::uint8_t> longer(b.begin(), b.end());
    longer.push_back(0);
    // The size must match exactly; one byte more or less is refused even though the magic is
    // intact.
    EXPECT_FALSE(IsValidDescriptor(longer.data(), 281));
    EXPECT_FALSE(IsValidDescriptor(b.data(), 279));
    EXPECT_FALSE(IsValidDescriptor(b.data(), 0));
}

// The caption fills bytes 24 to 151 and the address 152 to 279, with no terminator in either. A
// reader that looked only for a NUL would run from the caption into the address and then past the
// buffer.
TEST(DescriptorTest, TextWithoutNulIsCutAtTheFieldsEnd) {
    DescriptorBytes b = EncodeDescriptor(UpdateDescriptor{});
    std::memset(b.data() + 24, 'c', 128);
    std::memset(b.data() + 152, 'u', 128);
    UpdateDescriptor d = DecodeDescriptor(b.data());
    EXPECT_EQ(d.LinkCaptionText(), std::string(128, 'c'));
    EXPECT_EQ(d.LinkUrlText(), std::string(128, 'u'));
}

// Only %02d is replaced by the number, and %% shrinks to a single percent sign. Sequences such as
// %20 and %s stay as they are, so an address with escapes survives.
TEST(PartUrlTest, NumbersAtLeastTwoDigits) {
    const std::string f = "http://h/ip/ovelt.r%02d";
    EXPECT_EQ(FormatPartUrl(f, 0), "http://h/ip/ovelt.r00");
    EXPECT_EQ(FormatPartUrl(f, 7), "http://h/ip/ovelt.r07");
    EXPECT_EQ(FormatPartUrl(f, 12), "http://h/ip/ovelt.r12");
    EXPECT_EQ(FormatPartUrl(f, 100), "http://h/ip/ovelt.r100");
    // Other percent signs are no format of ours.
    EXPECT_EQ(FormatPartUrl("http://h/a%20b/%s%%x.r%02d", 3), "http://h/a%20b/%s%x.r03");
}

TEST(InflateTest, OneCompleteStreamOnly) {
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> stream = DeflateZlib(data.data(), data.size(), 9);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(InflateZlib(stream.data(), stream.size(), out));
    EXPECT_EQ(out, data);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Dropping the last byte leaves all the compressed data but an incomplete Adler-32 trailer, so
    // success must wait for the end of the stream and not just for the output.
    std::vector<Case> bad = {{"empty", {}}, {"cut short", {stream.begin(), stream.end() - 1}}};
    bad.push_back({"wrong Adler-32", stream});
    bad.back().bytes[stream.size() - 1] ^= 1;
    auto trailing = stream;
    trailing.push_back(0);
    bad.push_back({"a byte after the stream", trailing});
    auto header = stream;
    // The low four bits of the first header byte name the compression method; 0x79 says 9 where
    // deflate is 8.
    header[0] = 0x79;
    bad.push_back({"bad header", header});
    auto reserved = test::StoredZlib(data);
    reserved[2] = 0x07;  // final block of the reserved type
    bad.push_back({"reserved block type", reserved});
    for (const Case& c : bad) {
        // The output starts non-empty so that the check below proves a failure clears it, rather
        // than leaving old or partial bytes behind.
        out = {1, 2, 3};
        EXPECT_FALSE(InflateZlib(c.bytes.data(), c.bytes.size(), out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // The limit is inclusive: 4999 refuses these 5000 bytes and 5000 accepts them.
    EXPECT_FALSE(InflateZlib(stream.data(), stream.size(), out, data.size() - 1)) << "beyond the limit";
    EXPECT_TRUE(InflateZlib(stream.data(), stream.size(), out, data.size()));
}

// The eleven bytes are 2 of zlib header, 5 of stored-block header and 4 of Adler-32. 501 bytes of
// data thus give a stream of 512, a size that DescrambleHead leaves alone.
TEST(InflateTest, StoredFixtureIsExactlyElevenBytesLonger) {
    std::vector<std::uint8_t> data(501, 'x');
    std::vector<std::uint8_t> stream = test::StoredZlib(data);
    EXPECT_EQ(stream.size(), 512u);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(InflateZlib(stream.data(), stream.size(), out));
    EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace jorvip
