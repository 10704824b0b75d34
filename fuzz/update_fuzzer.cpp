// Any bytes as an update: descriptor validation on the whole input, then the
// descramble-inflate-check path on it as a joined download.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/ip_database.h"
#include "support/download_checksum.h"
#include "update/descriptor.h"
#include "update/download_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jorvip;
    if (IsValidDescriptor(data, size)) {
        UpdateDescriptor d = DecodeDescriptor(data);
        if (d.LinkCaptionText().size() > kDescriptorTextSize || d.LinkUrlText().size() > kDescriptorTextSize)
            __builtin_trap();
        DescriptorBytes again = EncodeDescriptor(d);
        if (std::memcmp(again.data(), data, 24) != 0) __builtin_trap();
    }

    // The first four bytes choose the descrambler's start and the checksum to
    // expect; the rest is the download.
    std::uint32_t start = 0, checksum = 0;
    if (size >= 8) {
        std::memcpy(&start, data, 4);
        std::memcpy(&checksum, data + 4, 4);
    }
    std::vector<std::uint8_t> download(data, data + size);
    Descrambler descrambler;
    descrambler.Load(start);
    std::vector<std::uint8_t> image;
    DownloadCheck result = CheckDownload(download, descrambler, checksum, image).Result;
    if (result == DownloadCheck::Ok) {
        std::uint32_t n = RecordCount(image.data(), image.size());
        if (n == 0) __builtin_trap();
        IpRecord record;
        ReadRecord(image.data(), image.size(), n - 1, record);
        if (DownloadChecksum(image.data(), static_cast<std::int32_t>(image.size())) != checksum) __builtin_trap();
    }
    // A download of 512 bytes or less is never descrambled.
    if (size > 0 && size <= 512 && std::memcmp(download.data(), data, size) != 0) __builtin_trap();
    return 0;
}
