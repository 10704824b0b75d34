#pragma once

#include <string_view>

#include "support/sinks.h"

namespace jorvip {

// Caption "错误", error icon, one OK button.
void ShowErrorBox(MessageSink& owner, std::string_view gbkText);
// Caption "信息", information icon, one OK button.
void ShowInfoBox(MessageSink& owner, std::string_view gbkText);

}  // namespace jorvip
