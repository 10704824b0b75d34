/*
 * Answers a stream of queries, one per line, as JSON objects or TAB-separated text. Run connects a
 * LineReader to BatchLines, which keeps lines in a ring: plain addresses are parsed on arrival and
 * prefetched, while other queries go through Lookup, which may resolve a host name, when their
 * turn comes. Both ways end in Answer or NoAddress, which append to one output buffer. Pause
 * empties ring and buffer before the next read, so a program that sends one query and waits gets
 * its answer.
 */
#include "cli/lookup_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/json_output.h"
#include "cli/line_reader.h"
#include "database/lookup.h"
#include "query/query_reading.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

bool IsAscii(std::string_view s) {
    // Unsigned on purpose: where char is signed, bytes from 0x80 up are negative and the test
    // would never be true.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// table_ is built from db_ because the parameter has been moved from by then; this needs db_
// declared before table_, and table_ before locations_.
BatchLookup::BatchLookup(std::shared_ptr<const IpDatabase> db, bool json, bool gbk)
    : db_(std::move(db)), json_(json), gbk_(gbk), table_(db_), locations_(table_.Locations()) {}

bool BatchLookup::FindIndex(std::uint32_t hostAddress, std::uint32_t& index) const {
    return table_.Find(hostAddress, index);
}

const std::string& BatchLookup::LocationOf(std::uint32_t index) {
    std::string& text = locations_[table_.LocationOf(index)];
    // Even a location with two empty texts leaves a space or its JSON members here, so empty means
    // not made yet.
    if (!text.empty()) return text;
    const LookupTable::Location& location = table_.LocationAt(table_.LocationOf(index));
    if (json_) {
        text += ",\"country\":";
        AppendJsonGbk(text, location.Country);
        text += ",\"area\":";
        AppendJsonGbk(text, location.Area);
        text += ",\"found\":true,\"status\":\"found\"}";
    } else {
        text.reserve(location.Country.size() + 1 + location.Area.size());
        text.append(location.Country);
        text += ' ';
        text.append(location.Area);
        if (!gbk_) text = GbkToUtf8(text);
    }
    return text;
}

namespace {
inline void AppendDotted(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
}
}  // namespace

// `query` comes in the terminal's UTF-8 and is converted only for GBK text output. JSON leaves out
// `reason` and tells a failed host name from other input by the status.
void BatchLookup::NoAddress(std::string_view query, bool unresolved, const char* reason, std::string& out) {
    if (json_) {
        out += "{\"query\":";
        AppendJsonString(out, query);
        out += ",\"address\":null";
        AppendJsonRecordTail(out, nullptr, unresolved ? LookupStatus::Unresolved : LookupStatus::Invalid);
    } else {
        out.append(gbk_ ? Utf8ToGbk(query) : std::string(query));
        out += "\t-\t";
        out += reason;
    }
    out += '\n';
}

void BatchLookup::TooLong(std::string_view head, std::string& out) {
    head = head.substr(0, kEchoBytes);
    // Leave out a UTF-8 character that the cut split.
    for (std::size_t back = 1; back <= 3 && back <= head.size(); ++back) {
        const auto c = static_cast<unsigned char>(head[head.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        // If the cut leaves two bytes of a three-byte character, its lead byte is found at back =
        // 2, and 3 > 2 removes both. A complete one is found at back = 3 and stays. Three steps
        // are enough, as a split four-byte character leaves at most three bytes.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) head.remove_suffix(back);
        break;
    }
    static const std::string reason = "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
    NoAddress(head, false, reason.c_str(), out);
}

void BatchLookup::Lookup(std::string_view query, std::string& out) {
    if (query.empty()) return;
    // Terminal text is UTF-8; the core reads GBK. A character that GBK cannot
    // hold becomes '?', which is neither a digit nor part of a host ending.
    std::string_view gbkQuery = query;
    if (!IsAscii(query)) {
        // Kept in a member because gbkQuery only views it and is still read in Answer.
        gbkQuery_ = Utf8ToGbk(query);
        gbkQuery = gbkQuery_;
    }
    std::uint32_t host = 0;
    if (!ParseCompleteAddress(gbkQuery, host)) {
        const QueryReading reading = ReadQueryText(gbkQuery);
        // Only text that reads as a host name reaches the resolver, which can be slow; other text
        // is refused at once.
        if (reading.Kind != QueryKind::HostName) return NoAddress(query, false, NoAddressReason(reading.Kind), out);
        const std::optional<std::uint32_t> resolved = ResolveQueryHostName(reading.HostName);
        if (!resolved) return NoAddress(query, true, NoAddressReason(reading.Kind), out);
        host = *resolved;
    }
    Answer(query, gbkQuery, host, out);
}

// ASCII bytes are the same in UTF-8 and GBK, so no conversion is needed. A false here only means
// that the line takes the longer way through Lookup.
bool BatchLookup::QuickAddress(std::string_view query, std::uint32_t& hostAddress) const {
    return IsAscii(query) && ParseCompleteAddress(query, hostAddress);
}

void BatchLookup::Answer(std::string_view query, std::string_view gbkQuery, std::uint32_t host, std::string& out) {
    std::uint32_t index = 0;
    const bool found = FindIndex(host, index);
    if (json_) {
        out += "{\"query\":";
        AppendJsonString(out, query);
        out += ",\"address\":\"";
        AppendDotted(out, host);
        if (found) {
            out += "\",\"start\":\"";
            AppendDotted(out, ranges_[index].Start);
            out += "\",\"end\":\"";
            AppendDotted(out, ranges_[index].End);
            out += '"';
            // The cached text also closes the object, as AppendJsonRecordTail does for an address
            // in no range.
            out += LocationOf(index);
        } else {
            out += '"';
            AppendJsonRecordTail(out, nullptr, LookupStatus::NotFound);
        }
    } else {
        out.append(gbk_ ? gbkQuery : query);  // one encoding per line
        out += '\t';
        AppendDotted(out, host);
        out += '\t';
        if (found) {
            out += LocationOf(index);
        } else {
            if (notFound_.empty()) notFound_ = gbk_ ? Utf8ToGbk("未找到该IP的地址") : std::string("未找到该IP的地址");
            out += notFound_;
        }
    }
    out += '\n';
}

namespace {

// The lines of the input as queries; the answers go out before every read.
// Addresses are searched a few lines after they are read, so that the memory
// a search reads is on its way while the lines before are answered.
class BatchLines final : public LineHandler {
public:
    BatchLines(BatchLookup& batch, int outFd) : batch_(batch), outFd_(outFd) {}
    void Line(std::string_view line, bool crlf) override {
        if (!crlf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines take no slot and get no answer, so answers match the queries and not the
        // line numbers.
        if (line.empty()) return;
        Waiting& slot = waiting_[next_];
        // In a full ring next_ is the oldest line; it is answered before its slot is overwritten,
        // so answers keep the order of the queries.
        if (waitingN_ == kDepth) {
            Answer(slot);
            --waitingN_;
        }
        slot.Line = line;
        slot.Quick = batch_.QuickAddress(line, slot.Address);
        if (slot.Quick) batch_.PrefetchPrefix(slot.Address);
        // Halfway through, the line's prefix entry has arrived: fetch its records.
        const Waiting& half = waiting_[(next_ + kDepth - kDepth / 2) % kDepth];
        // Fewer than eight earlier lines would make the slot eight back an unused or already
        // answered one. A line that is no plain address has nothing to fetch.
        if (waitingN_ >= kDepth / 2 && half.Quick) batch_.PrefetchRecords(half.Address);
        next_ = (next_ + 1) % kDepth;
        ++waitingN_;
    }
    void LongLineStart(std::string_view head) override {
        // The refusal goes straight to out_, so the earlier lines must be answered first. The rest
        // of the long line is dropped, as only its head is echoed.
        Drain();
        batch_.TooLong(head, out_);
    }
    void LongLinePart(std::string_view) override {}
    void LongLineEnd(bool) override {}
    bool Pause() override {
        // The waiting lines are views into the reader's buffer, which the next read may overwrite.
        Drain();
        if (out_.empty()) return true;
        const bool ok = WriteAll(outFd_, out_.data(), out_.size());
        out_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kDepth = 16;
    struct Waiting {
        std::string_view Line;
        bool Quick = false;
        std::uint32_t Address = 0;
    };

    void Answer(const Waiting& w) {
        if (w.Quick) batch_.Answer(w.Line, w.Address, out_);
        else batch_.Lookup(w.Line, out_);
    }
    void Drain() {
        // Counts down from the oldest: with next_ at 1 and three waiting, the slots are 14, 15 and
        // 0.
        for (std::size_t i = waitingN_; i > 0; --i) Answer(waiting_[(next_ + kDepth - i) % kDepth]);
        waitingN_ = 0;
    }

    BatchLookup& batch_;
    int outFd_;
    std::string out_;
    Waiting waiting_[kDepth];
    std::size_t next_ = 0;
    std::size_t waitingN_ = 0;
};

}  // namespace

bool BatchLookup::Run(int inFd, int outFd) {
    constexpr std::size_t kReadSize = 1 << 20;
    LineReader reader(kMaxLineBytes, kReadSize);
    BatchLines lines(*this, outFd);
    return reader.Run(
        [inFd](char* buffer, std::size_t size) -> std::ptrdiff_t {
            for (;;) {
                const ssize_t got = ::read(inFd, buffer, size);
                // A read interrupted by a signal is tried again; otherwise -1 would end the run as
                // a failure. The end of the input passes through as 0.
                if (got >= 0 || errno != EINTR) return got;
            }
        },
        lines);
}

}  // namespace jorvip::cli
