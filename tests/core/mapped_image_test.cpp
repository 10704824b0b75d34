// A mapped database file that changes under the program: cut short, its
// lost pages read as zeros and the mapping says so; written in place, the
// same; renamed over, the mapping keeps the old file, unchanged.
#include "database/mapped_image.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "database/ip_database.h"
#include "database/location.h"
#include "database/lookup.h"
#include "database/writer.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

// Ranges enough for a file of many pages.
std::vector<std::uint8_t> LargeDatabase() {
    std::vector<WriterRecord> records;
    for (std::uint32_t i = 0; i < 20000; ++i)
        records.push_back({i * 256, i * 256 + 255, G("地址") + std::to_string(i), "", {}});
    return BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25)});
}

class MappedImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        bytes = LargeDatabase();
        test::WriteFile(Path(), bytes);
        // The file's time before it changes, so that a change shows in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The file mapped into `image`, as the lookup of jorvip-cli maps it.
    void Map(IpDatabase& image) {
        DatabaseFileStatus status;
        ASSERT_TRUE(LoadDatabaseFile(Path(), image, &status, ImageHolding::Mapped));
        ASSERT_EQ(status.Problem, DatabaseFileProblem::None);
        ASSERT_EQ(image.Size(), bytes.size());
    }
    std::string Path() const { return (dir.Path() / "Ovelt.DAT").string(); }
    test::TempDir dir;
    std::vector<std::uint8_t> bytes;
};

TEST_F(MappedImageTest, AnswersAsTheCopyReadWholeDoes) {
    IpDatabase mapped, read;
    Map(mapped);
    ASSERT_TRUE(LoadDatabaseFile(Path(), read));
    for (std::uint32_t a : {0u, 0x1000u, 0x4E1F00u, 0x4E2000u, 0xFFFFFF01u}) {
        std::uint32_t m = a, r = a;
        EXPECT_EQ(FindRecordIndex(mapped, m), FindRecordIndex(read, r));
        EXPECT_EQ(m, r);
    }
    EXPECT_FALSE(MappedImageChanged(mapped));
    EXPECT_FALSE(MappedImageChanged(read));
}

TEST_F(MappedImageTest, AFileCutShortReadsZerosAndSaysSo) {
    IpDatabase image;
    Map(image);
    ASSERT_EQ(::truncate(Path().c_str(), 100), 0);
    // Every byte can still be read: the pages past the cut are zeros.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < image.Size(); i += 512) sum += image.Data()[i];
    EXPECT_EQ(image.Data()[image.Size() - 1], 0);
    EXPECT_TRUE(MappedImageChanged(image));
    std::uint32_t address = 0x1000;
    FindRecordIndex(image, address);  // whatever it finds, it reads in bounds
    (void)sum;
}

TEST_F(MappedImageTest, AFileWrittenInPlaceSaysSo) {
    IpDatabase image;
    Map(image);
    std::vector<std::uint8_t> other = bytes;
    other[bytes.size() / 2] ^= 0xFF;
    const int fd = ::open(Path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    ::close(fd);
    EXPECT_TRUE(MappedImageChanged(image));
}

TEST_F(MappedImageTest, AFileRenamedOverLeavesTheMappingAsItWas) {
    IpDatabase image;
    Map(image);
    const std::string next = Path() + ".next";
    test::WriteFile(next, std::vector<std::uint8_t>(10, 0));
    std::filesystem::rename(next, Path());
    EXPECT_FALSE(MappedImageChanged(image));
    std::size_t differ = 0;
    while (differ < bytes.size() && image.Data()[differ] == bytes[differ]) ++differ;
    EXPECT_EQ(differ, bytes.size());
}

}  // namespace
}  // namespace jorvip
