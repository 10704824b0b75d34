#pragma once

#include <string>

#include "support/gbk.h"
#include "support/settings.h"

namespace jorvip::settings {

// GBK forms of the text settings, for the core.
#define JORVIP_SETTING_GBK(name) JORVIP_GBK(::jorvip::settings::name)

}  // namespace jorvip::settings
