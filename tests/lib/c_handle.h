// A libjorvip handle that closes itself.
#pragma once

#include <memory>

#include "jorvip.h"

namespace jorvip::test {

struct CloseHandle {
    void operator()(jorvip_db* db) const { jorvip_close(db); }
};
using Handle = std::unique_ptr<jorvip_db, CloseHandle>;

}  // namespace jorvip::test
