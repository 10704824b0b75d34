// Writes the seeds of the update fuzz target: small update packages made by
// the project's own packer, each checked to reach the stage it is meant for.
//   make_update_seeds DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/ip_database.h"
#include "database/writer.h"
#include "support/gbk.h"
#include "update/download_check.h"
#include "update/package.h"

namespace {

using namespace jorvip;

std::vector<std::uint8_t> Database(int ranges) {
    static const char* const kPlaces[][2] = {{"北京市", "电信"}, {"美国", "加利福尼亚州"}, {"日本", ""}};
    std::vector<WriterRecord> records;
    for (int i = 0; i < ranges; ++i) {
        std::uint32_t start = 0x01000000u + static_cast<std::uint32_t>(i) * 0x100u;
        records.push_back({start, start + 0xFFu, Utf8ToGbk(kPlaces[i % 3][0]),
                           Utf8ToGbk(std::string(kPlaces[i % 3][1]) + std::to_string(i)), std::nullopt});
    }
    VersionRecord version;
    version.Area = VersionDateText(2012, 1, 2);
    return BuildDatabase(records, version);
}

int failures = 0;

void Write(const std::filesystem::path& dir, const char* name, std::uint8_t flags, const UpdatePackage& p,
           DownloadCheck expected) {
    std::vector<std::uint8_t> input = {flags};
    input.insert(input.end(), p.DescriptorFile.begin(), p.DescriptorFile.end());
    input.insert(input.end(), p.Stream.begin(), p.Stream.end());

    std::vector<std::uint8_t> download = p.Stream, image;
    Descrambler descrambler;
    descrambler.Load(p.Descriptor.DescrambleStart);
    DownloadCheck got = CheckDownload(download, descrambler, p.Descriptor.Checksum, image, 1 << 20).Result;
    if (got != expected) {
        std::fprintf(stderr, "make_update_seeds: %s does not reach the stage it is meant for\n", name);
        ++failures;
    }
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

UpdatePackage Pack(const std::vector<std::uint8_t>& image, int level) {
    PackOptions o;
    o.Level = level;
    o.DescrambleStart = 0x5EED;
    o.LinkCaption = Utf8ToGbk("下载");
    o.LinkUrl = "http://example.org/";
    return PackDatabase(image, o);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_update_seeds DIRECTORY\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    // Under and over the 512 scrambled bytes, compressed and stored.
    Write(dir, "tiny", 0, Pack(Database(2), 9), DownloadCheck::Ok);
    Write(dir, "scrambled", 0, Pack(Database(60), 9), DownloadCheck::Ok);
    Write(dir, "stored", 1, Pack(Database(20), 0), DownloadCheck::Ok);

    // Well checksummed, but the first record points outside the image.
    std::vector<std::uint8_t> damaged = Database(20);
    const std::uint32_t first = LoadU32(damaged.data());
    damaged[first + 4] = damaged[first + 5] = damaged[first + 6] = 0xFF;
    Write(dir, "damaged", 0, Pack(damaged, 9), DownloadCheck::Damaged);

    // Ranges out of order: installs all the same.
    std::vector<std::uint8_t> swapped = Database(20);
    for (std::size_t i = 0; i < kIndexEntrySize; ++i) std::swap(swapped[first + i], swapped[first + kIndexEntrySize + i]);
    Write(dir, "order", 1, Pack(swapped, 9), DownloadCheck::Ok);

    // A wrong checksum, and a stream that inflates to no database.
    UpdatePackage wrong = Pack(Database(20), 9);
    wrong.Descriptor.Checksum ^= 1;
    wrong.DescriptorFile = EncodeDescriptor(wrong.Descriptor);
    Write(dir, "checksum", 0, wrong, DownloadCheck::ChecksumMismatch);
    UpdatePackage empty = Pack(Database(2), 9);
    empty.Stream = DeflateZlib(nullptr, 0, 9);
    Write(dir, "empty", 0, empty, DownloadCheck::NoRecords);
    return failures == 0 ? 0 : 1;
}
