// A view of the update dialog that shows nothing, for timing the core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/update_dialog_core.h"

namespace jorvip {

// Counts the progress events and does nothing with them.
class CountingView final : public UpdateView {
public:
    void SetLabel1Caption(std::string_view) override {}
    void SetLabel3Caption(std::string_view) override {}
    void SetLabel4Caption(std::string_view) override {}
    void SetLabel5Caption(std::string_view) override {}
    void ShowRecordCountLine(bool) override {}
    void ShowProgressLine() override {}
    void RepaintLabel3() override {}
    void SetBarMaximum(std::int64_t) override {}
    void SetBarPosition(std::int64_t) override {}
    void SetBarToMaximum() override {}
    void SetButtonsEnabled(bool) override {}
    void OpenUrl(const std::string&) override {}
    void ProcessEvents() override { ++events; }
    void CloseDialog() override {}
    std::int64_t events = 0;
};

}  // namespace jorvip
