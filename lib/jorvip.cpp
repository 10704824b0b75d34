// The C face of the reloadable handle: argument checks, codes and copies.
#include "jorvip.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "database/reloadable_database.h"
#include "lib/handle.h"
#include "query/query_reader.h"
#include "support/sockets.h"


namespace {

using jorvip::LoadedDatabase;
using jorvip::LoadFailure;
using jorvip::LoadProblem;

// Turns a load failure into the C code that Opened and the reload calls return. The unreadable
// case also carries the system's error number over to errno, because that code's meaning in the
// header relies on it.
int CodeOf(const LoadFailure& failure) {
    switch (failure.Problem) {
    case LoadProblem::None: return JORVIP_OK;
    case LoadProblem::Missing: return JORVIP_ERROR_FILE_MISSING;
    case LoadProblem::Unreadable:
        errno = failure.Error;
        return JORVIP_ERROR_FILE_UNREADABLE;
    case LoadProblem::Directory: return JORVIP_ERROR_IS_DIRECTORY;
    case LoadProblem::NotRegular: return JORVIP_ERROR_NOT_REGULAR_FILE;
    case LoadProblem::TooLarge: return JORVIP_ERROR_TOO_LARGE;
    case LoadProblem::TooShort: return JORVIP_ERROR_TOO_SHORT;
    case LoadProblem::NoRecords: return JORVIP_ERROR_NO_RECORDS;
    case LoadProblem::Damaged: return JORVIP_ERROR_DAMAGED;
    case LoadProblem::OutOfMemory: return JORVIP_ERROR_OUT_OF_MEMORY;
    case LoadProblem::NoFile: return JORVIP_ERROR_NO_FILE;
    }
    // With no default label a compiler can warn about an enumerator the switch doesn't list. A
    // value outside the cases ends here, and errno stays as it was.
    return JORVIP_ERROR_FILE_UNREADABLE;
}

// Nothing may leave through the C boundary as an exception.
template <typename F>
int Guarded(F&& body) noexcept {
    // Runs the body and passes its code through. The bad_alloc handler has to stand before the
    // catch-all, or running out of memory would be reported as an unreadable file.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return JORVIP_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        // The code returned here tells callers to look at errno, so it must not hold a leftover
        // from some earlier call.
        errno = EIO;
        return JORVIP_ERROR_FILE_UNREADABLE;
    }
}

// Shared end of both open calls. On failure *db isn't touched, so the callers set it to null
// first. Should the allocation throw, the assignment hasn't happened yet and *db is still null
// when Guarded returns its code.
int Opened(std::shared_ptr<const LoadedDatabase> loaded, const LoadFailure& failure, jorvip_db** db) {
    if (!loaded) return CodeOf(failure);
    *db = new jorvip_db(std::move(loaded));
    return JORVIP_OK;
}

// Copies a text and its NUL; the sizes make a cut impossible, but a cut
// would still leave a terminated text.
inline void CopyText(char* to, std::size_t room, std::string_view text) {
    // Room must be at least 1, since room - 1 would wrap at 0. With room 256, a text of 255 bytes
    // is copied whole with its NUL at index 255; one of 256 bytes loses its last byte.
    const std::size_t n = text.size() < room ? text.size() : room - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// The codes are the core's statuses themselves.
static_assert(JORVIP_FOUND == static_cast<int>(jorvip::AnswerStatus::Found));
static_assert(JORVIP_NOT_FOUND == static_cast<int>(jorvip::AnswerStatus::NotFound));
static_assert(JORVIP_INVALID == static_cast<int>(jorvip::AnswerStatus::Invalid));
static_assert(JORVIP_UNRESOLVED == static_cast<int>(jorvip::AnswerStatus::Unresolved));

// Copies an answer into the caller's struct. The return code is JORVIP_OK even for an address that
// wasn't found or a text that was invalid: those are told by the status field. The caller must
// keep the database alive until this returns.
int Answered(const LoadedDatabase& db, const jorvip::Answer& answer, jorvip_result* result) {
    // The plain cast is right only while the numbers agree, which the assertions above check at
    // build time.
    result->status = static_cast<int>(answer.Status);
    result->address = answer.HasAddress() ? answer.Address : 0;
    if (answer.Status != jorvip::AnswerStatus::Found) {
        result->start = result->end = 0;
        // Only the first byte of each text is cleared; the bytes behind it keep what the caller's
        // buffer held.
        result->country[0] = result->area[0] = result->country_gbk[0] = result->area_gbk[0] = '\0';
        return JORVIP_OK;
    }
    // Two indexes are in play: the range belongs to the record, the texts to the location the
    // record maps to. Passing one for the other would fetch the wrong data.
    const std::uint32_t location = db.LocationOf(answer.Record);
    result->start = db.Start(answer.Record);
    result->end = db.End(answer.Record);
    CopyText(result->country, sizeof result->country, db.CountryUtf8(location));
    CopyText(result->area, sizeof result->area, db.AreaUtf8(location));
    CopyText(result->country_gbk, sizeof result->country_gbk, db.CountryGbk(location));
    CopyText(result->area_gbk, sizeof result->area_gbk, db.AreaGbk(location));
    return JORVIP_OK;
}

inline void SetText(const char*& text, size_t& size, std::string_view from) {
    text = from.data();
    size = from.size();
}

// The counterpart of Answered for snapshots: it hands out pointers into the database instead of
// copies, so the texts last only as long as something holds that database.
int Referred(const LoadedDatabase& db, const jorvip::Answer& answer, jorvip_ref* ref) {
    ref->status = static_cast<int>(answer.Status);
    ref->address = answer.HasAddress() ? answer.Address : 0;
    if (answer.Status != jorvip::AnswerStatus::Found) {
        ref->start = ref->end = 0;
        // Empty literals rather than null, so that a caller can read the pointers without checking
        // the status first.
        ref->country = ref->area = ref->country_gbk = ref->area_gbk = "";
        ref->country_size = ref->area_size = ref->country_gbk_size = ref->area_gbk_size = 0;
        return JORVIP_OK;
    }
    const std::uint32_t location = db.LocationOf(answer.Record);
    ref->start = db.Start(answer.Record);
    ref->end = db.End(answer.Record);
    SetText(ref->country, ref->country_size, db.CountryUtf8(location));
    SetText(ref->area, ref->area_size, db.AreaUtf8(location));
    SetText(ref->country_gbk, ref->country_gbk_size, db.CountryGbk(location));
    SetText(ref->area_gbk, ref->area_gbk_size, db.AreaGbk(location));
    return JORVIP_OK;
}

void Described(const LoadedDatabase& db, jorvip_info* info) {
    info->records = db.Records();
    // A date such as 2026-06-25 takes 10 bytes and its NUL, which just fills the field of 11.
    CopyText(info->date, sizeof info->date, db.Date());
    CopyText(info->version, sizeof info->version, db.Version());
}

// The library reads no names: resolving them is the caller's business.
constexpr jorvip::QueryRules kRules{true, false};

}  // namespace

extern "C" {

const char* jorvip_lib_version(void) { return JORVIP_VERSION_STRING; }

int jorvip_open(const char* path, jorvip_db** db) {
    // Cleared ahead of the argument check, so that a null path also leaves the caller with a null
    // handle.
    if (db) *db = nullptr;
    if (!path || !db) return JORVIP_ERROR_INVALID_ARGUMENT;
    return Guarded([&] {
        LoadFailure failure;
        auto loaded = LoadedDatabase::Open(path, failure);
        return Opened(std::move(loaded), failure, db);
    });
}

int jorvip_open_memory(const void* bytes, size_t size, jorvip_db** db) {
    if (db) *db = nullptr;
    // Null bytes are refused only with a size above 0; null with size 0 goes on to FromBytes,
    // which judges it like other input.
    if ((!bytes && size) || !db) return JORVIP_ERROR_INVALID_ARGUMENT;
    return Guarded([&] {
        LoadFailure failure;
        auto loaded = LoadedDatabase::FromBytes(bytes, size, failure);
        return Opened(std::move(loaded), failure, db);
    });
}

// A null handle is allowed, as delete ignores it.
void jorvip_close(jorvip_db* db) { delete db; }

int jorvip_lookup(jorvip_db* db, uint32_t address, jorvip_result* result) {
    if (!db || !result) return JORVIP_ERROR_INVALID_ARGUMENT;
    // The reader must stay in scope until Answered has copied the texts, because it is what keeps
    // a reload on another thread from freeing the database underneath.
    const jorvip::ReloadableDatabase::Reader reader = db->handle.Read();
    return Answered(*reader, jorvip::AnswerAddress(jorvip::RecordSearch(reader->Table()), address), result);
}

int jorvip_lookup_text_n(jorvip_db* db, const char* text, size_t length, jorvip_result* result) {
    if (!db || !result || (!text && length)) return JORVIP_ERROR_INVALID_ARGUMENT;
    const jorvip::ReloadableDatabase::Reader reader = db->handle.Read();
    const jorvip::RecordSearch search(reader->Table());
    return Answered(*reader, jorvip::AnswerQuery(search, std::string_view(text ? text : "", length), kRules), result);
}

// Null has to be caught here, before strlen reads it; the other arguments are checked by the call
// it passes on to.
int jorvip_lookup_text(jorvip_db* db, const char* text, jorvip_result* result) {
    if (!text) return JORVIP_ERROR_INVALID_ARGUMENT;
    return jorvip_lookup_text_n(db, text, std::strlen(text), result);
}

int jorvip_get_info(jorvip_db* db, jorvip_info* info) {
    if (!db || !info) return JORVIP_ERROR_INVALID_ARGUMENT;
    const jorvip::ReloadableDatabase::Reader reader = db->handle.Read();
    Described(*reader, info);
    return JORVIP_OK;
}

int jorvip_acquire(jorvip_db* db, jorvip_snapshot** snapshot) {
    if (snapshot) *snapshot = nullptr;
    if (!db || !snapshot) return JORVIP_ERROR_INVALID_ARGUMENT;
    // The snapshot shares ownership of the database current at this moment. Later reloads don't
    // change what it answers, and the old database stays in memory until it is released.
    return Guarded([&] {
        *snapshot = new jorvip_snapshot(db->handle.Snapshot());
        return JORVIP_OK;
    });
}

// Pointers in any jorvip_ref filled from this snapshot must not be used afterwards, since this may
// drop the last hold on the database.
void jorvip_release(jorvip_snapshot* snapshot) { delete snapshot; }

int jorvip_snapshot_lookup(const jorvip_snapshot* snapshot, uint32_t address, jorvip_ref* ref) {
    if (!snapshot || !ref) return JORVIP_ERROR_INVALID_ARGUMENT;
    // No reader is needed here: the snapshot's own reference keeps the database alive.
    return Referred(*snapshot->database, jorvip::AnswerAddress(snapshot->search, address), ref);
}

int jorvip_snapshot_lookup_text_n(const jorvip_snapshot* snapshot, const char* text, size_t length, jorvip_ref* ref) {
    if (!snapshot || !ref || (!text && length)) return JORVIP_ERROR_INVALID_ARGUMENT;
    return Referred(*snapshot->database,
                    jorvip::AnswerQuery(snapshot->search, std::string_view(text ? text : "", length), kRules), ref);
}

int jorvip_snapshot_lookup_text(const jorvip_snapshot* snapshot, const char* text, jorvip_ref* ref) {
    if (!text) return JORVIP_ERROR_INVALID_ARGUMENT;
    return jorvip_snapshot_lookup_text_n(snapshot, text, std::strlen(text), ref);
}

int jorvip_snapshot_info(const jorvip_snapshot* snapshot, jorvip_info* info) {
    if (!snapshot || !info) return JORVIP_ERROR_INVALID_ARGUMENT;
    Described(*snapshot->database, info);
    return JORVIP_OK;
}

int jorvip_reload(jorvip_db* db, const char* path) {
    if (!db) return JORVIP_ERROR_INVALID_ARGUMENT;
    return Guarded([&] {
        LoadFailure failure;
        // A null path is passed on as an empty one, which stands for the file the handle already
        // has.
        if (db->handle.Reload(path ? path : "", failure)) return JORVIP_OK;
        return CodeOf(failure);
    });
}

int jorvip_reload_memory(jorvip_db* db, const void* bytes, size_t size) {
    if (!db || (!bytes && size)) return JORVIP_ERROR_INVALID_ARGUMENT;
    return Guarded([&] {
        LoadFailure failure;
        auto loaded = LoadedDatabase::FromBytes(bytes, size, failure);
        if (!loaded) return CodeOf(failure);
        // Reached only once the new database has loaded in full, so a failed load leaves the
        // handle with the one it had.
        db->handle.Replace(std::move(loaded));
        return JORVIP_OK;
    });
}

int jorvip_reload_if_changed(jorvip_db* db, int* reloaded) {
    // Set before anything can fail, so that an early return or an exception reports no switch.
    if (reloaded) *reloaded = 0;
    if (!db) return JORVIP_ERROR_INVALID_ARGUMENT;
    return Guarded([&] {
        LoadFailure failure;
        bool switched = false;
        const bool ok = db->handle.ReloadIfChanged(switched, failure);
        if (reloaded) *reloaded = switched ? 1 : 0;
        // An unchanged file is a success too: the code is JORVIP_OK and *reloaded stays 0.
        return ok ? JORVIP_OK : CodeOf(failure);
    });
}

// The texts are literals, so the caller must not free them and may keep the pointers.
const char* jorvip_strerror(int code) {
    switch (code) {
    case JORVIP_OK: return "success";
    case JORVIP_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case JORVIP_ERROR_FILE_MISSING: return "no such file";
    case JORVIP_ERROR_FILE_UNREADABLE: return "the file could not be read";
    case JORVIP_ERROR_IS_DIRECTORY: return "it is a directory";
    case JORVIP_ERROR_NOT_REGULAR_FILE: return "not a regular file";
    case JORVIP_ERROR_TOO_LARGE: return "larger than 64 MiB, more than the format can address";
    case JORVIP_ERROR_TOO_SHORT: return "too short to be a database";
    case JORVIP_ERROR_NO_RECORDS: return "no records: its header points outside the file";
    case JORVIP_ERROR_DAMAGED: return "damaged database: offsets outside it or into other data, or texts without an end";
    case JORVIP_ERROR_OUT_OF_MEMORY: return "out of memory";
    case JORVIP_ERROR_NO_FILE: return "the database was opened from memory: no file to reload";
    }
    return "unknown error";
}

const char* jorvip_status_name(int status) {
    // Compares against the known statuses instead of casting the int to the enum, so any number
    // can be passed in.
    for (const jorvip::AnswerStatus known : jorvip::kAnswerStatuses)
        if (status == static_cast<int>(known)) return jorvip::StatusName(known);
    return "unknown";
}

char* jorvip_format_address(uint32_t address, char* out) {
    if (!out) return out;
    out[jorvip::FormatDottedHost(address, out)] = '\0';
    return out;
}

}  // extern "C"
