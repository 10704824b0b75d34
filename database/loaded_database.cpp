/*
 * Turns a database file, or bytes already in memory, into an object that answers lookups and never
 * changes. Open and FromBytes each get an image in their own way and refuse one that is too large,
 * too short or without records. Both then hand it to Prepare, which checks the structure and only
 * afterwards runs the constructor, so the constructor can rely on a sound image with at least one
 * record. A refusal comes back as a null pointer with the reason in the LoadFailure.
 */
#include "database/loaded_database.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "database/file_limits.h"
#include "database/location.h"
#include "database/version_record.h"
#include "database/verify.h"
#include "support/bytes.h"
#include "support/gbk.h"

namespace jorvip {
namespace {

LoadProblem FromFileProblem(const DatabaseFileStatus& status) {
    switch (status.Problem) {
    case DatabaseFileProblem::None: return LoadProblem::None;
    case DatabaseFileProblem::Missing: return LoadProblem::Missing;
    case DatabaseFileProblem::Unreadable:
        // LoadDatabaseFile catches its own std::bad_alloc and reports it as Unreadable with
        // ENOMEM; here it becomes a memory problem again.
        return status.Error == ENOMEM ? LoadProblem::OutOfMemory : LoadProblem::Unreadable;
    case DatabaseFileProblem::Directory: return LoadProblem::Directory;
    case DatabaseFileProblem::NotRegular: return LoadProblem::NotRegular;
    case DatabaseFileProblem::TooLarge: return LoadProblem::TooLarge;
    case DatabaseFileProblem::TooShort: return LoadProblem::TooShort;
    case DatabaseFileProblem::NoRecords: return LoadProblem::NoRecords;
    }
    return LoadProblem::Unreadable;
}

// An empty path stands for an image made from bytes, as FromBytes passes it: "a.dat: no such
// file", but "database in memory: out of memory".
std::string Named(const std::string& path, const std::string& reason) {
    return (path.empty() ? std::string("database in memory") : path) + ": " + reason;
}

// The first structural problem, as the update names it; empty when none.
std::string FirstDamage(const IpDatabase& image) {
    // Enough problems to find a structural one among order findings that come first.
    constexpr std::size_t kKept = 64;
    const VerifyResult verified = VerifyDatabase(image.Data(), image.Size(), kKept);
    // The count decides, not the kept list: if no kept problem is structural, the loop below adds
    // nothing and the text is still "damaged".
    if (verified.StructureProblemCount == 0) return {};
    std::string damage = "damaged";
    for (const VerifyProblem& p : verified.Problems) {
        if (p.Kind != VerifyProblemKind::Structure) continue;
        // A problem without a record number is put down to the header. Three problems, the first
        // at record 12, give "damaged: record 12: ... (3 problems)".
        damage += ": " + (p.Record ? "record " + std::to_string(*p.Record) : std::string("header")) + ": " +
                  GbkToUtf8(p.Message);
        break;
    }
    if (verified.StructureProblemCount > 1)
        damage += " (" + std::to_string(verified.StructureProblemCount) + " problems)";
    return damage;
}

}  // namespace

bool LoadFailure::Passing() const {
    if (Problem == LoadProblem::OutOfMemory) return true;
    if (Problem != LoadProblem::Unreadable) return false;
    switch (Error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    // LoadDatabaseFile also gives EIO when a file ends before the size fstat reported, as when it
    // is cut short during the read, so that case counts as passing too.
    case EIO:
    case EAGAIN:
    case EINTR:
        return true;
    default:
        return false;
    }
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.Device = static_cast<std::uint64_t>(st.st_dev);
    id.Inode = static_cast<std::uint64_t>(st.st_ino);
    id.Size = static_cast<std::uint64_t>(st.st_size);
    id.ModifiedSeconds = st.st_mtim.tv_sec;
    id.ModifiedNanoseconds = st.st_mtim.tv_nsec;
    // The change time moves even when a rewrite keeps the size and sets the modification time
    // back, so such a rewrite is still noticed.
    id.ChangedSeconds = st.st_ctim.tv_sec;
    id.ChangedNanoseconds = st.st_ctim.tv_nsec;
    return id;
}

// table_ is built from the member image_, since the parameter has been moved from by then. This
// relies on image_ being declared before table_ in the class.
LoadedDatabase::LoadedDatabase(Private, std::shared_ptr<const IpDatabase> image, std::string path,
                               std::optional<FileIdentity> identity)
    : image_(std::move(image)), path_(std::move(path)), identity_(identity), table_(image_) {
    // Must be at least 1, or n - 1 below wraps; files and bytes without records were refused
    // before Prepare.
    const std::uint32_t n = table_.Records();
    IpRecord last;
    // The last record describes the database itself: its Area holds the date, its Country the
    // version name. An Area that does not parse leaves date_ empty.
    ReadRecord(*image_, n - 1, last);
    if (auto day = ParseVersionDate(last.Area)) date_ = IsoDateText(*day);
    version_ = VersionName(last.Country);

    const std::uint32_t locations = table_.Locations();
    textOffsets_.reserve(4 * std::size_t{locations} + 1);
    // With this leading 0, text n lies between offsets n and n + 1, its NUL included. "AB" and an
    // empty text give 0, 3, 4, so Text(0) has 3 - 0 - 1 = 2 bytes and Text(1) has 4 - 3 - 1 = 0.
    textOffsets_.push_back(0);
    auto add = [&](std::string_view text) {
        texts_ += text;
        texts_ += '\0';
        textOffsets_.push_back(static_cast<std::uint32_t>(texts_.size()));
    };
    // The order of the four calls is the layout that CountryUtf8 and the other accessors compute
    // from: location 2 fills texts 8 to 11. Changing one side alone would mix up texts.
    for (std::uint32_t k = 0; k < locations; ++k) {
        const LookupTable::Location& l = table_.LocationAt(k);
        add(GbkToUtf8(l.Country));
        add(GbkToUtf8(l.Area));
        add(l.Country);
        add(l.Area);
    }
    texts_.shrink_to_fit();
}

std::shared_ptr<const LoadedDatabase> LoadedDatabase::Prepare(std::shared_ptr<IpDatabase> image, std::string path,
                                                              std::optional<FileIdentity> identity,
                                                              LoadFailure& failure) {
    try {
        std::string damage = FirstDamage(*image);
        if (!damage.empty()) {
            failure = {LoadProblem::Damaged, 0, Named(path, damage)};
            return nullptr;
        }
        // make_shared needs a public constructor; the Private tag, which only this class can name,
        // keeps others on Open and FromBytes.
        auto loaded = std::make_shared<LoadedDatabase>(Private{}, std::move(image), std::move(path), identity);
        failure = {};
        return loaded;
    } catch (const std::bad_alloc&) {
        failure = {LoadProblem::OutOfMemory, ENOMEM, Named(path, "out of memory")};
        return nullptr;
    }
}

std::shared_ptr<const LoadedDatabase> LoadedDatabase::Open(const std::string& path, LoadFailure& failure) {
    // Before the read: a file replaced while it is read then still counts as a change.
    std::optional<FileIdentity> identity = IdentifyFile(path);
    std::shared_ptr<IpDatabase> image;
    DatabaseFileStatus status;
    try {
        image = std::make_shared<IpDatabase>();
        LoadDatabaseFile(path, *image, &status);
    } catch (const std::bad_alloc&) {
        failure = {LoadProblem::OutOfMemory, ENOMEM, Named(path, "out of memory")};
        return nullptr;
    }
    // The result of LoadDatabaseFile is not enough here: it is true for a file read in full that
    // is too short or has no records. Only the status tells these apart.
    if (status.Problem != DatabaseFileProblem::None) {
        failure = {FromFileProblem(status), status.Error, Named(path, DescribeDatabaseProblem(status))};
        return nullptr;
    }
    return Prepare(std::move(image), path, identity, failure);
}

std::shared_ptr<const LoadedDatabase> LoadedDatabase::FromBytes(const void* bytes, std::size_t size,
                                                                LoadFailure& failure) {
    DatabaseFileStatus status;
    // Set first, because the messages for all three refusals below may quote the size.
    status.Size = size;
    // The same limits LoadDatabaseFile applies, tested before the copy so that refused bytes cost
    // no allocation. A null pointer counts as too short, whatever its size.
    if (size > kMaxDatabaseFileSize) status.Problem = DatabaseFileProblem::TooLarge;
    else if (size < kHeaderSize || !bytes) status.Problem = DatabaseFileProblem::TooShort;
    else if (RecordCount(static_cast<const std::uint8_t*>(bytes), size) == 0) status.Problem = DatabaseFileProblem::NoRecords;
    if (status.Problem != DatabaseFileProblem::None) {
        failure = {FromFileProblem(status), 0, Named({}, DescribeDatabaseProblem(status))};
        return nullptr;
    }
    std::shared_ptr<IpDatabase> image;
    try {
        image = std::make_shared<IpDatabase>(bytes, size);
    } catch (const std::bad_alloc&) {
        failure = {LoadProblem::OutOfMemory, ENOMEM, Named({}, "out of memory")};
        return nullptr;
    }
    return Prepare(std::move(image), {}, std::nullopt, failure);
}

std::size_t LoadedDatabase::MemoryBytes() const {
    // Capacities rather than sizes, since the spare room is allocated as well.
    return table_.MemoryBytes() + texts_.capacity() + textOffsets_.capacity() * sizeof(std::uint32_t);
}

}  // namespace jorvip
