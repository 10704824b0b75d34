/*
 * XORs the head in place, moving the caller's descrambler on by 512 steps from its current state.
 */
#include "update/descrambler.h"

namespace jorvip {

void DescrambleHead(std::uint8_t* image, std::size_t size, Descrambler& descrambler) {
    if (size <= kScrambledHeadSize) return;
    for (std::size_t i = 0; i < kScrambledHeadSize; ++i) image[i] = descrambler.Step(image[i]);
}

}  // namespace jorvip
