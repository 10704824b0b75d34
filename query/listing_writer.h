// The listings of the location search and the range listing for a terminal
// or a pipe, written in large blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/large_buffer.h"
#include "query/location_texts.h"
#include "query/operations.h"

namespace jorvip {

// Writes each line as a terminal's line sink does (the GBK bytes converted
// to UTF-8 by GbkToUtf8, or left as they are, then "\n"), byte for byte the
// same, but converts each distinct location text once and formats the
// addresses in place. Record lines are gathered into blocks; any other line
// is handed to the output at once, together with everything before it, so
// that what the output's reader sees stays in order with messages written
// elsewhere after it.
class ListingWriter final : public RecordLineSink {
public:
    using Output = std::function<void(std::string_view)>;

    // `cidr`: each record as the CIDR blocks of its range, one line each:
    // "a.b.c.d/n", a tab, and what follows the addresses on its listing line.
    ListingWriter(bool utf8, Output output, bool cidr = false);
    ~ListingWriter() override;  // flushes
    ListingWriter(const ListingWriter&) = delete;
    ListingWriter& operator=(const ListingWriter&) = delete;

    // A terminal keeps what it has shown: Clear() only restarts the count.
    void Clear() override { count_ = 0; }
    void Append(std::string_view gbkLine) override;
    std::size_t Count() const override { return count_; }
    bool AppendRecords(const std::shared_ptr<const IpDatabase>& db, std::uint32_t first, std::uint32_t last,
                       Pump& pump) override;

    // Hands every line written so far to the output.
    void Flush();

private:
    char* Room(std::size_t bytes);

    bool utf8_;
    bool cidr_;
    Output output_;
    LargeBuffer<char> buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
    // The texts of the image the records come from (held, so that it stays
    // the same image).
    std::shared_ptr<const IpDatabase> image_;
    std::unique_ptr<LocationTexts> texts_;
};

}  // namespace jorvip
