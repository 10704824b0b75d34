/*
 * Walks a database image in index order and gathers what is wrong with it as counted messages.
 * VerifyDatabase builds one Verifier per call; its Run reads the header first and gives up there
 * when the index cannot be located. CheckRecord then follows each entry through its redirects to
 * its texts, marking in shared byte sets which bytes were read as what. CheckPlacement goes over
 * the index again and needs those sets complete, and CheckVersion judges the texts kept from the
 * last record. The views of texts point into the image, which must stay in place during the call.
 */
#include "database/verify.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "database/ip_database.h"
#include "database/nul_finder.h"
#include "database/version_record.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

std::string Dotted(std::uint32_t host) {
    char buffer[16];
    return std::string(buffer, FormatDottedHost(host, buffer));
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

std::string Hex(std::uint8_t byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
}

// One bit per byte of the image. Zeroed by calloc, so that pages no bit
// falls on are never touched.
class ByteSet {
public:
    // Rounds up to whole 64-bit words: 65 bytes take 2 words. An empty image still asks for one
    // word, because calloc may answer a request for nothing with null, which would pass for a lack
    // of memory here.
    explicit ByteSet(std::size_t size)
        : words_((size + 63) / 64), bits_(static_cast<std::uint64_t*>(std::calloc(words_ ? words_ : 1, 8))) {
        if (!bits_) throw std::bad_alloc();
    }
    // A position beyond the last word counts as absent, so any offset taken from the image can be
    // asked about without a bounds check first.
    bool Has(std::uint64_t at) const { return at / 64 < words_ && (bits_.get()[at / 64] >> (at % 64) & 1) != 0; }
    void Add(std::uint64_t at) {
        if (at / 64 < words_) bits_.get()[at / 64] |= std::uint64_t{1} << (at % 64);
    }
    // Marks the half-open range from `from` to `to`, up to a word per step, cut off at the end of
    // the set. For 62 to 67 the first step sets bits 62 and 63 of word 0, the second bits 0 to 2
    // of word 1.
    void AddRange(std::uint64_t from, std::uint64_t to) {
        to = std::min<std::uint64_t>(to, std::uint64_t{words_} * 64);
        while (from < to) {
            const std::uint64_t bit = from % 64;
            const std::uint64_t n = std::min<std::uint64_t>(64 - bit, to - from);
            // Shifting a 64-bit value by 64 is undefined, so a full word gets its mask separately.
            const std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << bit;
            bits_.get()[from / 64] |= mask;
            from += n;
        }
    }

private:
    // Memory from calloc must go back through free; the default deleter would use delete.
    struct Free {
        void operator()(std::uint64_t* p) const { std::free(p); }
    };
    // Must stay declared before bits_: members are initialised in this order, and the allocation
    // uses words_.
    std::size_t words_;
    std::unique_ptr<std::uint64_t, Free> bits_;
};

class Verifier {
public:
    Verifier(const std::uint8_t* image, std::size_t size, std::size_t keep)
        : image_(image), size_(size), keep_(keep), nuls_(image, size), interior_(size), textStarts_(size),
          recordStarts_(size) {
        result_.Size = size;
    }

    // Moves the result out on each path, so a Verifier is good for one run.
    VerifyResult Run() {
        if (!image_ || size_ < kHeaderSize) {
            Problem({}, "the file is " + Num(size_) + " bytes long, shorter than the 8-byte header");
            return std::move(result_);
        }
        const std::uint32_t first = LoadU32(image_);
        const std::uint32_t last = LoadU32(image_ + 4);
        // Both offsets are tested before giving up, so one run can report both. They are compared
        // with each other only when both lie inside the file.
        bool headerOk = true;
        if (first > size_) {
            Problem({}, "the first index offset " + Num(first) + " lies beyond the end of the file (" +
                     Num(size_) + " bytes)");
            headerOk = false;
        }
        if (last > size_) {
            Problem({}, "the last index offset " + Num(last) + " lies beyond the end of the file (" +
                     Num(size_) + " bytes)");
            headerOk = false;
        }
        if (headerOk && last < first) {
            Problem({}, "the last index offset " + Num(last) + " is below the first index offset " +
                            Num(first));
            headerOk = false;
        }
        if (!headerOk) return std::move(result_);
        // This problem and the next do not end the run, since entries can still be read from
        // `first` on. Offsets 100 and 121 are 21 apart, three steps of 7; 100 and 120 leave a
        // remainder of 6 and are reported.
        if (first < kHeaderSize)
            Problem({}, "the index begins at offset " + Num(first) + ", inside the 8-byte header");
        if ((last - first) % kIndexEntrySize != 0)
            Problem({}, "the index offsets " + Num(first) + " and " + Num(last) + " are " +
                            Num(last - first) + " bytes apart, not a multiple of 7");

        result_.Records = RecordCount(image_, size_);
        indexFrom_ = first;
        // The header gives the start of the last entry, so the index ends one entry further. The
        // sum is made in 64 bits, where it cannot wrap.
        indexTo_ = std::uint64_t{last} + kIndexEntrySize;
        // All records come before CheckPlacement, because a text read for a late record may cover
        // the offset of an early one.
        for (std::uint32_t i = 0; i < result_.Records; ++i) CheckRecord(i, first);
        CheckPlacement(first);
        CheckVersion();
        return std::move(result_);
    }

private:
    void Problem(std::optional<std::uint32_t> record, std::string message,
                 VerifyProblemKind kind = VerifyProblemKind::Structure) {
        // The counters rise even when the list is full, so a `keep` of 0 gives counts without
        // messages.
        ++result_.ProblemCount;
        if (kind == VerifyProblemKind::Structure) ++result_.StructureProblemCount;
        if (result_.Problems.size() < keep_) result_.Problems.push_back({record, std::move(message), kind});
    }

    // Names a text in messages: "Country text at offset 120 (redirected from 96)".
    struct TextPlace {
        const char* Field;
        std::uint64_t Pos;
        // Set when a redirect led here: the offset of the redirect itself, not of its target.
        std::optional<std::uint64_t> From;
        std::string Name() const {
            std::string s = std::string(Field) + " text at offset " + Num(Pos);
            if (From) s += " (redirected from " + Num(*From) + ")";
            return s;
        }
    };

    // The NUL-terminated text at place.Pos, at most 255 bytes. On success
    // `next` is the position past its NUL.
    bool Text(std::uint32_t record, const TextPlace& place, std::string_view& text, std::uint64_t& next) {
        const std::uint64_t pos = place.Pos;
        if (pos >= size_) {
            Problem(record, place.Name() + " lies past the end of the file");
            return false;
        }
        const std::uint8_t* start = image_ + pos;
        std::size_t avail = size_ - static_cast<std::size_t>(pos);
        // The finder reads a long run without a NUL once, not once per record.
        const std::size_t nul = nuls_.After(static_cast<std::size_t>(pos));
        // The NUL must fall within the buffer size: for a text at 100, a NUL at 355 ends 255 bytes
        // and passes, one at 356 is too far.
        if (nul < size_ && nul - pos < kTextBufferSize) {
            std::size_t length = nul - static_cast<std::size_t>(pos);
            text = std::string_view(reinterpret_cast<const char*>(start), length);
            next = pos + length + 1;
            Readable(record, place, text, next);
            return true;
        }
        // With no more than a buffer's worth left, a NUL would have been accepted above, so the
        // file ends before the text does.
        if (avail <= kTextBufferSize) {
            Problem(record, place.Name() + " runs to the end of the file without a NUL");
            return false;
        }
        Problem(record, place.Name() + " is longer than 255 bytes (no NUL within 256 bytes)");
        // Where a reader goes on after it, for the checks that follow.
        if (nul >= size_) return false;
        // The view is cut to 255 bytes, but `next` goes past the real NUL, so that an Area behind
        // an over-long Country is still read from its proper start. The result is true although a
        // problem was recorded.
        text = std::string_view(reinterpret_cast<const char*>(start), kTextBufferSize - 1);
        next = nul + 1;
        Readable(record, place, text, next);
        return true;
    }

    // A text that reads: its bytes belong to it, and it must decode as GBK.
    // Each text is looked at once, however many records share it.
    void Readable(std::uint32_t record, const TextPlace& place, std::string_view text, std::uint64_t next) {
        // Keyed by the start offset, so a later record sharing this text neither marks its bytes
        // nor reports its GBK error again.
        if (textStarts_.Has(place.Pos)) return;
        textStarts_.Add(place.Pos);
        // An over-long text is reported already; marking only its first bytes
        // keeps the pass linear when many records start inside one long run.
        interior_.AddRange(place.Pos + 1, std::min<std::uint64_t>(next, place.Pos + kTextBufferSize + 1));
        // Set by IsValidGbk to the index of the offending byte within the text; a text at 120 with
        // `bad` at 3 is reported at offset 123.
        std::size_t bad = 0;
        if (!IsValidGbk(text, &bad))
            Problem(record,
                    place.Name() + " is not valid GBK: byte " + Hex(static_cast<std::uint8_t>(text[bad])) +
                        " at offset " + Num(place.Pos + bad) + " does not decode",
                    VerifyProblemKind::Text);
    }

    // A 0x02 redirect at `pos`, and the text it points to.
    bool Redirected(std::uint32_t record, const char* field, std::uint64_t pos, std::string_view& text) {
        // A redirect takes 4 bytes: the mode byte and a 3-byte offset.
        if (pos + 4 > size_) {
            Problem(record, std::string(field) + " redirect at offset " + Num(pos) + " is cut off by the end of the file");
            return false;
        }
        interior_.AddRange(pos + 1, pos + 4);
        std::uint32_t target = LoadU24(image_ + pos + 1);
        if (target >= size_) {
            Problem(record, std::string(field) + " redirect at offset " + Num(pos) + " points to offset " +
                                Num(target) + ", past the end of the file");
            return false;
        }
        std::uint64_t next = 0;
        // The target is read as plain text whatever its first byte, so redirects cannot chain or
        // loop here. `next` is dropped because what follows in the record lies behind the
        // redirect, not behind its target.
        return Text(record, TextPlace{field, target, pos}, text, next);
    }

    // Compares a record with its direct predecessor only. `haveEnd` is false when the end address
    // lies outside the file; the start can still be compared then.
    void CheckOrder(std::uint32_t i, std::uint32_t start, bool haveEnd, std::uint32_t end) {
        if (haveEnd && start > end)
            Problem(i, "start address " + Dotted(start) + " is above end address " + Dotted(end),
                    VerifyProblemKind::Order);
        if (prevHasStart_ && prevIndex_ + 1 == i) {
            if (start < prevStart_) {
                Problem(i, "ranges out of order: starts at " + Dotted(start) + ", below the start " +
                               Dotted(prevStart_) + " of record " + Num(prevIndex_),
                        VerifyProblemKind::Order);
            } else if (prevHasEnd_ && start <= prevEnd_) {
                Problem(i, "range " + Dotted(start) + (haveEnd ? "-" + Dotted(end) : std::string()) +
                               " overlaps record " + Num(prevIndex_) + " (" + Dotted(prevStart_) + "-" +
                               Dotted(prevEnd_) + ")",
                        VerifyProblemKind::Order);
            }
        }
        // Kept even for a record just reported, so the next one is measured against its neighbour
        // and not against the highest address so far.
        prevIndex_ = i;
        prevHasStart_ = true;
        prevStart_ = start;
        prevHasEnd_ = haveEnd;
        prevEnd_ = end;
    }

    // Each return leaves out the checks that would need what could not be read. The order check
    // comes before the placement checks, as it needs just the two addresses.
    void CheckRecord(std::uint32_t i, std::uint32_t first) {
        const bool isLast = i + 1 == result_.Records;
        const std::uint64_t entry = std::uint64_t{first} + std::uint64_t{kIndexEntrySize} * i;
        if (entry + kIndexEntrySize > size_) {
            Problem(i, "index entry at offset " + Num(entry) + " runs past the end of the file");
            // Without a start address here, the next record has nothing to be compared with.
            prevHasStart_ = false;
            return;
        }
        // An entry is a 4-byte start address and a 3-byte record offset; the record opens with its
        // 4-byte end address.
        const std::uint32_t start = LoadU32(image_ + entry);
        const std::uint64_t record = LoadU24(image_ + entry + 4);
        if (record + 4 > size_) {
            Problem(i, "record at offset " + Num(record) + " runs past the end of the file");
            CheckOrder(i, start, false, 0);
            return;
        }
        CheckOrder(i, start, true, LoadU32(image_ + record));
        // What a record at the header or in the index would decode is noise.
        if (record < kHeaderSize) {
            Problem(i, "record at offset " + Num(record) + " lies inside the 8-byte header");
            return;
        }
        // Tests whether the end address touches the index. With an index from 1000, a record at
        // 996 ends just before it and passes; one at 997 reaches into it.
        if (record < indexTo_ && record + 4 > indexFrom_) {
            Problem(i, "record at offset " + Num(record) + " lies inside the index (offsets " + Num(indexFrom_) +
                           " to " + Num(indexTo_ - 1) + ")");
            return;
        }
        recordStarts_.Add(record);
        // The first byte stays unmarked, here as for texts and redirects, so that records sharing
        // one offset do not count as lying inside each other.
        interior_.AddRange(record + 1, record + 4);

        std::uint64_t p = record + 4;
        if (p >= size_) {
            Problem(i, "location at offset " + Num(p) + " lies past the end of the file");
            return;
        }
        std::uint8_t mode = image_[p];
        if (mode == kLocationRedirect) {
            if (p + 4 > size_) {
                Problem(i, "location redirect at offset " + Num(p) + " is cut off by the end of the file");
                return;
            }
            interior_.AddRange(p + 1, p + 4);
            std::uint32_t target = LoadU24(image_ + p + 1);
            if (target >= size_) {
                Problem(i, "location redirect at offset " + Num(p) + " points to offset " + Num(target) +
                               ", past the end of the file");
                return;
            }
            // From here Country and Area are both read at the target. A second location redirect
            // found there is not followed; its byte is taken as the start of a text.
            p = target;
            mode = image_[p];
        }
        std::string_view country, area;
        bool countryOk = false;
        if (mode == kTextRedirect) {
            countryOk = Redirected(i, "Country", p, country);
            // Area follows the 4 bytes of the redirect, so it can be checked even when the
            // redirected Country could not be read.
            p += 4;
        } else {
            std::uint64_t next = 0;
            countryOk = Text(i, TextPlace{"Country", p, {}}, country, next);
            if (!countryOk) return;  // no way to tell where Area begins
            p = next;
        }
        bool areaOk = false;
        // Reached, for example, when the NUL of Country is the last byte of the file.
        if (p >= size_) {
            Problem(i, "Area at offset " + Num(p) + " lies past the end of the file");
        } else if (image_[p] == kTextRedirect) {
            areaOk = Redirected(i, "Area", p, area);
        } else {
            std::uint64_t next = 0;
            areaOk = Text(i, TextPlace{"Area", p, {}}, area, next);
        }
        if (isLast && countryOk && areaOk) {
            lastReadable_ = true;
            lastCountry_ = country;
            lastArea_ = area;
        }
    }

    // A record cannot begin inside a text, a redirect or another record's end
    // address: a pointer that lands there was damaged. (Which of two pieces
    // that merely touch is the damaged one cannot be told; order and text
    // checks catch those.)
    void CheckPlacement(std::uint32_t first) {
        for (std::uint32_t i = 0; i < result_.Records; ++i) {
            const std::uint64_t entry = std::uint64_t{first} + std::uint64_t{kIndexEntrySize} * i;
            // Entry offsets rise with `i`, so once one runs past the end, the rest do too.
            if (entry + kIndexEntrySize > size_) break;
            const std::uint32_t record = LoadU24(image_ + entry + 4);
            if (!recordStarts_.Has(record)) continue;  // reported already, or nowhere
            if (interior_.Has(record))
                Problem(i, "record at offset " + Num(record) +
                               " lies inside another record's data (a text, a redirect or an end address)");
        }
    }

    void CheckVersion() {
        if (result_.Records == 0 || !lastReadable_) return;  // the damage is reported already
        const std::uint32_t last = result_.Records - 1;
        if (!IsVersionCountry(lastCountry_)) {
            Problem(last, "no version record: the last record's Country is not " + VersionCountry(),
                    VerifyProblemKind::Version);
            return;
        }
        // A view into the image; it is copied into the result below so that the result does not
        // depend on the image.
        std::string_view date;
        if (!ParseVersionDate(lastArea_, &date)) {
            Problem(last, "version record: its Area does not begin with a valid date " + JORVIP_GBK("YYYY年M月D日"),
                    VerifyProblemKind::Version);
            return;
        }
        result_.VersionDate = std::string(date);
    }

    const std::uint8_t* image_;
    std::size_t size_;
    std::size_t keep_;
    NulFinder nuls_;
    VerifyResult result_;

    // The index as a half-open range of offsets, set by Run before the first CheckRecord.
    std::uint64_t indexFrom_ = 0;
    std::uint64_t indexTo_ = 0;
    ByteSet interior_;      // bytes behind the first of every text, redirect and end address read
    ByteSet textStarts_;    // texts looked at already
    ByteSet recordStarts_;  // offsets of records that lie where records can be

    // What CheckOrder remembers of the previous record; the addresses mean something only while
    // their flags are set.
    std::uint32_t prevIndex_ = 0;
    bool prevHasStart_ = false;
    bool prevHasEnd_ = false;
    std::uint32_t prevStart_ = 0;
    std::uint32_t prevEnd_ = 0;

    // Set when both texts of the last record were read; otherwise CheckVersion stays silent.
    bool lastReadable_ = false;
    std::string_view lastCountry_, lastArea_;
};

}  // namespace

VerifyResult VerifyDatabase(const std::uint8_t* image, std::size_t size, std::size_t keep) {
    return Verifier(image, size, keep).Run();
}

}  // namespace jorvip
