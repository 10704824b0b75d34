// An image whose records all point into two long runs without a NUL: a
// reader that searches each text's NUL from where the text starts reads a
// run once per record. Small enough for a test, long enough to count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/image_bytes.h"

namespace jorvip::test {

struct LongTextImage {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Records = 0;
};

// Two runs of `run` bytes ('x' and 'y'), each followed by a NUL and an Area
// text ("甲" or "乙" in GBK). Record i covers i*256 to i*256+255 and reads its
// Country from one of the runs: at the run's start through a shared location
// block, at a distinct start inside the run, or through a text redirect with
// its own Area; the runs alternate from record to record.
inline LongTextImage MakeLongTextImage(std::uint32_t records = 2000, std::size_t run = 256 * 1024) {
    ImageBytes b;
    const std::uint32_t runA = b.Here();
    b.Raw(std::string(run, 'x')).U8(0).Text("\xBC\xD7");
    const std::uint32_t runB = b.Here();
    b.Raw(std::string(run, 'y')).U8(0).Text("\xD2\xD2");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
    for (std::uint32_t i = 0; i < records; ++i) {
        const std::uint32_t base = i % 2 ? runB : runA;
        const std::uint32_t inside = base + static_cast<std::uint32_t>((std::size_t{i} * 97) % (run - 1000));
        const std::uint32_t at = b.Here();
        b.U32(i * 256 + 255);
        switch (i % 3) {
        case 0: b.U8(0x01).U24(base); break;
        case 1: b.U8(0x01).U24(inside); break;
        default: b.U8(0x02).U24(inside).Text("Area"); break;
        }
        index.push_back({i * 256, at});
    }
    return {b.WithIndex(index), records};
}

}  // namespace jorvip::test
