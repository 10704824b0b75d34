// Turning the joined parts into a checked database image: descramble the
// head, inflate the zlib stream, then test the record count and the checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/descrambler.h"

namespace jorvip {

// The inflated image must fit the checksum's signed 32-bit length.
inline constexpr std::size_t kMaxImageSize = 0x7FFFFFFFu;

// Inflates one zlib stream (header, deflate data, Adler-32) that fills `data`
// exactly. False on any damage: a bad header, corrupt data, a wrong Adler-32,
// a stream cut short, bytes after the stream's end, or output beyond `limit`.
// `out` holds the inflated bytes on success.
bool InflateZlib(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                 std::size_t limit = kMaxImageSize);

// Compresses `data` into one zlib stream at `level` (0 to 9).
std::vector<std::uint8_t> DeflateZlib(const std::uint8_t* data, std::size_t size, int level);

enum class DownloadCheck {
    Ok,
    InflateFailed,
    NoRecords,
    ChecksumMismatch,
};

// Descrambles `download` in place with `descrambler` (already loaded),
// inflates it into `image` and checks the result against `checksum`.
DownloadCheck CheckDownload(std::vector<std::uint8_t>& download, Descrambler& descrambler, std::uint32_t checksum,
                            std::vector<std::uint8_t>& image);

// "%02d" in `format` replaced by the part number (at least two digits,
// zero-padded), "%%" by "%"; any other '%' is kept as it stands.
std::string FormatPartUrl(const std::string& format, std::int32_t part);

}  // namespace jorvip
