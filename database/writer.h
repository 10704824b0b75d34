// Builds database images from a list of ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/version_record.h"

namespace jorvip {

// How one record stores its location; without one the writer shares repeated
// locations and texts through redirects, as real files do.
struct LocationForm {
    bool LocationRedirect = false;  // 0x01 to a block written elsewhere
    bool CountryRedirect = false;   // 0x02 for Country
    bool AreaRedirect = false;      // 0x02 for Area
};

struct WriterRecord {
    std::uint32_t StartIp = 0;  // host order
    std::uint32_t EndIp = 0;
    std::string Country;  // GBK bytes
    std::string Area;
    std::optional<LocationForm> Form;
};

// The last record that names the database's version and date.
struct VersionRecord {
    std::uint32_t StartIp = 0xFFFFFF00u;  // 255.255.255.0
    std::uint32_t EndIp = 0xFFFFFFFFu;
    std::string Area;  // GBK, "YYYY年M月D日" and whatever follows
};

class DatabaseWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The image of `records` (ascending, not overlapping), with `version` appended
// as the last record. Throws DatabaseWriteError on bad input.
std::vector<std::uint8_t> BuildDatabase(const std::vector<WriterRecord>& records,
                                        const std::optional<VersionRecord>& version = std::nullopt);

}  // namespace jorvip
