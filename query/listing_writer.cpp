#include "query/listing_writer.h"

#include <cstdint>
#include <cstring>

#include "query/range_line_writer.h"
#include "support/gbk.h"

namespace jorvip {
namespace {
constexpr std::size_t kBlockSize = 256 * 1024;
}  // namespace

ListingWriter::ListingWriter(bool utf8, Output output)
    : utf8_(utf8), output_(std::move(output)), buffer_(kBlockSize) {}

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

const std::string& ListingWriter::Utf8Location(const RecordView& record) {
    // A text is fixed by where it starts in the image. The line holds
    // ASCII up to the Country, so converting this part alone gives the bytes
    // that converting the whole line gives.
    bool added = false;
    std::uint32_t& number = locationIndex_.Insert(
        PositionMap::Key{reinterpret_cast<std::uintptr_t>(record.Country.data()),
                         reinterpret_cast<std::uintptr_t>(record.Area.data())},
        added);
    if (added) {
        std::string gbk(record.Country);
        if (!record.Area.empty()) {
            gbk += ' ';
            gbk += record.Area;
        }
        number = static_cast<std::uint32_t>(locations_.size());
        locations_.push_back(GbkToUtf8(gbk));
    }
    return locations_[number];
}

void ListingWriter::AppendRecord(const RecordView& record) {
    const bool country = !record.Country.empty();
    const bool area = country && !record.Area.empty();
    const std::string* converted = country && utf8_ ? &Utf8Location(record) : nullptr;
    const std::size_t text = converted ? converted->size() : record.Country.size() + 1 + record.Area.size();
    char* line = Room(kRangeHeadRoom + text + 1);
    char* p = WriteRangeHead(line, record.StartIp, record.EndIp, country);
    if (converted) {
        std::memcpy(p, converted->data(), converted->size());
        p += converted->size();
    } else if (country) {
        std::memcpy(p, record.Country.data(), record.Country.size());
        p += record.Country.size();
        if (area) {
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
