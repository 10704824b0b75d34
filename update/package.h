// The server side of an update: from a database image, the descriptor and the
// scrambled, compressed parts that any static HTTP server can serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/descriptor.h"

namespace jorvip {

class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PackOptions {
    // Day number of the offered database; by default the date of its version record.
    std::optional<std::int32_t> DatabaseDate;
    std::size_t PartSize = 64 * 1024;
    std::uint32_t DescrambleStart = 0;
    std::string LinkCaption;  // GBK
    std::string LinkUrl;
    int Level = 9;  // zlib compression level
};

struct UpdatePackage {
    UpdateDescriptor Descriptor;
    DescriptorBytes DescriptorFile{};
    std::vector<std::uint8_t> Stream;             // the whole scrambled zlib stream
    std::vector<std::vector<std::uint8_t>> Parts;  // Stream cut into PartSize pieces
};

// Throws PackageError when the image holds no records, is too large, has no
// date and none is given, or the options do not fit (part size 0, more than
// 2^31 - 1 parts).
UpdatePackage PackDatabase(const std::vector<std::uint8_t>& image, const PackOptions& options);

// Cuts a stream into pieces of `partSize` bytes (the last one shorter).
std::vector<std::vector<std::uint8_t>> SplitStream(const std::vector<std::uint8_t>& stream, std::size_t partSize);

// The date of the image's version record, if it names one.
std::optional<std::int32_t> ImageDate(const std::vector<std::uint8_t>& image);

}  // namespace jorvip
