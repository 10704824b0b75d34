// An update's events counted and otherwise ignored, for timing the engine.
#pragma once

#include <cstdint>

#include "update/updater.h"

namespace jorvip {

// Counts the progress events: a block received, or a wait without data.
class CountingEvents final : public UpdateEvents {
public:
    void TransferProgressed(std::int64_t) override { ++events; }
    void StillWaiting() override { ++events; }
    std::int64_t events = 0;
};

}  // namespace jorvip
