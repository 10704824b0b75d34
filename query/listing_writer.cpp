#include "query/listing_writer.h"

#include <cstdint>
#include <cstring>

#include "query/range_line_writer.h"
#include "support/gbk.h"

namespace jorvip {
namespace {
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr std::size_t kShortText = 64;  // copied as one block of this size
constexpr unsigned kRecentBits = 10;
}  // namespace

ListingWriter::ListingWriter(bool utf8, Output output)
    : utf8_(utf8), output_(std::move(output)), buffer_(kBlockSize), texts_(kShortText), recent_(1u << kRecentBits) {}

ListingWriter::~ListingWriter() { Flush(); }

void ListingWriter::Flush() {
    if (used_ == 0) return;
    const std::size_t n = used_;
    used_ = 0;
    output_(std::string_view(buffer_.data(), n));
}

char* ListingWriter::Room(std::size_t bytes) {
    if (buffer_.size() - used_ < bytes) {
        Flush();
        if (buffer_.size() < bytes) buffer_.resize(bytes);
    }
    return buffer_.data() + used_;
}

void ListingWriter::Append(std::string_view gbkLine) {
    const std::string line = utf8_ ? GbkToUtf8(gbkLine) : std::string(gbkLine);
    char* p = Room(line.size() + 1);
    std::memcpy(p, line.data(), line.size());
    p[line.size()] = '\n';
    used_ += line.size() + 1;
    ++count_;
    Flush();
}

std::string_view ListingWriter::Utf8Location(const RecordView& record) {
    // A text is fixed by where it starts in the image. The line holds
    // ASCII up to the Country, so converting this part alone gives the bytes
    // that converting the whole line gives.
    const auto country = reinterpret_cast<std::uintptr_t>(record.Country.data());
    const auto area = reinterpret_cast<std::uintptr_t>(record.Area.data());
    Recent& recent = recent_[((country * 0x9E3779B97F4A7C15ull) ^ (area * 0xC2B2AE3D27D4EB4Full)) >> (64 - kRecentBits)];
    if (recent.Country != record.Country.data() || recent.Area != record.Area.data()) {
        bool added = false;
        std::uint32_t& number = locationIndex_.Insert(PositionMap::Key{country, area}, added);
        if (added) {
            std::string gbk(record.Country);
            if (!record.Area.empty()) {
                gbk += ' ';
                gbk += record.Area;
            }
            std::string text = GbkToUtf8(gbk);
            text += '\n';
            // The spare bytes move behind the new text.
            const std::size_t offset = texts_.size() - kShortText;
            texts_.resize(offset);
            texts_.insert(texts_.end(), text.begin(), text.end());
            texts_.resize(texts_.size() + kShortText);
            number = static_cast<std::uint32_t>(locations_.size());
            locations_.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())});
        }
        recent = {record.Country.data(), record.Area.data(), number};
    }
    const Text& t = locations_[recent.Number];
    return std::string_view(texts_.data() + t.Offset, t.Length);
}

void ListingWriter::AppendRecord(const RecordView& record) {
    const bool country = !record.Country.empty();
    if (country && utf8_) {
        const std::string_view text = Utf8Location(record);
        char* line = Room(kRangeHeadRoom + (text.size() > kShortText ? text.size() : kShortText));
        char* p = WriteRangeHead(line, record.StartIp, record.EndIp, true);
        if (text.size() <= kShortText) {
            std::memcpy(p, text.data(), kShortText);  // the spare bytes behind every text allow it
        } else {
            std::memcpy(p, text.data(), text.size());
        }
        used_ = static_cast<std::size_t>(p + text.size() - buffer_.data());
        ++count_;
        return;
    }
    char* line = Room(kRangeHeadRoom + record.Country.size() + 1 + record.Area.size() + 1);
    char* p = WriteRangeHead(line, record.StartIp, record.EndIp, country);
    if (country) {
        std::memcpy(p, record.Country.data(), record.Country.size());
        p += record.Country.size();
        if (!record.Area.empty()) {
            *p++ = ' ';
            std::memcpy(p, record.Area.data(), record.Area.size());
            p += record.Area.size();
        }
    }
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - buffer_.data());
    ++count_;
}

}  // namespace jorvip
