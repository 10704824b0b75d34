// Writes an update site that a hostile server might offer, to measure what
// such an update costs (bench/update/hostile_update.py):
//   jorvip_hostile_site KIND DIRECTORY
//     bomb    a small download that inflates to 256 MiB, checksum valid
//     worst   a download just under 64 MiB that inflates beyond 64 MiB
//     parts   parts of 4 MiB, 80 MiB in all
//     count   a descriptor naming 2,147,483,647 parts, none of them served
// The files carry the build's names; the offered database is dated 2030.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/writer.h"
#include "support/gbk.h"
#include "support/settings.h"
#include "update/download_check.h"
#include "update/package.h"

namespace {

using namespace jorvip;
constexpr std::size_t kMiB = 1024 * 1024;

std::string FileNameOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }

void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// A small sound database, then `random` bytes that do not compress and
// `zeros` that do, after its end.
std::vector<std::uint8_t> Image(std::size_t random, std::size_t zeros) {
    std::vector<WriterRecord> records;
    for (std::uint32_t i = 0; i < 100; ++i)
        records.push_back({i << 24, (i << 24) | 0xFFFFFFu, Utf8ToGbk("测试"), Utf8ToGbk("数据"), std::nullopt});
    VersionRecord version;
    version.Area = VersionDateText(2030, 1, 1);
    std::vector<std::uint8_t> image = BuildDatabase(records, version);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    image.reserve(image.size() + random + zeros);
    for (std::size_t i = 0; i < random; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (int b = 0; b < 8 && i + b < random; ++b) image.push_back(static_cast<std::uint8_t>(z >> (8 * b)));
    }
    image.resize(image.size() + zeros, 0);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jorvip_hostile_site bomb|worst|parts|count DIRECTORY\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);

    PackOptions options;
    options.Level = 1;
    std::vector<std::uint8_t> image;
    if (kind == "bomb") {
        image = Image(0, 256 * kMiB);
        options.Level = 9;
        options.PartSize = 64 * 1024;
    } else if (kind == "worst") {
        image = Image(63 * kMiB, 70 * kMiB);
        options.PartSize = kMiB;
    } else if (kind == "parts" || kind == "count") {
        image = Image(kind == "parts" ? 80 * kMiB : 0, 0);
        options.PartSize = 4 * kMiB;
    } else {
        std::fprintf(stderr, "jorvip_hostile_site: unknown kind %s\n", kind.c_str());
        return 2;
    }
    UpdatePackage package = PackDatabase(image, options);
    if (kind == "count") {
        package.Descriptor.PartCount = 0x7FFFFFFF;
        package.DescriptorFile = EncodeDescriptor(package.Descriptor);
        package.Parts.clear();
    }
    const std::string partFormat = FileNameOf(settings::kUpdatePartUrlFormat);
    for (std::size_t i = 0; i < package.Parts.size(); ++i)
        WriteBytes(dir / FormatPartUrl(partFormat, static_cast<std::int32_t>(i)), package.Parts[i].data(),
                   package.Parts[i].size());
    WriteBytes(dir / FileNameOf(settings::kUpdateDescriptorUrl), package.DescriptorFile.data(),
               package.DescriptorFile.size());
    std::printf("%s: %zu bytes inflated, %zu bytes in %d parts\n", kind.c_str(), image.size(), package.Stream.size(),
                package.Descriptor.PartCount);
    return 0;
}
