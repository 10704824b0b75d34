/*
 * Gathers listing lines in one buffer and passes them to an output function in blocks. Room()
 * makes space by flushing and, if needed, growing the buffer; writers then format in place and
 * advance used_. AppendRecords() leaves its lines in the buffer until it fills, Append() or
 * Flush() is called, or the writer is destroyed.
 */
#include "query/listing_writer.h"

#include <cstdint>
#include <cstring>

#include "support/gbk.h"

namespace jorvip {
namespace {
// A short listing fits in the first block; a long one moves to a large block
// when that fills.
constexpr std::size_t kFirstBlock = 16 * 1024;
constexpr std::size_t kBlock = 256 * 1024;
}  // namespace

ListingWriter::ListingWriter(bool utf8, Output output, bool cidr)
    : utf8_(utf8), cidr_(cidr), output_(std::move(output)), buffer_(MakeLargeBuffer<char>(kFirstBlock)), capacity_(kFirstBlock) {}

ListingWriter::~ListingWriter() { Flush(); }

void ListingWriter::Flush() {
    if (used_ == 0) return;
    const std::size_t n = used_;
    // Reset before the call, so that an output that throws does not get the same bytes again from
    // a later flush.
    used_ = 0;
    output_(std::string_view(buffer_.get(), n));
}

char* ListingWriter::Room(std::size_t bytes) {
    if (capacity_ - used_ < bytes) {
        Flush();
        // The buffer is empty after the flush, so replacing it loses nothing. A request above
        // kBlock gets a buffer of just its own size.
        if (capacity_ < kBlock || capacity_ < bytes) {
            capacity_ = bytes > kBlock ? bytes : kBlock;
            buffer_ = MakeLargeBuffer<char>(capacity_);
        }
    }
    return buffer_.get() + used_;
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

bool ListingWriter::AppendRecords(const std::shared_ptr<const IpDatabase>& db, std::uint32_t first,
                                  std::uint32_t last, Pump& pump) {
    // image_ keeps the database alive, so an equal pointer means the same image and the converted
    // texts still hold. The second test builds them on a first call with a null db.
    if (db != image_ || !texts_) {
        image_ = db;
        // A line holds ASCII up to the Country, so converting what follows
        // alone gives the bytes that converting the whole line gives.
        texts_ = std::make_unique<LocationTexts>(db ? db->Data() : nullptr, db ? db->Size() : 0, utf8_, "\n");
    }
    const std::uint8_t* image = db ? db->Data() : nullptr;
    const std::size_t size = db ? db->Size() : 0;
    LocationTexts& texts = *texts_;
    // A 64-bit counter, since a 32-bit one would wrap and never pass a `last` of 0xFFFFFFFF.
    for (std::uint64_t i = first; i <= last; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        PrefetchRecord(image, size, index + 16);
        std::uint32_t start = 0, end = 0;
        const LocationTexts::Text text = texts.At(ReadRangeAndLocation(image, size, index, start, end));
        if (cidr_) {
            // One record may give several lines here but adds one to count_. Each line asks for
            // room on its own, so a flush may fall between two of them.
            ForEachCidrBlock(start, end, [&](CidrBlock block) {
                const std::size_t room = CidrLineRoom(text);
                char* line = capacity_ - used_ >= room ? buffer_.get() + used_ : Room(room);
                used_ = static_cast<std::size_t>(WriteCidrLine(line, block, text) - buffer_.get());
            });
            ++count_;
            if (!pump.Breathe()) return false;
            continue;
        }
        const std::size_t room = LineRoom(text);
        char* line = capacity_ - used_ >= room ? buffer_.get() + used_ : Room(room);
        // The room asked for is an upper bound, as CopyText may write spare bytes; used_ advances
        // by the line's real length, and the next line overwrites the rest.
        used_ = static_cast<std::size_t>(WriteLine(line, start, end, text) - buffer_.get());
        ++count_;
        if (!pump.Breathe()) return false;
    }
    return true;
}

}  // namespace jorvip
