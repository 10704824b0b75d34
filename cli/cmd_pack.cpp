// jorvip-cli pack: the files of an update, ready for a static HTTP server.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "cli/command.h"
#include "database/version_record.h"
#include "support/gbk.h"
#include "support/settings.h"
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

class PackCommand final : public Command {
public:
    void Declare(Syntax& syntax) override {
        syntax.Option("--date", "YYYY-MM-DD", date_,
                      "the date offered (default: the date of the database's version record); a day number also");
        syntax.Option("--part-size", "BYTES", partSize_, "the size of a part (default 65536)");
        syntax.Option("--start", "N", start_, "the descrambler start, 32 bits (default: random)");
        syntax.Option("--level", "0-9", level_, "the compression level");
        syntax.Option("--caption", "TEXT", caption_,
                      "the link caption that the update dialog shows (UTF-8, or GBK with --gbk; at most 127 bytes)");
        syntax.Option("--link", "URL", link_, "the link address that the update dialog shows (at most 127 bytes)");
        syntax.Arguments(files_, 2, {{"DATABASE", "the database file to offer"},
                                     {"OUTDIR", "the directory to write the descriptor and the parts into"}});
    }
    CommandHelp Help() const override {
        return {"pack [OPTIONS] DATABASE OUTDIR",
                "Writes the update descriptor and the numbered parts of DATABASE into OUTDIR,\n"
                "named after the build's update addresses, for a static web server: the\n"
                "database compressed, its first 512 bytes scrambled, cut into parts.",
                "jorvip-cli pack --link http://ip.example.org/ new.DAT /srv/update-site/ip\n"
                "jorvip-cli pack --date 2027-01-01 --part-size 100000 new.DAT out"};
    }
    bool UsesDatabase() const override { return false; }
    int Run(Context& context) override;

private:
    std::optional<std::string> date_, partSize_, start_, level_, caption_, link_;
    std::vector<std::string> files_;
};

int PackCommand::Run(Context& context) {
    PackOptions options;
    options.LinkCaption = JORVIP_GBK("Jorv网络提供下载");
    options.LinkUrl = settings::kSiteUrl;
    options.DescrambleStart = std::random_device{}();
    const std::vector<std::string>& files = files_;
    std::uint64_t n = 0;
    if (date_) {
        std::int32_t day = 0;
        if (!ParseDate(*date_, day)) return UsageError("--date needs YYYY-MM-DD or a day number");
        options.DatabaseDate = day;
    }
    if (partSize_) {
        if (!ParseUnsigned(*partSize_, n) || n == 0 || n > 0x7FFFFFFFu)
            return UsageError("--part-size needs a number of bytes");
        options.PartSize = static_cast<std::size_t>(n);
    }
    if (start_) {
        if (!ParseUnsigned(*start_, n) || n > 0xFFFFFFFFu) return UsageError("--start needs a 32-bit number");
        options.DescrambleStart = static_cast<std::uint32_t>(n);
    }
    if (level_) {
        if (!ParseUnsigned(*level_, n) || n > 9) return UsageError("--level needs 0 to 9");
        options.Level = static_cast<int>(n);
    }
    if (caption_) options.LinkCaption = context.Opts().Gbk ? *caption_ : Utf8ToGbk(*caption_);
    if (link_) options.LinkUrl = *link_;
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
    DatabaseFileStatus status;
    if (!LoadDatabaseFile(files[0], db, &status)) {
        std::fprintf(stderr, "jorvip-cli: cannot read %s: %s\n", files[0].c_str(),
                     DescribeDatabaseProblem(status).c_str());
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

    // A client compares the offered date with its file's own: once installed,
    // a file dated before the offer is offered again, at every check.
    const std::optional<std::int32_t> ownDate = ImageDate(image);
    if (ownDate && *ownDate < package.Descriptor.DatabaseDate) {
        const std::optional<std::chrono::year_month_day> own = DateOfDayNumber(*ownDate);
        std::fprintf(stderr,
                     "jorvip-cli: warning: --date is later than the date of %s (%s): clients that "
                     "install it will be offered it again at every check\n",
                     files[0].c_str(), own ? IsoDateText(*own).c_str() : "0000-00-00");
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
    const std::optional<std::chrono::year_month_day> date = DateOfDayNumber(d.DatabaseDate);
    std::printf("%s: %" PRIu32 " records dated %s (day %" PRId32 "), %zu bytes compressed into %" PRId32
                " parts, checksum 0x%08" PRIX32 ", descrambler start 0x%08" PRIX32 "\n",
                (dir / descriptorName).c_str(), RecordCount(db), date ? IsoDateText(*date).c_str() : "0000-00-00",
                d.DatabaseDate, package.Stream.size(), d.PartCount, d.Checksum, d.DescrambleStart);
    return kExitOk;
}

}  // namespace

int RunPack(Context& context, const Arguments& args) {
    PackCommand command;
    return RunCommand(context, "pack", command, args);
}

std::unique_ptr<Command> MakePackCommand() { return std::make_unique<PackCommand>(); }

}  // namespace jorvip::cli
