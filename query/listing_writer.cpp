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

void ListingWriter::AppendRecordAt(const std::shared_ptr<const IpDatabase>& db, std::uint32_t index) {
    if (db != image_ || !texts_) {
        image_ = db;
        // A line holds ASCII up to the Country, so converting what follows
        // alone gives the bytes that converting the whole line gives.
        texts_ = std::make_unique<LocationTexts>(db ? db->Data() : nullptr, db ? db->Size() : 0, utf8_, "\n");
    }
    std::uint32_t start = 0, end = 0;
    const std::uint64_t location =
        image_ ? ReadRangeAndLocation(image_->Data(), image_->Size(), index, start, end) : kNoLocation;
    const LocationTexts::Text text = texts_->At(location);
    const std::size_t copy = text.Length <= LocationTexts::kSpare ? LocationTexts::kSpare : text.Length;
    char* p = WriteRangeHead(Room(kRangeHeadRoom + copy), start, end, text.Country);
    std::memcpy(p, text.Data, copy);  // a short text as one block: the spare bytes behind it allow it
    used_ = static_cast<std::size_t>(p + text.Length - buffer_.data());
    ++count_;
}

}  // namespace jorvip
