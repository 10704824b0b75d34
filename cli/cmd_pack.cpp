// jorvip-cli pack: the files of an update, ready for a static HTTP server.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "cli/commands.h"
#include "support/gbk.h"
#include "support/settings.h"
#include "update/civil_date.h"
#include "update/download_check.h"
#include "update/package.h"

namespace jorvip::cli {
namespace {

// The last path component of an address.
std::string FileNameOf(const std::string& url) {
    std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

bool ParseUnsigned(const std::string& text, std::uint64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || text[0] == '-') return false;
    value = v;
    return true;
}

// YYYY-MM-DD, or a day number.
bool ParseDate(const std::string& text, std::int32_t& day) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) == 3) {
        std::optional<std::int32_t> n = DayNumber(y, m, d);
        if (!n) return false;
        day = *n;
        return true;
    }
    std::uint64_t v = 0;
    if (!ParseUnsigned(text, v) || v > 0x7FFFFFFFu) return false;
    day = static_cast<std::int32_t>(v);
    return true;
}

void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int RunPack(Context& context, const Arguments& args) {
    PackOptions options;
    options.LinkCaption = JORVIP_GBK("Jorv网络提供下载");
    options.LinkUrl = settings::kSiteUrl;
    options.DescrambleStart = std::random_device{}();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        std::uint64_t n = 0;
        if (a == "--date") {
            std::int32_t day = 0;
            if (!value(v) || !ParseDate(v, day)) return UsageError("--date needs YYYY-MM-DD or a day number");
            options.DatabaseDate = day;
        } else if (a == "--part-size") {
            if (!value(v) || !ParseUnsigned(v, n) || n == 0 || n > 0x7FFFFFFFu)
                return UsageError("--part-size needs a number of bytes");
            options.PartSize = static_cast<std::size_t>(n);
        } else if (a == "--start") {
            if (!value(v) || !ParseUnsigned(v, n) || n > 0xFFFFFFFFu) return UsageError("--start needs a 32-bit number");
            options.DescrambleStart = static_cast<std::uint32_t>(n);
        } else if (a == "--level") {
            if (!value(v) || !ParseUnsigned(v, n) || n > 9) return UsageError("--level needs 0 to 9");
            options.Level = static_cast<int>(n);
        } else if (a == "--caption") {
            if (!value(v)) return UsageError("--caption needs a text");
            options.LinkCaption = context.Opts().Gbk ? v : Utf8ToGbk(v);
        } else if (a == "--link") {
            if (!value(v)) return UsageError("--link needs an address");
            options.LinkUrl = v;
        } else if (a.rfind("--", 0) == 0) {
            return UsageError("unknown pack option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return UsageError("pack needs DATABASE and OUTDIR");
    if (options.LinkCaption.size() >= kDescriptorTextSize || options.LinkUrl.size() >= kDescriptorTextSize)
        return UsageError("--caption and --link hold at most 127 bytes");

    const std::string descriptorName = FileNameOf(settings::kUpdateDescriptorUrl);
    const std::string partFormat = FileNameOf(settings::kUpdatePartUrlFormat);
    if (descriptorName.empty() || partFormat.find("%02d") == std::string::npos) {
        std::fprintf(stderr, "jorvip-cli: the update addresses of this build name no files\n");
        return kExitError;
    }

    IpDatabase db;
    if (!LoadDatabaseFile(files[0], db)) {
        std::fprintf(stderr, "jorvip-cli: cannot read %s\n", files[0].c_str());
        return kExitError;
    }
    std::vector<std::uint8_t> image(db.Data(), db.Data() + db.Size());
    UpdatePackage package;
    try {
        package = PackDatabase(image, options);
    } catch (const PackageError& e) {
        std::fprintf(stderr, "jorvip-cli: %s: %s\n", files[0].c_str(), e.what());
        return kExitError;
    }

    // Clients built with the same settings take nothing larger.
    if (image.size() > settings::kUpdateMaxBytes || package.Stream.size() > settings::kUpdateMaxBytes)
        std::fprintf(stderr, "jorvip-cli: warning: %s is larger than %llu bytes; updates refuse it\n",
                     files[0].c_str(), settings::kUpdateMaxBytes);

    std::filesystem::path dir = files[1];
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < package.Parts.size(); ++i) {
        const std::vector<std::uint8_t>& part = package.Parts[i];
        WriteBytes(dir / FormatPartUrl(partFormat, static_cast<std::int32_t>(i)), part.data(), part.size());
    }
    // The descriptor last: a server that already serves it serves every part.
    WriteBytes(dir / descriptorName, package.DescriptorFile.data(), package.DescriptorFile.size());

    const UpdateDescriptor& d = package.Descriptor;
    std::optional<CivilDate> date = DateOfDayNumber(d.DatabaseDate);
    std::printf("%s: %" PRIu32 " records dated %04d-%02d-%02d (day %" PRId32 "), %zu bytes compressed into %" PRId32
                " parts, checksum 0x%08" PRIX32 ", descrambler start 0x%08" PRIX32 "\n",
                (dir / descriptorName).c_str(), RecordCount(db), date ? date->Year : 0, date ? date->Month : 0,
                date ? date->Day : 0, d.DatabaseDate, package.Stream.size(), d.PartCount, d.Checksum,
                d.DescrambleStart);
    return kExitOk;
}

}  // namespace jorvip::cli
