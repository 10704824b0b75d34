// The database made ready for programs, and the handle that switches it
// while threads look up through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "database/file_limits.h"
#include "database/lookup.h"
#include "database/reloadable_database.h"
#include "database/writer.h"
#include "tests/common/fakes.h"
#include "tests/lib/lib_fixtures.h"

namespace jorvip {
namespace {

using test::G;
using test::Lookup;

TEST(LoadedDatabase, AnswersStrictlyWithBothEncodingsAndTheVersion) {
    test::TempDir dir;
    const std::string path = dir.Slash() + "a.DAT";
    test::WriteFile(path, test::SmallDatabase());
    LoadFailure failure;
    auto db = LoadedDatabase::Open(path, failure);
    ASSERT_TRUE(db) << failure.Message;
    EXPECT_EQ(failure.Problem, LoadProblem::None);
    EXPECT_EQ(db->Path(), path);
    EXPECT_EQ(db->Records(), 4u);
    EXPECT_EQ(db->Date(), "2026-06-25");
    EXPECT_EQ(db->Version(), "Jorv");

    struct Case {
        const char* text;
        AnswerStatus status;
        std::uint32_t address;
        const char* country;  // UTF-8, Found only
        const char* area;
    };
    // Blanks around the address and leading zeros are accepted, and the zeros do not make a part
    // octal. Too few or too many parts, a part over 255, a host name, IPv6 and a full-width digit
    // are Invalid. An address inside the version record is well formed but NotFound, since that
    // record describes no place.
    const Case cases[] = {
        {"1.2.3.4", AnswerStatus::Found, 0x01020304u, "中国", "北京"},
        {" 1.2.3.4\t", AnswerStatus::Found, 0x01020304u, "中国", "北京"},
        {"001.002.003.004", AnswerStatus::Found, 0x01020304u, "中国", "北京"},
        {"2.0.0.0", AnswerStatus::Found, 0x02000000u, "Australia", ""},
        {"2.255.255.255", AnswerStatus::Found, 0x02FFFFFFu, "Australia", ""},
        {"9.9.9.9", AnswerStatus::NotFound, 0x09090909u, nullptr, nullptr},
        {"0.0.0.0", AnswerStatus::NotFound, 0, nullptr, nullptr},
        {"255.255.255.1", AnswerStatus::NotFound, 0xFFFFFF01u, nullptr, nullptr},  // the version record
        {"1.2.3", AnswerStatus::Invalid, 0, nullptr, nullptr},
        {"1.2.3.256", AnswerStatus::Invalid, 0, nullptr, nullptr},
        {"1.2.3.4.5", AnswerStatus::Invalid, 0, nullptr, nullptr},
        {"www.example.com", AnswerStatus::Invalid, 0, nullptr, nullptr},
        {"::1", AnswerStatus::Invalid, 0, nullptr, nullptr},
        {"", AnswerStatus::Invalid, 0, nullptr, nullptr},
        {"１.2.3.4", AnswerStatus::Invalid, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Answer a = Lookup(*db, std::string_view(c.text));
        ASSERT_EQ(a.Status, c.status);
        // An Invalid query gives no address to compare, while NotFound still reports the parsed
        // one.
        if (c.status == AnswerStatus::Invalid) continue;
        EXPECT_EQ(a.Address, c.address);
        // Only Found rows have texts; the others hold null pointers, which must not reach the
        // comparisons or G below.
        if (c.status != AnswerStatus::Found) continue;
        const std::uint32_t location = db->LocationOf(a.Record);
        EXPECT_EQ(db->CountryUtf8(location), c.country);
        EXPECT_EQ(db->AreaUtf8(location), c.area);
        EXPECT_EQ(db->CountryGbk(location), G(c.country));
        EXPECT_EQ(db->AreaGbk(location), G(c.area));
        EXPECT_LE(db->Start(a.Record), c.address);
        EXPECT_GE(db->End(a.Record), c.address);
    }
    // The same bytes from memory answer the same.
    const std::vector<std::uint8_t> bytes = test::SmallDatabase();
    auto fromMemory = LoadedDatabase::FromBytes(bytes.data(), bytes.size(), failure);
    ASSERT_TRUE(fromMemory) << failure.Message;
    EXPECT_TRUE(fromMemory->Path().empty());
    // Bytes from memory have no file behind them, so there is no identity by which a later change
    // could be noticed.
    EXPECT_FALSE(fromMemory->Identity());
    EXPECT_EQ(Lookup(*fromMemory, 0x01020304u).Record, Lookup(*db, 0x01020304u).Record);
}

TEST(LoadedDatabase, TextsThatAreNotGbkAreReplacedInUtf8) {
    // The country ends in a lead byte without its second half, and the area begins with a byte
    // that starts no GBK character. The literal is split before B because a hex escape would
    // otherwise take the B as another digit.
    const std::vector<std::uint8_t> bytes = BuildDatabase({{0x01000000u, 0x01FFFFFFu, "A\x81", "\xFF" "B", {}}});
    LoadFailure failure;
    auto db = LoadedDatabase::FromBytes(bytes.data(), bytes.size(), failure);
    ASSERT_TRUE(db) << failure.Message;
    const std::uint32_t location = db->LocationOf(Lookup(*db, 0x01000001u).Record);
    EXPECT_EQ(db->CountryGbk(location), "A\x81");
    // EF BF BD is U+FFFD, the replacement character. One bad byte becomes one such character and
    // the good letter beside it survives, while the GBK text above stays as stored.
    EXPECT_EQ(db->CountryUtf8(location), "A\xEF\xBF\xBD");
    EXPECT_EQ(db->AreaUtf8(location), "\xEF\xBF\xBD" "B");
}

// Ranges out of order leave every record readable: such a file is used, and
// answers as the window's binary search does.
TEST(LoadedDatabase, RangesOutOfOrderAreUsable) {
    std::vector<std::uint8_t> bytes = test::SmallDatabase();
    const std::uint32_t first = LoadU32(bytes.data());
    std::uint8_t tmp[7];
    std::memcpy(tmp, bytes.data() + first, 7);
    std::memcpy(bytes.data() + first, bytes.data() + first + 7, 7);
    std::memcpy(bytes.data() + first + 7, tmp, 7);
    LoadFailure failure;
    auto db = LoadedDatabase::FromBytes(bytes.data(), bytes.size(), failure);
    ASSERT_TRUE(db) << failure.Message;
    EXPECT_FALSE(db->Table().Ordered());
    // The probes fall in each of the exchanged ranges, in a gap and in the version record.
    for (std::uint32_t a : {0x01020304u, 0x02000001u, 0x09000000u, 0xFFFFFF00u}) {
        // FindRecordIndex takes the address and returns the index through the same variable, so it
        // gets a copy and the loop's address stays usable.
        std::uint32_t expected = a;
        const bool found = FindRecordIndex(db->Image(), expected);
        const Answer answer = Lookup(*db, a);
        ASSERT_EQ(answer.InRecord, found) << std::hex << a;
        if (found) {
            EXPECT_EQ(answer.Record, expected);
        }
    }
}

TEST(LoadedDatabase, FilesThatAreNoUsableDatabaseAreRefusedWithTheirReason) {
    test::TempDir dir;
    const std::string good = dir.Slash() + "good.DAT";
    test::WriteFile(good, test::SmallDatabase());
    std::vector<std::uint8_t> damaged = test::SmallDatabase();
    const std::uint32_t first = LoadU32(damaged.data());
    // An index entry is a 4-byte start address followed by a 3-byte record offset. Skipping entry
    // 0 (7 bytes) and the start address (4) reaches the offset of record 1, which becomes
    // 0xFFFFFF, far past the end of this small file.
    damaged[first + 7 + 4] = damaged[first + 7 + 5] = damaged[first + 7 + 6] = 0xFF;  // record 1 beyond the end
    test::WriteFile(dir.Path() / "damaged.DAT", damaged);
    test::WriteFile(dir.Path() / "short.DAT", std::string("\1\2\3"));
    // The length 8 is needed because the header holds zero bytes, at which a plain literal would
    // end after three characters. Both index offsets read 0x00FFFFF0, while the whole file is 16
    // bytes long.
    test::WriteFile(dir.Path() / "norecords.DAT", std::string("\xF0\xFF\xFF\x00\xF0\xFF\xFF\x00", 8) + "abcdefgh");
    std::filesystem::create_directory(dir.Path() / "dir.DAT");
    // A blocking open of a fifo without a writer would hang, so this case also shows that the
    // loader gets past it without waiting.
    ASSERT_EQ(::mkfifo((dir.Slash() + "fifo.DAT").c_str(), 0600), 0);
    {  // sparse: nothing is read of it
        std::FILE* f = std::fopen((dir.Slash() + "large.DAT").c_str(), "wb");
        ASSERT_TRUE(f);
        // One byte over the limit is the smallest size that has to be refused.
        ASSERT_EQ(::ftruncate(fileno(f), static_cast<off_t>(kMaxDatabaseFileSize) + 1), 0);
        std::fclose(f);
    }
    struct Case {
        const char* name;
        LoadProblem problem;
        const char* says;
    };
    const Case cases[] = {
        {"missing.DAT", LoadProblem::Missing, "no such file"},
        {"dir.DAT", LoadProblem::Directory, "directory"},
        {"fifo.DAT", LoadProblem::NotRegular, "not a regular file"},
        {"short.DAT", LoadProblem::TooShort, "too short"},
        {"norecords.DAT", LoadProblem::NoRecords, "no records"},
        {"large.DAT", LoadProblem::TooLarge, "larger than 64 MiB"},
        {"damaged.DAT", LoadProblem::Damaged, "damaged: record 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh failure for each case, so that a reason left by the previous one cannot pass for
        // this one's.
        LoadFailure failure;
        EXPECT_FALSE(LoadedDatabase::Open(dir.Slash() + c.name, failure));
        EXPECT_EQ(failure.Problem, c.problem);
        // The message has to name the full path as well as the reason, since it may be all the
        // user sees.
        EXPECT_NE(failure.Message.find(dir.Slash() + c.name), std::string::npos) << failure.Message;
        EXPECT_NE(failure.Message.find(c.says), std::string::npos) << failure.Message;
    }
    LoadFailure failure;
    // The checks on content apply to bytes from memory too, and no bytes at all count as too
    // short.
    EXPECT_FALSE(LoadedDatabase::FromBytes(damaged.data(), damaged.size(), failure));
    EXPECT_EQ(failure.Problem, LoadProblem::Damaged);
    EXPECT_FALSE(LoadedDatabase::FromBytes(nullptr, 0, failure));
    EXPECT_EQ(failure.Problem, LoadProblem::TooShort);
}

TEST(ReloadableDatabase, ReplaceFreesTheOldDatabaseUnlessASnapshotHoldsIt) {
    LoadFailure failure;
    const std::vector<std::uint8_t> a = test::SmallDatabase(), b = test::OtherDatabase();
    std::shared_ptr<const LoadedDatabase> first = LoadedDatabase::FromBytes(a.data(), a.size(), failure);
    // Weak pointers watch the databases without keeping them alive. After the move below, the
    // handle is the first one's sole owner until the snapshot joins it.
    std::weak_ptr<const LoadedDatabase> firstAlive = first;
    ReloadableDatabase handle(std::move(first));
    std::shared_ptr<const LoadedDatabase> held = handle.Snapshot();

    auto second = LoadedDatabase::FromBytes(b.data(), b.size(), failure);
    std::weak_ptr<const LoadedDatabase> secondAlive = second;
    handle.Replace(std::move(second));
    // The Reader here is a temporary that ends with the statement. One kept in a variable would
    // make the next Replace on this thread wait for itself.
    EXPECT_EQ(Lookup(*handle.Read(), 0x01020304u).Status, AnswerStatus::NotFound);
    EXPECT_EQ(Lookup(*held, 0x01020304u).Status, AnswerStatus::Found);
    EXPECT_FALSE(firstAlive.expired());
    // The snapshot was the last owner, so letting it go frees the first database at once.
    held.reset();
    EXPECT_TRUE(firstAlive.expired());

    handle.Replace(LoadedDatabase::FromBytes(a.data(), a.size(), failure));
    // Nobody took a snapshot of the second database, so it is already gone when Replace returns.
    EXPECT_TRUE(secondAlive.expired());
}

// A reader that began before a switch keeps its database, and the switch
// returns only after that reader has ended.
TEST(ReloadableDatabase, ReplaceWaitsForReadersOfTheOldDatabase) {
    LoadFailure failure;
    const std::vector<std::uint8_t> a = test::SmallDatabase(), b = test::OtherDatabase();
    ReloadableDatabase handle(LoadedDatabase::FromBytes(a.data(), a.size(), failure));
    std::atomic<bool> replaced{false};
    std::weak_ptr<const LoadedDatabase> oldAlive;
    // Declared outside the block so that the thread can be joined after the reader has ended.
    std::thread switcher;
    {
        ReloadableDatabase::Reader reader = handle.Read();
        // Taken as a weak pointer, so that only the reader and the handle decide how long the old
        // database lives.
        oldAlive = reader->shared_from_this();
        switcher = std::thread([&] {
            handle.Replace(LoadedDatabase::FromBytes(b.data(), b.size(), failure));
            replaced = true;
        });
        // The switcher publishes, then waits on this reader.
        while (Lookup(*handle.Snapshot(), 0x01020304u).Status == AnswerStatus::Found) std::this_thread::yield();
        // The new database is visible by now. The pause gives a Replace that does not wait time to
        // return and set the flag, which the next check would catch.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(replaced);
        EXPECT_EQ(Lookup(*reader, 0x01020304u).Status, AnswerStatus::Found);
        EXPECT_FALSE(oldAlive.expired());
    }
    // Joining inside the block would deadlock: the switcher waits for the reader, and the reader
    // would wait for the join.
    switcher.join();
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(oldAlive.expired());
}

TEST(ReloadableDatabase, ReloadsItsFileWhenItIsReplaced) {
    test::TempDir dir;
    const std::string path = dir.Slash() + "Ovelt.DAT";
    test::WriteFile(path, test::SmallDatabase());
    LoadFailure failure;
    ReloadableDatabase handle(LoadedDatabase::Open(path, failure));
    // Starts as true, so the check below proves that the call writes false. The return value tells
    // whether the check succeeded, and this flag whether a new database was taken.
    bool reloaded = true;
    EXPECT_TRUE(handle.ReloadIfChanged(reloaded, failure));
    EXPECT_FALSE(reloaded);

    // Renamed over it, as the update installs.
    test::WriteFile(dir.Path() / "new.DAT", test::OtherDatabase());
    // A rename puts the complete new file at the path in one step, so a reload cannot meet a
    // half-written one.
    std::filesystem::rename(dir.Path() / "new.DAT", path);
    EXPECT_TRUE(handle.ReloadIfChanged(reloaded, failure)) << failure.Message;
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(Lookup(*handle.Read(), 0x01020304u).Status, AnswerStatus::NotFound);
    // The second check finds nothing to do, since the handle now compares with the file it has
    // just loaded.
    EXPECT_TRUE(handle.ReloadIfChanged(reloaded, failure));
    EXPECT_FALSE(reloaded);

    // Gone, or replaced by a damaged file: the handle keeps what it has.
    std::filesystem::remove(path);
    EXPECT_FALSE(handle.ReloadIfChanged(reloaded, failure));
    EXPECT_EQ(failure.Problem, LoadProblem::Missing);
    test::WriteFile(path, std::string("short"));
    EXPECT_FALSE(handle.ReloadIfChanged(reloaded, failure));
    EXPECT_EQ(failure.Problem, LoadProblem::TooShort);
    EXPECT_FALSE(handle.Reload("", failure));
    // After three failed attempts the handle still answers from the last good database and keeps
    // its path.
    EXPECT_EQ(Lookup(*handle.Read(), 0x02000000u).Status, AnswerStatus::Found);
    EXPECT_EQ(handle.Read()->Path(), path);

    // Another file by name.
    test::WriteFile(dir.Path() / "b.DAT", test::SmallDatabase());
    EXPECT_TRUE(handle.Reload(dir.Slash() + "b.DAT", failure)) << failure.Message;
    EXPECT_EQ(Lookup(*handle.Read(), 0x01020304u).Status, AnswerStatus::Found);
    EXPECT_EQ(handle.Read()->Path(), dir.Slash() + "b.DAT");

    const std::vector<std::uint8_t> bytes = test::SmallDatabase();
    ReloadableDatabase memory(LoadedDatabase::FromBytes(bytes.data(), bytes.size(), failure));
    // Without a file there is nothing that could have changed, which counts as success and not as
    // a failure.
    EXPECT_TRUE(memory.ReloadIfChanged(reloaded, failure));
    EXPECT_FALSE(reloaded);
    EXPECT_FALSE(memory.Reload("", failure));
    EXPECT_EQ(failure.Problem, LoadProblem::NoFile);
}

// Threads look up without pause while another switches the handle between
// two files, by name and by renaming files over one path. Every answer must
// be whole: range and texts of one database, never a mix or freed memory
// (the sanitizer builds check the memory).
TEST(ReloadableDatabase, LookupsWhileAnotherThreadReloadsInALoop) {
    test::TempDir dir;
    const std::string a = dir.Slash() + "a.DAT", b = dir.Slash() + "b.DAT", live = dir.Slash() + "live.DAT";
    // The stripe counts differ so that a mix shows in the ranges too. 0x12345678 lies in range 1
    // of A, 10000000 to 1FFFFFFF, but in range 4 of B, 10000000 to 13FFFFFF: the same start with
    // another end and other texts.
    test::WriteFile(a, test::StripesDatabase('A', 16));
    test::WriteFile(b, test::StripesDatabase('B', 64));
    test::WriteFile(live, test::StripesDatabase('A', 16));
    LoadFailure failure;
    ReloadableDatabase handle(LoadedDatabase::Open(a, failure));

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> lookups{0};
    auto reader = [&](unsigned seed) {
        std::mt19937 random(seed);
        long n = 0;
        // Relaxed order is enough, as the flag only ends the loop and publishes no other data.
        while (!done.load(std::memory_order_relaxed)) {
            const std::uint32_t address = static_cast<std::uint32_t>(random());
            // The Reader lives for one round only. Held across the loop, it would keep Reload
            // waiting, and the flag that ends the loop would not be set.
            const ReloadableDatabase::Reader db = handle.Read();
            const Answer answer = Lookup(*db, address);
            // The stripes cover the whole address space, so any random address must be Found in
            // either file.
            if (answer.Status != AnswerStatus::Found || !test::StripeAnswerIsWhole(*db, address, answer)) ++bad;

            ++n;
        }
        lookups += n;
    };
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < 2; ++i) readers.emplace_back(reader, 100 + i);

    int reloads = 0;
    for (int round = 0; round < 40; ++round) {
        // The handle starts on a and round 0 loads b, so each round really changes the database.
        EXPECT_TRUE(handle.Reload(round % 2 ? a : b, failure)) << failure.Message;
        ++reloads;
    }
    // Moves the handle to the path that the renames below replace, because ReloadIfChanged watches
    // the current database's own file. This step is not counted, which leaves 40 + 20 = 60.
    ASSERT_TRUE(handle.Reload(live, failure)) << failure.Message;
    for (int round = 0; round < 20; ++round) {
        const std::string next = dir.Slash() + "next.DAT";
        // Round 0 writes B over the A that live holds, and tag and stripe count change together
        // from then on.
        test::WriteFile(next, test::StripesDatabase(round % 2 ? 'A' : 'B', round % 2 ? 16 : 64));
        std::filesystem::rename(next, live);
        bool reloaded = false;
        EXPECT_TRUE(handle.ReloadIfChanged(reloaded, failure)) << failure.Message;
        EXPECT_TRUE(reloaded);
        ++reloads;
    }
    done = true;
    // The counters are final only after the join, as each reader adds its lookups when its loop
    // ends.
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    // Without any lookups, zero bad answers would prove nothing.
    EXPECT_GT(lookups, 0);
    EXPECT_EQ(reloads, 60);
}

}  // namespace
}  // namespace jorvip
