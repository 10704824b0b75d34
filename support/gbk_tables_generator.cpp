// Writes the tables support/gbk.cpp converts with, read off the system's
// iconv once at build time: the programs then convert without loading a
// conversion module at their start, and the same way on every machine.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/utf8.h"

namespace {

using jorvip::AppendUtf8;
using jorvip::Utf8CodePoint;

// Incomplete is kept apart from Invalid because it is how main recognises the first byte of a
// pair.
enum class Outcome { Converted, Incomplete, Invalid };

// Runs one short input through cd and sorts the outcome. out receives whatever was written, even
// when the conversion fails.
Outcome Convert(iconv_t cd, const std::string& in, std::string& out) {
    // Puts the converter back in its initial state, so an earlier failed input cannot affect this
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buffer[16];
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.assign(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1) && srcLeft == 0) return Outcome::Converted;
    // iconv reports EINVAL when the input ends in the middle of a character.
    return errno == EINVAL ? Outcome::Incomplete : Outcome::Invalid;
}

void WriteTable(std::FILE* f, const char* type, const char* name, const std::vector<std::uint16_t>& v) {
    std::fprintf(f, "alignas(64) constexpr %s %s[%zu] = {", type, name, v.size());
    for (std::size_t i = 0; i < v.size(); ++i) std::fprintf(f, "%s%u,", i % 16 ? "" : "\n", v[i]);
    std::fprintf(f, "\n};\n");
}

}  // namespace

// Fills the three tables in memory and opens the output only afterwards, so a failed conversion
// leaves an existing file untouched. Returns 2 for wrong usage and 1 for any other failure.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    // iconv_open takes the target encoding first, then the source.
    iconv_t decoder = iconv_open("UTF-8", "GBK");
    iconv_t encoder = iconv_open("GBK", "UTF-8");
    if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open GBK");
        return 1;
    }
    std::string out;
    // What a high byte is on its own: a character, the first byte of a pair, or nothing.
    std::vector<std::uint16_t> single(128, 0);
    // Indexed as DecodeAt does, (lead - 0x80) * 256 + trail: B0 A1 lies at 48 * 256 + 161 = 12449.
    std::vector<std::uint16_t> pairs(128 * 256, 0);
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        const std::string one(1, static_cast<char>(lead));
        const Outcome o = Convert(decoder, one, out);
        if (o == Outcome::Converted) {
            // A BMP character takes at most three UTF-8 bytes, so anything longer cannot fit a
            // 16-bit entry.
            if (out.empty() || out.size() > 3) {
                std::fprintf(stderr, "GBK %02X decodes to no single BMP character\n", lead);
                return 1;
            }
            single[lead - 0x80] = static_cast<std::uint16_t>(Utf8CodePoint(out, 0, out.size()));
            continue;
        }
        // An invalid byte keeps its 0, which DecodeAt reports as no character.
        if (o != Outcome::Incomplete) continue;
        single[lead - 0x80] = 1;  // the first byte of a pair
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const std::string two = one + static_cast<char>(trail);
            // Every trail value is tried; those the converter refuses keep 0 and decode as broken.
            if (Convert(decoder, two, out) != Outcome::Converted) continue;
            const char32_t c = !out.empty() && out.size() <= 3 ? Utf8CodePoint(out, 0, out.size()) : 0;
            if (c == 0 || c > 0xFFFF) {
                std::fprintf(stderr, "GBK %02X%02X decodes to more than one BMP character\n", lead, trail);
                return 1;
            }
            pairs[(lead - 0x80) * 256 + trail] = static_cast<std::uint16_t>(c);
        }
    }
    // Each BMP character's GBK bytes: one byte below 0x100, two as a big-endian pair; 0 for none.
    std::vector<std::uint16_t> encode(0x10000, 0);
    // Starts at 0x80 because Utf8ToGbk copies ASCII without looking at the table.
    for (std::uint32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Surrogates are not characters, and AppendUtf8 would write ill-formed UTF-8 for them.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string character;
        AppendUtf8(character, c);
        // The entry stays 0, which Utf8ToGbk turns into '?' or a failure.
        if (Convert(encoder, character, out) != Outcome::Converted) continue;
        // Through unsigned char, or a signed high byte would be sign-extended and spoil the packed
        // pair.
        const auto b = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(out[i])); };
        if (out.size() == 1 && b(0) >= 0x80) {
            encode[c] = b(0);
        } else if (out.size() == 2) {
            encode[c] = static_cast<std::uint16_t>(b(0) << 8 | b(1));
        } else {
            std::fprintf(stderr, "U+%04X encodes to %zu GBK bytes\n", c, out.size());
            return 1;
        }
    }
    iconv_close(decoder);
    iconv_close(encoder);
    std::FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "// Written at build time from the system's GBK conversion.\n");
    std::fprintf(f, "// kGbkHighByte: 0 nothing, 1 the first byte of a pair, else the character.\n");
    // The three names must stay those that support/gbk.cpp uses, since it includes the tables by
    // text.
    WriteTable(f, "std::uint16_t", "kGbkHighByte", single);
    WriteTable(f, "std::uint16_t", "kGbkPair", pairs);
    WriteTable(f, "std::uint16_t", "kUnicodeToGbk", encode);
    // Closing flushes the buffered output, so a write error may first show here.
    return std::fclose(f) == 0 ? 0 : 1;
}
