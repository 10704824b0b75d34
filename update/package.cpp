/*
 * Turns a database image into what a client downloads. PackDatabase checks the image and options,
 * compresses the image, scrambles the head of the stream in place and cuts the result into parts.
 * The descriptor then ties these together: its checksum covers the uncompressed image, its part
 * count the scrambled stream.
 */
#include "update/package.h"

#include "database/ip_database.h"
#include "database/version_record.h"
#include "support/download_checksum.h"
#include "update/descrambler.h"
#include "update/download_check.h"

namespace jorvip {

std::optional<std::int32_t> ImageDate(const std::vector<std::uint8_t>& image) {
    return ImageVersionDate(image.data(), image.size());
}

std::vector<std::vector<std::uint8_t>> SplitStream(const std::vector<std::uint8_t>& stream, std::size_t partSize) {
    std::vector<std::vector<std::uint8_t>> parts;
    for (std::size_t at = 0; at < stream.size(); at += partSize) {
        // The last piece takes what is left: 150 bytes with partSize 64 give 64, 64 and 22. A
        // partSize of 0 would never advance, so callers must rule it out.
        std::size_t n = stream.size() - at < partSize ? stream.size() - at : partSize;
        parts.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return parts;
}

UpdatePackage PackDatabase(const std::vector<std::uint8_t>& image, const PackOptions& options) {
    if (RecordCount(image.data(), image.size()) == 0) throw PackageError("the image holds no database");
    if (image.size() > kMaxImageSize) throw PackageError("the database is larger than 2 GiB");
    if (options.PartSize == 0) throw PackageError("the part size must be at least 1 byte");
    // A given date wins over the image's own. The optional is tested, not its value, so a given 0
    // counts.
    std::optional<std::int32_t> date = options.DatabaseDate ? options.DatabaseDate : ImageDate(image);
    if (!date) throw PackageError("the database's last record names no date; give one");

    UpdatePackage package;
    package.Stream = DeflateZlib(image.data(), image.size(), options.Level);
    // The client leaves a download of 512 bytes or less as it is.
    Descrambler scrambler;
    scrambler.Load(options.DescrambleStart);
    // Must come before the split, so that the parts carry scrambled bytes. The start value used
    // here also goes into the descriptor.
    DescrambleHead(package.Stream.data(), package.Stream.size(), scrambler);

    // Rounds up to match SplitStream: 130 bytes at 64 give (130 + 63) / 64 = 3.
    std::size_t partCount = (package.Stream.size() + options.PartSize - 1) / options.PartSize;
    if (partCount > 0x7FFFFFFFu) throw PackageError("too many parts; choose a larger part size");
    package.Parts = SplitStream(package.Stream, options.PartSize);

    UpdateDescriptor& d = package.Descriptor;
    d.Magic = kDescriptorMagic;
    d.DatabaseDate = *date;
    d.PartCount = static_cast<std::int32_t>(partCount);
    d.Checksum = DownloadChecksum(image.data(), static_cast<std::int32_t>(image.size()));
    d.DescrambleStart = options.DescrambleStart;
    SetDescriptorText(d.LinkCaption, options.LinkCaption);
    SetDescriptorText(d.LinkUrl, options.LinkUrl);
    package.DescriptorFile = EncodeDescriptor(d);
    return package;
}

}  // namespace jorvip
