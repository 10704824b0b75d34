/*
 * Turns a typed query into lines of Memo1 in three ways: address to location, text to matching
 * records, address range to records. BitBtn3Click checks the database, clears the memo and calls
 * the operation of the checked mode. The two listings walk records by index, pass what they find
 * to the sink and close with a summary that counts the memo's lines, so the memo must be empty
 * when they start. A RecordLineSink receives record indexes, a plain sink finished text. Addresses
 * travel in host order, and are swapped where the parser, AddressToText and LocalHostAddress use
 * network order.
 */
#include "query/operations.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "database/lookup.h"
#include "database/record_reader.h"
#include "query/parse_address.h"
#include "support/bytes.h"
#include "support/gbk.h"
#include "support/message_box.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

// Edit2 holds a C string: whatever follows a NUL byte was never part of it.
std::string_view QueryText(const std::string& query) { return std::string_view(query.c_str()); }


void AppendDotted(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
}

// Columns count from `lineStart`, because `out` may already hold earlier lines. Text that has
// reached the column stays as it is and gets no space.
void PadTo(std::string& out, std::size_t lineStart, std::size_t column) {
    std::size_t length = out.size() - lineStart;
    if (length < column) out.append(column - length, ' ');
}

// The location search's records into Memo1: by index where it takes them
// so, else as the lines FormatRangeLine makes.
class MatchLines {
public:
    MatchLines(LineSink& memo, std::shared_ptr<const IpDatabase> db)
        : memo_(memo), records_(dynamic_cast<RecordLineSink*>(&memo)), db_(std::move(db)) {}
    void operator()(const RecordView& r, std::uint32_t index) {
        if (records_) {
            records_->AppendRecords(db_, index, index, noPump_);  // the search breathes itself
            return;
        }
        line_.clear();
        AppendRangeLine(line_, r.StartIp, r.EndIp, r.Country, r.Area);
        memo_.Append(line_);
    }

private:
    LineSink& memo_;
    RecordLineSink* records_;
    std::shared_ptr<const IpDatabase> db_;
    NullPump noPump_;
    std::string line_;
};

}  // namespace

void AppendRangeLine(std::string& out, std::uint32_t startIp, std::uint32_t endIp, std::string_view country,
                     std::string_view area) {
    const std::size_t lineStart = out.size();
    AppendDotted(out, startIp);
    PadTo(out, lineStart, 16);
    AppendDotted(out, endIp);
    // Without a Country the line ends right behind the end address, with no padding, and Area is
    // left out even if it has text.
    if (country.empty()) return;
    PadTo(out, lineStart, 32);
    out.append(country);
    if (area.empty()) return;
    out += ' ';
    out.append(area);
}

std::string FormatRangeLine(std::uint32_t startIp, std::uint32_t endIp, std::string_view country,
                            std::string_view area) {
    std::string line;
    line.reserve(48 + country.size() + area.size());
    AppendRangeLine(line, startIp, endIp, country, area);
    return line;
}

const std::string& NotFoundText() { return JORVIP_GBK("未找到该IP的地址"); }

std::string LookupLocationText(const IpDatabase& db, std::uint32_t hostAddress) {
    // FindRecordIndex reads the address from this variable and overwrites it with the record's
    // index, hence the copy under the name `index`.
    std::uint32_t index = hostAddress;
    if (!FindRecordIndex(db, index)) return NotFoundText();
    return RecordLocationText(db, index);
}

std::string RecordLocationText(const IpDatabase& db, std::uint32_t index) {
    RecordView record;
    ReadRecordView(db.Data(), db.Size(), index, record);
    std::string text;
    text.reserve(record.Country.size() + 1 + record.Area.size());
    text.append(record.Country);
    // This space is written even when Area is empty, unlike in AppendRangeLine, so such a text
    // ends in a space.
    text += ' ';
    text.append(record.Area);
    return text;
}

namespace {

// FindSubstring's test for the short texts of a record: the first byte by
// memchr, the rest compared; no set-up cost per call.
inline bool HoldsBytes(std::string_view haystack, std::string_view needle) {
    const std::size_t m = needle.size();
    if (m == 0 || m > haystack.size()) return false;
    const char first = needle[0];
    const char* p = haystack.data();
    // `last` is the last place where the needle still fits: with 10 bytes and a needle of 4 it is
    // offset 6, and memchr looks at 7 bytes. A hit therefore has m - 1 readable bytes behind it
    // for memcmp. A one-byte needle compares zero bytes there and matches at once.
    const char* last = p + (haystack.size() - m);
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
        if (!p) return false;
        if (std::memcmp(p + 1, needle.data() + 1, m - 1) == 0) return true;
        ++p;
    }
    return false;
}

// Records share location blocks, and a text is fixed by where it starts, so
// the test runs once per distinct pair of text positions.
class MatchMemo {
public:
    // The key holds text positions but not the needle, so one memo serves one test over one image;
    // LocationMatches makes a new one for each pass.
    template <typename Test>
    bool Lookup(const RecordView& r, Test test) {
        const auto c = reinterpret_cast<std::uintptr_t>(r.Country.data());
        const auto a = reinterpret_cast<std::uintptr_t>(r.Area.data());
        // The multiplications spread the positions into the high bits, and shifting by 54 keeps
        // the top 10, an index from 0 to 1023. Two pairs that share a slot replace each other,
        // which costs a repeated test but never a wrong answer, since both positions are compared.
        Slot& slot = slots_[((c * 0x9E3779B97F4A7C15ull) ^ (a * 0xC2B2AE3D27D4EB4Full)) >> (64 - kBits)];
        if (slot.Used && slot.Country == c && slot.Area == a) return slot.Match;
        slot = {c, a, test(r), true};
        return slot.Match;
    }

private:
    static constexpr unsigned kBits = 10;
    struct Slot {
        std::uintptr_t Country = 0;
        std::uintptr_t Area = 0;
        bool Match = false;
        bool Used = false;
    };
    Slot slots_[1u << kBits];
};

}  // namespace

namespace {

// The two record passes, for any callable: the listings call them with their
// own, without a std::function call per record.
template <typename OnMatch>
bool LocationMatches(const IpDatabase& db, std::string_view needle, Pump& pump, OnMatch&& onMatch) {
    const std::uint8_t* image = db.Data();
    const std::size_t size = db.Size();
    const std::uint32_t n = RecordCount(image, size);
    auto test = [needle](const RecordView& r) { return HoldsBytes(r.Country, needle) || HoldsBytes(r.Area, needle); };
    MatchMemo memo;
    RecordReader reader(image, size);
    RecordView record;
    for (std::uint32_t i = 0; i < n; ++i) {
        reader.Read(i, record);
        if (memo.Lookup(record, test)) onMatch(record, i);
        // The pump runs after non-matching records too, so a long stretch without hits can still
        // be stopped. A stop at the last record also returns false, and SearchLocation then writes
        // no summary.
        if (!pump.Breathe()) return false;
    }
    return true;
}

}  // namespace

bool ForEachLocationMatch(const IpDatabase& db, std::string_view needle, Pump& pump,
                          const std::function<void(const RecordView&)>& onMatch) {
    return LocationMatches(db, needle, pump, [&onMatch](const RecordView& r, std::uint32_t) { onMatch(r); });
}

RangeQuery ParseRangeQuery(const std::string& query) {
    const char* text = query.c_str();
    RangeQuery range;
    range.Start = NetworkToHostOrder(ParseQueryAddress(text));
    range.End = 0;
    if (const char* dash = FindSubstring(text, "-")) {
        const char* p = dash;
        while (*p == ' ' || *p == '-' || *p == '\t') ++p;
        if (*p != '\0') range.End = NetworkToHostOrder(ParseQueryAddress(p));
    }
    return range;
}

namespace {

// The indexes of the records that hold both ends, or why there are none.
RangeStatus FindRange(const IpDatabase& db, const RangeQuery& range, std::uint32_t& first, std::uint32_t& last) {
    if (range.Start > range.End) return RangeStatus::Backward;
    // `first` and `last` go in as addresses and come out as indexes. They are valid indexes only
    // when the result is Listed; after a failure one may still hold an address.
    first = range.Start;
    if (!FindRecordIndex(db, first)) return RangeStatus::NotFound;
    last = range.End;
    if (!FindRecordIndex(db, last)) return RangeStatus::NotFound;
    return RangeStatus::Listed;
}

template <typename OnRecord>
RangeStatus RangeRecords(const IpDatabase& db, const RangeQuery& range, Pump& pump, OnRecord&& onRecord,
                         std::uint32_t* first, std::uint32_t* last) {
    std::uint32_t i0 = 0, i1 = 0;
    const RangeStatus found = FindRange(db, range, i0, i1);
    if (found != RangeStatus::Listed) return found;
    if (first) *first = i0;
    if (last) *last = i1;
    RecordReader reader(db);
    RecordView record;
    // The counter is 64 bits wide so that `i <= i1` can become false even when i1 is the largest
    // 32-bit value; a 32-bit counter would wrap to 0 and go on.
    for (std::uint64_t i = i0; i <= i1; ++i) {
        PrefetchRecord(db.Data(), db.Size(), static_cast<std::uint32_t>(i + 16));
        reader.Read(static_cast<std::uint32_t>(i), record);
        onRecord(record);
        if (!pump.Breathe()) return RangeStatus::Stopped;
    }
    return RangeStatus::Listed;
}

}  // namespace

RangeStatus ForEachRangeRecord(const IpDatabase& db, const RangeQuery& range, Pump& pump,
                               const std::function<void(const RecordView&)>& onRecord, std::uint32_t* first,
                               std::uint32_t* last) {
    return RangeRecords(db, range, pump, onRecord, first, last);
}

void AppendListingSummary(LineSink& memo, std::uint32_t recordCount) {
    std::string summary = JORVIP_GBK("数据库记录总数： ");
    summary += std::to_string(recordCount);
    summary += JORVIP_GBK("  匹配记录： ");
    // The count must be taken before the three Append calls below, or the empty line and the rule
    // would be counted as matches.
    summary += std::to_string(memo.Count());
    memo.Append("");
    memo.Append("-----------------------------------------");
    memo.Append(summary);
}

void ShowAddressLocation(MainWindowCore& window, const std::string& query) {
    if (QueryText(query).empty()) {
        ShowErrorBox(window.Messages, JORVIP_GBK("请输入IP数据！"));
        return;
    }
    std::shared_ptr<IpDatabase> db = window.Database;
    const std::uint32_t address = NetworkToHostOrder(ParseQueryAddress(query.c_str()));
    ShowAddressLines(window.Memo1, address, db ? LookupLocationText(*db, address) : NotFoundText());
}

void ShowAddressLines(LineSink& memo, std::uint32_t hostAddress, std::string_view locationText) {
    std::string locationLine = JORVIP_GBK("地址： ");
    locationLine += locationText;
    memo.Clear();
    memo.Append("");
    memo.Append(JORVIP_GBK(" IP ： ") + AddressToText(HostToNetworkOrder(hostAddress)));
    memo.Append(locationLine);
}

void SearchLocation(MainWindowCore& window, const std::string& query, Pump& pump) {
    std::string_view needle = QueryText(query);
    if (needle.empty()) {
        ShowErrorBox(window.Messages, JORVIP_GBK("请输入地址数据！"));
        return;
    }
    // Our own reference: a reload or a close during the pump must not free
    // the image under this loop.
    std::shared_ptr<const IpDatabase> db = window.Database;
    if (!db) return;
    LineSink& memo = window.Memo1;
    MatchLines lines(memo, db);
    bool completed = LocationMatches(*db, needle, pump, lines);
    if (!completed) return;
    AppendListingSummary(memo, RecordCount(*db));
}

void ListAddressRange(MainWindowCore& window, const std::string& query, Pump& pump) {
    if (QueryText(query).empty()) {
        ShowErrorBox(window.Messages, JORVIP_GBK("请输入IP段数据！"));
        return;
    }
    std::shared_ptr<const IpDatabase> db = window.Database;
    if (!db) return;
    LineSink& memo = window.Memo1;
    const RangeQuery range = ParseRangeQuery(query);
    RangeStatus status;
    // This path hands over the whole index range with the real pump, since AppendRecords does the
    // breathing here. In MatchLines the search loop breathes, so that call gets a NullPump.
    if (auto* records = dynamic_cast<RecordLineSink*>(&memo)) {
        std::uint32_t first = 0, last = 0;
        status = FindRange(*db, range, first, last);
        if (status == RangeStatus::Listed && !records->AppendRecords(db, first, last, pump))
            status = RangeStatus::Stopped;
    } else {
        std::string line;
        status = RangeRecords(
            *db, range, pump,
            [&](const RecordView& r) {
                line.clear();
                AppendRangeLine(line, r.StartIp, r.EndIp, r.Country, r.Area);
                memo.Append(line);
            },
            nullptr, nullptr);
    }
    switch (status) {
    case RangeStatus::Backward: {
        std::string error = JORVIP_GBK("错误：开始IP(");
        AppendDotted(error, range.Start);
        error += JORVIP_GBK(")大于结束IP(");
        AppendDotted(error, range.End);
        error += ')';
        memo.Append(error);
        return;
    }
    case RangeStatus::NotFound:
        memo.Append(JORVIP_GBK("获取IP段数据错误！"));
        return;
    case RangeStatus::Stopped:
        return;
    case RangeStatus::Listed:
        AppendListingSummary(memo, RecordCount(*db));
        return;
    }
}

void BitBtn3Click(MainWindowCore& window, const ModeButtons& modes, const std::string& query, Pump& pump) {
    // The check comes before Clear, so a failed one leaves the old lines in Memo1.
    if (!CheckDatabaseOpen(window)) return;
    window.Memo1.Clear();
    // The three flags are tested independently and RadioButton1 starts as true: a caller that
    // wants another mode must switch it off, or both operations run.
    if (modes.RadioButton1) ShowAddressLocation(window, query);
    if (modes.RadioButton2) SearchLocation(window, query, pump);
    if (modes.RadioButton3) ListAddressRange(window, query, pump);
}

void BitBtn5Click(MainWindowCore& window) {
    std::uint32_t address = LocalHostAddress();
    LineSink& memo = window.Memo1;
    memo.Clear();
    memo.Append("");
    memo.Append(JORVIP_GBK("        本机当前IP"));
    memo.Append("---------------------------");
    memo.Append(JORVIP_GBK(" IP ： ") + AddressToText(address));
    std::string locationLine = JORVIP_GBK("地址： ");
    // The address lines are already in the memo at this point, so the local address is shown even
    // when the check fails and only the location is replaced by an error text.
    if (CheckDatabaseOpen(window)) {
        std::shared_ptr<const IpDatabase> db = window.Database;
        locationLine += LookupLocationText(*db, NetworkToHostOrder(address));
    } else {
        locationLine += JORVIP_GBK("打开IP数据库错误，不能获取IP地址。");
    }
    memo.Append(locationLine);
}

}  // namespace jorvip
