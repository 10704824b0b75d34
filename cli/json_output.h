// JSON output of jorvip-cli: the shared result objects (query/json_output.h).
#pragma once

#include "query/json_output.h"

namespace jorvip::cli {

using jorvip::AppendJsonGbk;
using jorvip::AppendJsonInfo;
using jorvip::AppendJsonListed;
using jorvip::AppendJsonRecordTail;
using jorvip::AppendJsonResult;
using jorvip::AppendJsonString;
using jorvip::LookupStatus;
using jorvip::StatusName;

}  // namespace jorvip::cli
