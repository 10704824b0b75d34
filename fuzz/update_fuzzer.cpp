// What a hostile update server can send: a descriptor and a joined download,
// through descriptor validation and the whole check before install
// (descramble, bounded inflation, record count, checksum, verifier).
//
// Input: one flags byte, the 280 bytes of a descriptor, then the download.
// Flag 1 takes the expected checksum from the inflated image itself, so that
// a mutated stream that still inflates goes on to the verifier.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "database/ip_database.h"
#include "database/verify.h"
#include "support/download_checksum.h"
#include "update/descriptor.h"
#include "update/download_check.h"

namespace {

// Small, so that every input stays quick; the check must hold to it.
constexpr std::size_t kLimit = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jorvip;
    if (size < 1 + kDescriptorSize) {
        // Shorter than a descriptor, no bytes are one.
        if (size < kDescriptorSize && IsValidDescriptor(data, size)) __builtin_trap();
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::uint8_t* head = data + 1;
    const UpdateDescriptor d = DecodeDescriptor(head);
    if (IsValidDescriptor(head, kDescriptorSize) != (d.Magic == kDescriptorMagic)) __builtin_trap();
    if (d.LinkCaptionText().size() > kDescriptorTextSize || d.LinkUrlText().size() > kDescriptorTextSize)
        __builtin_trap();
    DescriptorBytes again = EncodeDescriptor(d);
    if (std::memcmp(again.data(), head, 24) != 0) __builtin_trap();

    const std::uint8_t* body = head + kDescriptorSize;
    const std::size_t bodySize = size - 1 - kDescriptorSize;
    std::uint32_t checksum = d.Checksum;
    if (flags & 1) {
        std::vector<std::uint8_t> copy(body, body + bodySize), plain;
        Descrambler descrambler;
        descrambler.Load(d.DescrambleStart);
        DescrambleHead(copy.data(), copy.size(), descrambler);
        if (InflateZlib(copy.data(), copy.size(), plain, kLimit))
            checksum = DownloadChecksum(plain.data(), static_cast<std::int32_t>(plain.size()));
    }

    std::vector<std::uint8_t> download(body, body + bodySize);
    Descrambler descrambler;
    descrambler.Load(d.DescrambleStart);
    std::vector<std::uint8_t> image;
    const DownloadVerdict verdict = CheckDownload(download, descrambler, checksum, image, kLimit);
    if (image.size() > kLimit) __builtin_trap();
    // A download of 512 bytes or less is never descrambled.
    if (bodySize <= 512 && std::memcmp(download.data(), body, bodySize) != 0) __builtin_trap();
    if ((verdict.Result == DownloadCheck::Damaged) == verdict.Reason.empty()) __builtin_trap();
    if (verdict.Result != DownloadCheck::Ok) return 0;

    // What would be installed: records, the checksum, and a sound structure.
    const std::uint32_t n = RecordCount(image.data(), image.size());
    if (n == 0) __builtin_trap();
    if (DownloadChecksum(image.data(), static_cast<std::int32_t>(image.size())) != checksum) __builtin_trap();
    if (VerifyDatabase(image.data(), image.size(), 1).StructureProblemCount != 0) __builtin_trap();
    IpRecord record;
    ReadRecord(image.data(), image.size(), n - 1, record);
    return 0;
}
