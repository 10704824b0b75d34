// The scrambling of the first 512 bytes of a download: XOR with the low byte
// of a 16-bit linear congruential sequence. Scrambling and descrambling are
// the same operation; the packager uses it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/settings.h"

namespace jorvip {

inline constexpr std::size_t kScrambledHeadSize = 512;

class Descrambler {
public:
    explicit Descrambler(std::uint32_t multiplier = settings::kDescrambleMultiplier,
                         std::uint32_t increment = settings::kDescrambleIncrement)
        : multiplier_(multiplier), increment_(increment) {}

    void Load(std::uint32_t start) { state_ = start; }

    // Advances the state, then XORs the byte with its low 8 bits.
    std::uint8_t Step(std::uint8_t byte) {
        state_ = (state_ * multiplier_ + increment_) & 0xFFFFu;
        return static_cast<std::uint8_t>(byte ^ (state_ & 0xFFu));
    }

    std::uint32_t State() const { return state_; }

private:
    std::uint32_t multiplier_;
    std::uint32_t increment_;
    std::uint32_t state_ = 0;
};

// Descrambles the first 512 bytes in place; an image of 512 bytes or less is
// left as it is.
void DescrambleHead(std::uint8_t* image, std::size_t size, Descrambler& descrambler);

}  // namespace jorvip
