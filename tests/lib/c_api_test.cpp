// libjorvip through its C functions, linked as the shared library.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "database/writer.h"
#include "jorvip.h"
#include "lib/handle.h"
#include "tests/lib/c_handle.h"
#include "tests/common/fakes.h"
#include "tests/lib/lib_fixtures.h"

namespace jorvip {
namespace {

using test::G;

using test::Handle;

// EXPECT is used because ASSERT cannot return from a function with a result; a failed open then
// yields an empty handle.
Handle OpenBytes(const std::vector<std::uint8_t>& bytes) {
    jorvip_db* db = nullptr;
    EXPECT_EQ(jorvip_open_memory(bytes.data(), bytes.size(), &db), JORVIP_OK);
    return Handle(db);
}

// The bytes written to `path`, and a handle opened on that file.
Handle OpenFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Opening by path, unlike OpenBytes, gives the handle a file that a later reload with a null
    // path reads again.
    test::WriteFile(path, bytes);
    jorvip_db* db = nullptr;
    EXPECT_EQ(jorvip_open(path.c_str(), &db), JORVIP_OK);
    return Handle(db);
}

TEST(CApi, TheLongestTextsFitTheirFields) {
    const std::string bad(255, '\xFF');        // every byte becomes U+FFFD
    // 85 + 2 + 84 + 84 = 255 bytes, the longest text allowed. The 0x80 bytes are appended after G,
    // because they are raw bytes for the record and not UTF-8 to convert.
    const std::string wide = G(std::string(85, 'x') + std::string("中") + std::string(84, 'y')).append(84, '\x80');
    Handle db = OpenBytes(BuildDatabase({{0x01000000u, 0x01FFFFFFu, bad, wide, {}}}));
    ASSERT_TRUE(db);
    jorvip_result r;
    ASSERT_EQ(jorvip_lookup(db.get(), 0x01000000u, &r), JORVIP_OK);
    EXPECT_EQ(std::strlen(r.country_gbk), 255u);
    // Each of the 255 bytes turns into U+FFFD, three bytes in UTF-8: 255 * 3 = 765, which the
    // field must hold with its NUL.
    EXPECT_EQ(std::strlen(r.country), 765u);
    EXPECT_EQ(std::string(r.area), GbkToUtf8(wide));
    EXPECT_EQ(std::string(r.area_gbk), wide);
}

TEST(CApi, ErrorCodes) {
    test::TempDir dir;
    std::vector<std::uint8_t> damaged = test::SmallDatabase();
    // The image begins with the offset of its first index entry. Bytes 4 to 6 of that entry follow
    // its four-byte start address and hold a three-byte offset; 0xFFFFFF points far beyond this
    // small image, so opening must report damage.
    const std::uint32_t first = LoadU32(damaged.data());
    damaged[first + 4] = damaged[first + 5] = damaged[first + 6] = 0xFF;
    test::WriteFile(dir.Path() / "damaged.DAT", damaged);
    test::WriteFile(dir.Path() / "short.DAT", std::string("abc"));
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        {dir.Slash() + "missing.DAT", JORVIP_ERROR_FILE_MISSING},
        {dir.Slash() + "damaged.DAT", JORVIP_ERROR_DAMAGED},
        {dir.Slash() + "short.DAT", JORVIP_ERROR_TOO_SHORT},
        {dir.Path().string(), JORVIP_ERROR_IS_DIRECTORY},
        {"/dev/null", JORVIP_ERROR_NOT_REGULAR_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts as a non-null junk pointer, so the null check shows that a failed open overwrites
        // it.
        jorvip_db* db = reinterpret_cast<jorvip_db*>(&dir);
        EXPECT_EQ(jorvip_open(c.path.c_str(), &db), c.code);
        EXPECT_EQ(db, nullptr);
    }
    jorvip_db* db = nullptr;
    EXPECT_EQ(jorvip_open_memory(damaged.data(), damaged.size(), &db), JORVIP_ERROR_DAMAGED);
    // Claims 65 MiB for a small buffer, so the size has to be refused before the bytes are read.
    EXPECT_EQ(jorvip_open_memory(damaged.data(), std::size_t{65} << 20, &db), JORVIP_ERROR_TOO_LARGE);
    // Eight bytes are no longer too short, as three are, but leave no room for a record.
    EXPECT_EQ(jorvip_open_memory(damaged.data(), 8, &db), JORVIP_ERROR_NO_RECORDS);

    // Null pointers never crash.
    jorvip_result r;
    jorvip_info info;
    EXPECT_EQ(jorvip_open(nullptr, &db), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_open("x", nullptr), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_open_memory(nullptr, 10, &db), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_lookup(nullptr, 1, &r), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_lookup_text(nullptr, "1.1.1.1", &r), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_get_info(nullptr, &info), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_reload(nullptr, nullptr), JORVIP_ERROR_INVALID_ARGUMENT);
    jorvip_close(nullptr);
    Handle good = OpenBytes(test::SmallDatabase());
    EXPECT_EQ(jorvip_lookup(good.get(), 1, nullptr), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_lookup_text(good.get(), nullptr, &r), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_get_info(good.get(), nullptr), JORVIP_ERROR_INVALID_ARGUMENT);

    // Counts through the codes, so it relies on them being consecutive and on JORVIP_ERROR_NO_FILE
    // being the last; a code added after it would go unchecked.
    for (int code = JORVIP_OK; code <= JORVIP_ERROR_NO_FILE; ++code) EXPECT_STRNE(jorvip_strerror(code), "unknown error");
    EXPECT_STREQ(jorvip_strerror(JORVIP_ERROR_FILE_MISSING), "no such file");
    EXPECT_STREQ(jorvip_strerror(99), "unknown error");
    EXPECT_STREQ(jorvip_status_name(JORVIP_NOT_FOUND), "not_found");
    char text[JORVIP_ADDRESS_SIZE];
    EXPECT_STREQ(jorvip_format_address(0xFFFFFFFFu, text), "255.255.255.255");
    EXPECT_STREQ(jorvip_lib_version(), "1.1.0");
}

TEST(CApi, ReloadKeepsTheOldDatabaseWhenTheNewOneFails) {
    test::TempDir dir;
    const std::string path = dir.Slash() + "Ovelt.DAT";
    Handle db = OpenFile(path, test::SmallDatabase());
    ASSERT_NE(db, nullptr);
    jorvip_result r;
    // Neither 0 nor 1, so the checks below show that the call writes it.
    int reloaded = -1;
    EXPECT_EQ(jorvip_reload_if_changed(db.get(), &reloaded), JORVIP_OK);
    EXPECT_EQ(reloaded, 0);

    // The new file is written beside the old one and renamed over it, so the path changes in one
    // step and not through a half-written file.
    test::WriteFile(dir.Path() / "next", test::OtherDatabase());
    std::filesystem::rename(dir.Path() / "next", path);
    EXPECT_EQ(jorvip_reload_if_changed(db.get(), &reloaded), JORVIP_OK);
    EXPECT_EQ(reloaded, 1);
    // This address tells the two databases apart: 日本 in OtherDatabase, Australia in SmallDatabase.
    ASSERT_EQ(jorvip_lookup_text(db.get(), "2.1.1.1", &r), JORVIP_OK);
    EXPECT_STREQ(r.country, "日本");

    EXPECT_EQ(jorvip_reload(db.get(), (dir.Slash() + "none").c_str()), JORVIP_ERROR_FILE_MISSING);
    test::WriteFile(path, std::string("abc"));
    // Too short rather than missing: the null path still means the original file, so the failed
    // path above was not adopted.
    EXPECT_EQ(jorvip_reload(db.get(), nullptr), JORVIP_ERROR_TOO_SHORT);
    EXPECT_EQ(jorvip_reload_if_changed(db.get(), &reloaded), JORVIP_ERROR_TOO_SHORT);
    // Was 1 before this call, so a failure resets the flag as well.
    EXPECT_EQ(reloaded, 0);
    ASSERT_EQ(jorvip_lookup_text(db.get(), "2.1.1.1", &r), JORVIP_OK);
    EXPECT_STREQ(r.country, "日本");

    const std::vector<std::uint8_t> small = test::SmallDatabase();
    EXPECT_EQ(jorvip_reload_memory(db.get(), small.data(), small.size()), JORVIP_OK);
    ASSERT_EQ(jorvip_lookup_text(db.get(), "2.1.1.1", &r), JORVIP_OK);
    EXPECT_STREQ(r.country, "Australia");
    // Loading from memory dropped the remembered file, so a null path has nothing to read.
    EXPECT_EQ(jorvip_reload(db.get(), nullptr), JORVIP_ERROR_NO_FILE);
    EXPECT_EQ(jorvip_reload_memory(db.get(), small.data(), 3), JORVIP_ERROR_TOO_SHORT);
}

// Two databases of stripes ('A' 8 wide, 'B' 32 wide), a handle opened on
// the first, and readers on two threads while the handle is switched
// between the files 40 times.
class ReloadingStripes {
public:
    // A constructor cannot return an error, so a failed open shows as a null Db(), which a test
    // has to check before Run.
    ReloadingStripes() : a_(dir_.Slash() + "a.DAT"), b_(dir_.Slash() + "b.DAT") {
        db_ = OpenFile(a_, test::StripesDatabase('A', 8));
        test::WriteFile(b_, test::StripesDatabase('B', 32));
    }
    jorvip_db* Db() const { return db_.get(); }

    // `reader` runs until the switching is over (its flag says when).
    void Run(unsigned firstSeed, const std::function<void(std::mt19937&, const std::atomic<bool>&)>& reader) {
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        // The index is copied into each thread, as the loop changes it; the locals taken by
        // reference outlive the threads because Run joins them before returning.
        for (unsigned i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                std::mt19937 random(firstSeed + i);
                reader(random, done);
            });
        // Even rounds load b and odd ones a; as the handle starts on a, each of the 40 reloads
        // changes the file and the last leaves it on a. An ASSERT returning from here would
        // destroy threads still running, which ends the program.
        for (int round = 0; round < 40; ++round)
            EXPECT_EQ(jorvip_reload(db_.get(), round % 2 ? a_.c_str() : b_.c_str()), JORVIP_OK);
        // Must be set before joining, since the readers loop until they see it.
        done = true;
        for (auto& t : threads) t.join();
    }

private:
    // Declared first, so the paths can be built from it, and destroyed last, after the handle is
    // closed.
    test::TempDir dir_;
    std::string a_, b_;
    Handle db_;
};

// Threads look up through the C functions while another reloads in a loop;
// every answer is whole, and from one of the two files.
TEST(CApi, LookupsWhileAnotherThreadReloads) {
    ReloadingStripes stripes;
    ASSERT_NE(stripes.Db(), nullptr);
    jorvip_db* const db = stripes.Db();
    std::atomic<int> bad{0};
    std::atomic<int> seen[2] = {0, 0};
    stripes.Run(7, [&](std::mt19937& random, const std::atomic<bool>& done) {
        // Relaxed order is enough, as the flag only ends the loop and guards no other data.
        while (!done.load(std::memory_order_relaxed)) {
            const std::uint32_t address = static_cast<std::uint32_t>(random());
            jorvip_result r;
            // The databases differ in letter and stripe width, which is what makes an answer mixed
            // from both detectable.
            if (jorvip_lookup(db, address, &r) != JORVIP_OK || r.status != JORVIP_FOUND ||
                !test::StripeAnswerIsWhole(r.country, r.area, r.start, r.end, address))
                ++bad;
            ++seen[r.country[0] == 'B'];
        }
    });
    EXPECT_EQ(bad, 0);
    // Only the sum is checked, as thread timing may let one file go unseen.
    EXPECT_GT(seen[0] + seen[1], 0);
}

struct ReleaseSnapshot {
    void operator()(jorvip_snapshot* s) const { jorvip_release(s); }
};
using Snapshot = std::unique_ptr<jorvip_snapshot, ReleaseSnapshot>;

Snapshot Acquire(jorvip_db* db) {
    jorvip_snapshot* s = nullptr;
    EXPECT_EQ(jorvip_acquire(db, &s), JORVIP_OK);
    return Snapshot(s);
}

// A text handed out in place: never null, its NUL where its size says.
std::string InPlace(const char* text, std::size_t size) {
    EXPECT_NE(text, nullptr);
    // EXPECT does not stop the function, so null is turned away before its bytes are read.
    if (!text) return "?";
    EXPECT_EQ(text[size], '\0');
    return std::string(text, size);
}

// Compares a copied result with one that points into a snapshot; building strings by the stated
// sizes also checks those sizes against the NUL-ended copies.
void ExpectSameAnswer(const jorvip_result& r, const jorvip_ref& ref) {
    EXPECT_EQ(ref.status, r.status);
    EXPECT_EQ(ref.address, r.address);
    EXPECT_EQ(ref.start, r.start);
    EXPECT_EQ(ref.end, r.end);
    EXPECT_EQ(InPlace(ref.country, ref.country_size), r.country);
    EXPECT_EQ(InPlace(ref.area, ref.area_size), r.area);
    EXPECT_EQ(InPlace(ref.country_gbk, ref.country_gbk_size), r.country_gbk);
    EXPECT_EQ(InPlace(ref.area_gbk, ref.area_gbk_size), r.area_gbk);
}

TEST(CApiSnapshot, AnswersAsTheCopyingCalls) {
    const std::string bad(255, '\xFF');
    const std::vector<std::vector<std::uint8_t>> databases = {
        test::SmallDatabase(),
        test::StripesDatabase('S', 64),
        BuildDatabase({{0x01000000u, 0x01FFFFFFu, bad, G("中") + std::string(253, 'x'), {}},
                       {0x05000000u, 0x050000FFu, "", "", {}}}),
    };
    for (const std::vector<std::uint8_t>& bytes : databases) {
        Handle db = OpenBytes(bytes);
        ASSERT_TRUE(db);
        Snapshot snap = Acquire(db.get());
        ASSERT_TRUE(snap);
        std::vector<std::uint32_t> addresses = {0u, 1u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (std::uint32_t edge : {0x01000000u, 0x01FFFFFFu, 0x02000000u, 0x030000FFu, 0x05000000u, 0x050000FFu,
                                   0x04000000u, 0xFFFFFF00u}) {
            // Each edge is tried with its neighbours, as errors by one show up where a range
            // begins or ends.
            addresses.insert(addresses.end(), {edge - 1, edge, edge + 1});
        }
        std::mt19937 random(11);
        for (int i = 0; i < 3000; ++i) addresses.push_back(static_cast<std::uint32_t>(random()));
        for (std::uint32_t address : addresses) {
            SCOPED_TRACE(address);
            jorvip_result r;
            jorvip_ref ref;
            ASSERT_EQ(jorvip_lookup(db.get(), address, &r), JORVIP_OK);
            ASSERT_EQ(jorvip_snapshot_lookup(snap.get(), address, &ref), JORVIP_OK);
            ExpectSameAnswer(r, ref);
        }
        for (const char* text : {"1.2.3.4", " 2.0.0.1\t", "3.0.0.255", "255.255.255.255", "1.2.3", "::1",
                                 "host.example.com", "", "300.1.1.1"}) {
            SCOPED_TRACE(text);
            jorvip_result r;
            jorvip_ref ref, refN;
            ASSERT_EQ(jorvip_lookup_text(db.get(), text, &r), JORVIP_OK);
            ASSERT_EQ(jorvip_snapshot_lookup_text(snap.get(), text, &ref), JORVIP_OK);
            // Both snapshot calls get the same bytes, one stopping at the NUL and one at the
            // length.
            ASSERT_EQ(jorvip_snapshot_lookup_text_n(snap.get(), text, std::strlen(text), &refN), JORVIP_OK);
            ExpectSameAnswer(r, ref);
            ExpectSameAnswer(r, refN);
        }
        jorvip_info a, b;
        ASSERT_EQ(jorvip_get_info(db.get(), &a), JORVIP_OK);
        ASSERT_EQ(jorvip_snapshot_info(snap.get(), &b), JORVIP_OK);
        EXPECT_EQ(a.records, b.records);
        EXPECT_STREQ(a.date, b.date);
        EXPECT_STREQ(a.version, b.version);
    }

    // Null pointers never crash.
    Handle db = OpenBytes(test::SmallDatabase());
    Snapshot snap = Acquire(db.get());
    jorvip_snapshot* none = reinterpret_cast<jorvip_snapshot*>(&db);
    jorvip_ref ref;
    jorvip_info info;
    EXPECT_EQ(jorvip_acquire(nullptr, &none), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(jorvip_acquire(db.get(), nullptr), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_snapshot_lookup(nullptr, 1, &ref), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_snapshot_lookup(snap.get(), 1, nullptr), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_snapshot_lookup_text(snap.get(), nullptr, &ref), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_snapshot_lookup_text_n(snap.get(), nullptr, 3, &ref), JORVIP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(jorvip_snapshot_info(nullptr, &info), JORVIP_ERROR_INVALID_ARGUMENT);
    jorvip_release(nullptr);
}

// A snapshot keeps reading the database it was taken of while the handle
// moves on, outlives the handle, and frees that database when released.
TEST(CApiSnapshot, HeldAcrossReloadsAndFreedWhenReleased) {
    test::TempDir dir;
    const std::string path = dir.Slash() + "Ovelt.DAT";
    Handle db = OpenFile(path, test::SmallDatabase());
    ASSERT_NE(db, nullptr);
    Snapshot old = Acquire(db.get());
    // A weak pointer watches the database without keeping it alive, so it can tell later whether
    // the last owner has gone.
    const std::weak_ptr<const LoadedDatabase> oldDatabase = old->database;
    jorvip_ref before;
    ASSERT_EQ(jorvip_snapshot_lookup_text(old.get(), "2.1.1.1", &before), JORVIP_OK);
    EXPECT_STREQ(before.country, "Australia");

    test::WriteFile(dir.Path() / "next", test::OtherDatabase());
    std::filesystem::rename(dir.Path() / "next", path);
    ASSERT_EQ(jorvip_reload(db.get(), nullptr), JORVIP_OK);
    Snapshot fresh = Acquire(db.get());
    jorvip_ref after, now;
    ASSERT_EQ(jorvip_snapshot_lookup_text(old.get(), "2.1.1.1", &after), JORVIP_OK);
    ASSERT_EQ(jorvip_snapshot_lookup_text(fresh.get(), "2.1.1.1", &now), JORVIP_OK);
    EXPECT_STREQ(after.country, "Australia");
    // Compares addresses, not text: the strings lie in the old database and stay put while the
    // snapshot holds it.
    EXPECT_EQ(after.country, before.country);  // the same bytes, still there
    EXPECT_STREQ(now.country, "日本");
    ASSERT_EQ(jorvip_snapshot_lookup_text(old.get(), "1.0.0.1", &after), JORVIP_OK);
    EXPECT_STREQ(after.area, "北京");
    EXPECT_STREQ(after.area_gbk, G("北京").c_str());

    // The handle moved on at the reload, so the old snapshot is the last owner, and its release
    // frees the database at once.
    EXPECT_FALSE(oldDatabase.expired());
    old.reset();
    EXPECT_TRUE(oldDatabase.expired());

    // The handle closed first: the snapshot still answers, then frees it.
    const std::weak_ptr<const LoadedDatabase> freshDatabase = fresh->database;
    db.reset();
    ASSERT_EQ(jorvip_snapshot_lookup_text(fresh.get(), "2.1.1.1", &now), JORVIP_OK);
    // The text lies in the snapshot's database, so it is read before the release below.
    EXPECT_STREQ(now.area, "东京");
    fresh.reset();
    EXPECT_TRUE(freshDatabase.expired());
}

// Threads take snapshots, look up in them and release them while another
// reloads in a loop; one snapshot is held throughout and never changes.
TEST(CApiSnapshot, LookupsWhileAnotherThreadReloads) {
    ReloadingStripes stripes;
    ASSERT_NE(stripes.Db(), nullptr);
    jorvip_db* const db = stripes.Db();
    // Taken before any reload, while the handle is on a.DAT, so its answers must start with 'A'
    // throughout.
    Snapshot held = Acquire(db);
    std::atomic<int> bad{0}, lookups{0};
    // References give a size besides the NUL, and the strings are built from it, so a wrong size
    // also shows.
    auto whole = [](const jorvip_ref& r, std::uint32_t address) {
        return r.status == JORVIP_FOUND &&
               test::StripeAnswerIsWhole(std::string(r.country, r.country_size), std::string(r.area, r.area_size),
                                         r.start, r.end, address);
    };
    stripes.Run(3, [&](std::mt19937& random, const std::atomic<bool>& done) {
        while (!done.load(std::memory_order_relaxed)) {
            // A raw pointer, released by hand at the end of the round; when acquiring fails there
            // is nothing to release, so the loop goes on.
            jorvip_snapshot* s = nullptr;
            if (jorvip_acquire(db, &s) != JORVIP_OK) {
                ++bad;
                continue;
            }
            // Many lookups per snapshot let reloads fall between them, so the snapshot can be in
            // use after the handle has left its database.
            for (int i = 0; i < 64; ++i) {
                const std::uint32_t address = static_cast<std::uint32_t>(random());
                jorvip_ref r, h;
                if (jorvip_snapshot_lookup(s, address, &r) != JORVIP_OK || !whole(r, address)) ++bad;
                if (jorvip_snapshot_lookup(held.get(), address, &h) != JORVIP_OK || !whole(h, address) ||
                    h.country[0] != 'A')
                    ++bad;
                ++lookups;
            }
            jorvip_release(s);
        }
    });
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lookups, 0);
}

}  // namespace
}  // namespace jorvip
