// The pass reader gives every record exactly the view that ReadRecordView
// gives, on sound, damaged and random images.
#include "database/record_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "database/writer.h"

namespace jorvip {
namespace {

void ExpectSameViews(const std::vector<std::uint8_t>& image, std::uint32_t records) {
    RecordReader reader(image.data(), image.size());
    for (std::uint32_t i = 0; i < records; ++i) {
        RecordView expected, actual;
        ReadRecordView(image.data(), image.size(), i, expected);
        reader.Read(i, actual);
        ASSERT_EQ(actual.StartIp, expected.StartIp) << i;
        ASSERT_EQ(actual.EndIp, expected.EndIp) << i;
        ASSERT_EQ(actual.Country.data(), expected.Country.data()) << i;
        ASSERT_EQ(actual.Country, expected.Country) << i;
        ASSERT_EQ(actual.Area.data(), expected.Area.data()) << i;
        ASSERT_EQ(actual.Area, expected.Area) << i;
    }
}

// More distinct locations than the reader keeps, in every form the writer
// knows, then the same image with random bytes changed: offsets that point
// outside the image, into the header or into other texts.
TEST(RecordReader, SameViewsAsReadRecordView) {
    std::mt19937 random(3);
    std::vector<WriterRecord> records;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        std::optional<LocationForm> form;
        if (i % 5) form = LocationForm{i % 2 == 0, i % 3 == 0, i % 7 == 0};
        std::string country = "C" + std::to_string(random() % 3000);
        std::string area = i % 4 ? "A" + std::to_string(random() % 50) : "";
        records.push_back({i * 100, i * 100 + 50, country, area, form});
    }
    const std::vector<std::uint8_t> sound = BuildDatabase(records);
    const std::uint32_t n = RecordCount(sound.data(), sound.size());
    ExpectSameViews(sound, n);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> damaged = sound;
        for (int k = 0; k < 2000; ++k) damaged[8 + random() % (damaged.size() - 8)] = static_cast<std::uint8_t>(random());
        if (round % 4 == 0) damaged.resize(damaged.size() / 2);
        ExpectSameViews(damaged, n);
    }
}

}  // namespace
}  // namespace jorvip
