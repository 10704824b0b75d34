// Turning the joined parts into a checked database image: descramble the
// head, inflate the zlib stream, test the record count and the checksum, and
// verify the structure of the result.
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
    InflateFailed,     // damaged, or more than the limit once inflated
    NoRecords,
    ChecksumMismatch,
    Damaged,           // well-checksummed, but offsets or texts the format cannot hold
};

struct DownloadVerdict {
    DownloadCheck Result = DownloadCheck::Ok;
    std::string Reason;  // for Damaged: the first structural problem (GBK)
};

// Descrambles `download` in place with `descrambler` (already loaded),
// inflates it into `image` (at most `limit` bytes), checks the result against
// `checksum` and verifies it. Order and version findings alone pass: only
// damage that leaves records unreadable fails.
DownloadVerdict CheckDownload(std::vector<std::uint8_t>& download, Descrambler& descrambler, std::uint32_t checksum,
                              std::vector<std::uint8_t>& image, std::size_t limit = kMaxImageSize);

// "%02d" in `format` replaced by the part number (at least two digits,
// zero-padded), "%%" by "%"; any other '%' is kept as it stands.
std::string FormatPartUrl(const std::string& format, std::int32_t part);

}  // namespace jorvip
