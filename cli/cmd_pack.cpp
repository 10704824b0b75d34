// jorvip-cli pack: the files of an update, ready for a static HTTP server.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "cli/command.h"
#include "cli/options.h"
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

// Replaces a file that is already there. A failure throws std::runtime_error, which Run does not
// catch, so the files after it are not written.
void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // covers all three steps.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Declare ties the options to the fields, the parser fills them, and Run turns them into
// PackOptions. Run loads and packs the database in memory before it creates or writes anything, so
// a failure up to then leaves OUTDIR untouched.
class PackCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddOption(app, "--date", "YYYY-MM-DD", date_,
                  "the date offered (default: the date of the database's version record); a day number also")
            ->check(checks::Date("needs YYYY-MM-DD or a day number", true));
        AddOption(app, "--part-size", "BYTES", partSize_, "the size of a part (default 65536)")
            ->check(checks::Number(1, 0x7FFFFFFF, "needs a number of bytes"));
        AddOption(app, "--start", "N", start_, "the descrambler start, 32 bits (default: random)")
            ->check(checks::Number(0, 0xFFFFFFFF, "needs a 32-bit number"));
        AddOption(app, "--level", "0-9", level_, "the compression level")->check(checks::Number(0, 9, "needs 0 to 9"));
        AddOption(app, "--caption", "TEXT", caption_,
                      "the link caption that the update dialog shows (UTF-8, or GBK with --gbk; at most 127 bytes)");
        AddOption(app, "--link", "URL", link_, "the link address that the update dialog shows (at most 127 bytes)");
        AddArguments(app, files_, 2);
    }
    CommandHelp Help() const override {
        return {"pack [OPTIONS] DATABASE OUTDIR",
                "Writes the update descriptor and the numbered parts of DATABASE into OUTDIR,\n"
                "named after the build's update addresses, for a static web server: the\n"
                "database compressed, its first 512 bytes scrambled, cut into parts.",
                "jorvip-cli pack --link http://ip.example.org/ new.DAT /srv/update-site/ip\n"
                "jorvip-cli pack --date 2027-01-01 --part-size 100000 new.DAT out",
                {{"DATABASE", "the database file to offer"},
                                     {"OUTDIR", "the directory to write the descriptor and the parts into"}}};
    }
    // The database to pack is an argument, and Run loads it itself instead of calling OpenDatabase
    // on the context.
    bool UsesDatabase() const override { return false; }
    int Run(Context& context) override;

private:
    // An empty optional means that the option was not given, and Run then keeps the default. An
    // empty text given on purpose is still a value and replaces it.
    std::optional<std::string> date_, caption_, link_;
    // Read as 64 bits so that the checks in Declare see the whole number before Run narrows it to
    // the type of its PackOptions field.
    std::optional<std::uint64_t> partSize_, start_, level_;
    std::vector<std::string> files_;
};

int PackCommand::Run(Context& context) {
    PackOptions options;
    // The defaults go in first and the options given overwrite them below. The caption is in GBK
    // here, the form that --caption is brought to as well.
    options.LinkCaption = JORVIP_GBK("Jorv网络提供下载");
    options.LinkUrl = settings::kSiteUrl;
    // Drawn anew on each run, so packing the same file twice normally gives different scrambled
    // bytes. --start fixes the value for a repeatable result.
    options.DescrambleStart = std::random_device{}();
    const std::vector<std::string>& files = files_;
    if (date_) options.DatabaseDate = DateDayNumber(*date_);
    if (partSize_) options.PartSize = static_cast<std::size_t>(*partSize_);
    if (start_) options.DescrambleStart = static_cast<std::uint32_t>(*start_);
    if (level_) options.Level = static_cast<int>(*level_);
    // With --gbk the argument is GBK already and passes unchanged. The conversion comes before the
    // length check, so the limit counts GBK bytes: 63 Chinese characters of two bytes make 126 and
    // fit, 64 make 128 and are refused.
    if (caption_) options.LinkCaption = context.Opts().Gbk ? *caption_ : Utf8ToGbk(*caption_);
    if (link_) options.LinkUrl = *link_;
    if (files.size() != 2) return UsageError("pack needs DATABASE and OUTDIR");
    // A text as long as the field is refused too, so at least one byte of the field stays over.
    if (options.LinkCaption.size() >= kDescriptorTextSize || options.LinkUrl.size() >= kDescriptorTextSize)
        return UsageError("--caption and --link hold at most 127 bytes");

    const std::string descriptorName = FileNameOf(settings::kUpdateDescriptorUrl);
    const std::string partFormat = FileNameOf(settings::kUpdatePartUrlFormat);
    // Without the %02d every part would get the same file name and overwrite the one before it.
    if (descriptorName.empty() || partFormat.find("%02d") == std::string::npos) {
        Report("the update addresses of this build name no files");
        return kExitError;
    }

    IpDatabase db;
    DatabaseFileStatus status;
    if (!LoadDatabaseFile(files[0], db, &status)) {
        Report("cannot read " + files[0] + ": " + DescribeDatabaseProblem(status));
        return kExitError;
    }
    // Copied from the loaded database, so the packing, the date test and the size test below all
    // work on the same bytes.
    std::vector<std::uint8_t> image(db.Data(), db.Data() + db.Size());
    UpdatePackage package;
    // Only a PackageError becomes a message and an exit status here; other exceptions leave Run.
    try {
        package = PackDatabase(image, options);
    } catch (const PackageError& e) {
        Report(files[0] + ": " + e.what());
        return kExitError;
    }

    // A client compares the offered date with its file's own: once installed,
    // a file dated before the offer is offered again, at every check.
    const std::optional<std::int32_t> ownDate = ImageDate(image);
    // Equal dates raise no warning, nor does an image without a date of its own. The package is
    // written either way.
    if (ownDate && *ownDate < package.Descriptor.DatabaseDate) {
        const std::optional<std::chrono::year_month_day> own = DateOfDayNumber(*ownDate);
        Report("warning: --date is later than the date of " + files[0] + " (" +
               (own ? IsoDateText(*own) : std::string("0000-00-00")) +
               "): clients that install it will be offered it again at every check");
    }

    // Clients built with the same settings take nothing larger.
    if (image.size() > settings::kUpdateMaxBytes || package.Stream.size() > settings::kUpdateMaxBytes)
        Report("warning: " + files[0] + " is larger than " + std::to_string(settings::kUpdateMaxBytes) +
               " bytes; updates refuse it");

    std::filesystem::path dir = files[1];
    // Creates missing parent directories as well and accepts a directory that exists; other
    // failures throw.
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < package.Parts.size(); ++i) {
        const std::vector<std::uint8_t>& part = package.Parts[i];
        // Parts are numbered from 0, so three parts take the numbers 00, 01 and 02 in the name
        // pattern.
        WriteBytes(dir / FormatPartUrl(partFormat, static_cast<std::int32_t>(i)), part.data(), part.size());
    }
    // The descriptor last: a server that already serves it serves every part.
    WriteBytes(dir / descriptorName, package.DescriptorFile.data(), package.DescriptorFile.size());

    // The summary reads the finished descriptor, not the options, so it shows the date that was
    // really offered, also when --date was left out.
    const UpdateDescriptor& d = package.Descriptor;
    const std::optional<std::chrono::year_month_day> date = DateOfDayNumber(d.DatabaseDate);
    // The temporary path and date text live until printf returns, so their c_str() pointers stay
    // valid for the call.
    std::printf("%s: %" PRIu32 " records dated %s (day %" PRId32 "), %zu bytes compressed into %" PRId32
                " parts, checksum 0x%08" PRIX32 ", descrambler start 0x%08" PRIX32 "\n",
                (dir / descriptorName).c_str(), RecordCount(db), date ? IsoDateText(*date).c_str() : "0000-00-00",
                d.DatabaseDate, package.Stream.size(), d.PartCount, d.Checksum, d.DescrambleStart);
    return kExitOk;
}

}  // namespace

// Runs the command on a local object, so no option values carry over from one call to the next.
int RunPack(Context& context, const Arguments& args) {
    PackCommand command;
    return RunCommand(context, "pack", command, args);
}

// The caller owns the new command, whose options are all unset until it is parsed.
std::unique_ptr<Command> MakePackCommand() { return std::make_unique<PackCommand>(); }

}  // namespace jorvip::cli
