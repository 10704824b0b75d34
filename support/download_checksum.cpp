#include "support/download_checksum.h"

namespace jorvip {
namespace {

inline std::uint32_t StepBit(std::uint32_t state, std::uint32_t bit) {
    std::uint32_t feedback = static_cast<std::uint32_t>(__builtin_parity(state & kDownloadChecksumMask));
    return (state << 1) | (bit ^ feedback);
}

inline std::uint32_t StepByte(std::uint32_t state, std::uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) state = StepBit(state, (byte >> bit) & 1u);
    return state;
}

// The register is linear over GF(2): after 128 bits the state is a linear map
// of the old state XOR-ed with a linear map of the 128 data bits. Both maps
// are tabulated byte by byte, so sixteen bytes cost twenty look-ups.
constexpr int kBlock = 16;

struct Tables {
    std::uint32_t state[4][256];
    std::uint32_t data[kBlock][256];

    Tables() {
        for (int j = 0; j < 4; ++j) {
            state[j][0] = 0;
            for (int k = 0; k < 8; ++k) {
                std::uint32_t s = 1u << (8 * j + k);
                for (int i = 0; i < 8 * kBlock; ++i) s = StepBit(s, 0);
                state[j][1 << k] = s;
            }
            Fill(state[j]);
        }
        for (int j = 0; j < kBlock; ++j) {
            data[j][0] = 0;
            for (int k = 0; k < 8; ++k) {
                std::uint32_t s = 0;
                for (int i = 0; i < 8 * kBlock; ++i) s = StepBit(s, i == 8 * j + k ? 1u : 0u);
                data[j][1 << k] = s;
            }
            Fill(data[j]);
        }
    }

    // Every entry from the entries of single bits.
    static void Fill(std::uint32_t (&table)[256]) {
        for (int b = 3; b < 256; ++b) {
            int low = b & -b;
            if (low != b) table[b] = table[b ^ low] ^ table[low];
        }
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}

}  // namespace

std::uint32_t DownloadChecksum(const void* bytes, std::int32_t length) {
    if (length <= 0) return 0;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t left = static_cast<std::size_t>(length);
    const Tables& t = GetTables();
    std::uint32_t s = 0;
    while (left >= kBlock) {
        // The data part does not depend on the state, so it overlaps the
        // state's look-ups, which are the only chain from block to block.
        std::uint32_t d0 = t.data[0][p[0]] ^ t.data[1][p[1]] ^ t.data[2][p[2]] ^ t.data[3][p[3]];
        std::uint32_t d1 = t.data[4][p[4]] ^ t.data[5][p[5]] ^ t.data[6][p[6]] ^ t.data[7][p[7]];
        std::uint32_t d2 = t.data[8][p[8]] ^ t.data[9][p[9]] ^ t.data[10][p[10]] ^ t.data[11][p[11]];
        std::uint32_t d3 = t.data[12][p[12]] ^ t.data[13][p[13]] ^ t.data[14][p[14]] ^ t.data[15][p[15]];
        s = t.state[0][s & 0xFF] ^ t.state[1][(s >> 8) & 0xFF] ^ t.state[2][(s >> 16) & 0xFF] ^
            t.state[3][s >> 24] ^ ((d0 ^ d1) ^ (d2 ^ d3));
        p += kBlock;
        left -= kBlock;
    }
    while (left-- > 0) s = StepByte(s, *p++);
    return s;
}

std::uint32_t DownloadChecksumBitwise(const void* bytes, std::int32_t length) {
    if (length <= 0) return 0;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t s = 0;
    for (std::int32_t i = 0; i < length; ++i) s = StepByte(s, p[i]);
    return s;
}

}  // namespace jorvip
