// The query operations of the main window, written against Memo1 (a line
// sink), the message boxes and a pump. The window's handlers are thin calls
// of these; jorvip-cli and the tests call them too. Texts are GBK bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "database/ip_database.h"
#include "database/location.h"
#include "support/sinks.h"

namespace jorvip {

// A Memo1 that takes the listings' lines as records, to read and format
// them faster than line by line. The location search and the range listing
// hand their records to such a sink through AppendRecords, and every other
// line through Append.
class RecordLineSink : public LineSink {
public:
    // For each record from `first` to `last`, both included, the line that
    // FormatRangeLine makes of ReadRecordView of it, each followed by
    // pump.Breathe(); false, at once, when that returns false.
    virtual bool AppendRecords(const std::shared_ptr<const IpDatabase>& db, std::uint32_t first, std::uint32_t last,
                               Pump& pump) = 0;
};

// The checked state of the three mode buttons.
struct ModeButtons {
    bool RadioButton1 = true;  // "IP=>地址"
    bool RadioButton2 = false;  // "地址=>IP段"
    bool RadioButton3 = false;  // "查询IP段"
};

// The query button: open check, clear Memo1, run the checked mode's operation
// on `query` (the text of Edit2).
void BitBtn3Click(MainWindowCore& window, const ModeButtons& modes, const std::string& query, Pump& pump);

// The three operations; they expect a valid database and an empty Memo1.
void ShowAddressLocation(MainWindowCore& window, const std::string& query);
// Both loops call pump.Breathe() after every record and stop at once, without
// a summary, when it returns false. They hold their own reference to the image.
void SearchLocation(MainWindowCore& window, const std::string& query, Pump& pump);
void ListAddressRange(MainWindowCore& window, const std::string& query, Pump& pump);

// The 本机IP button.
void BitBtn5Click(MainWindowCore& window);

// "Country Area" of the record that holds `hostAddress`, or "未找到该IP的地址".
std::string LookupLocationText(const IpDatabase& db, std::uint32_t hostAddress);
// "Country Area" of record `index`.
std::string RecordLocationText(const IpDatabase& db, std::uint32_t index);
// "未找到该IP的地址" (GBK).
const std::string& NotFoundText();
// The address query's lines in Memo1, cleared first: an empty line,
// " IP ： a.b.c.d" and "地址： " with the location text.
void ShowAddressLines(LineSink& memo, std::uint32_t hostAddress, std::string_view locationText);

// One listing line: start at byte 0, end at byte 16, Country at byte 32, then
// one space and Area. Lines of any length come out whole.
std::string FormatRangeLine(std::uint32_t startIp, std::uint32_t endIp, std::string_view country,
                            std::string_view area);
// The same, appended to `out` (for loops that build large texts).
void AppendRangeLine(std::string& out, std::uint32_t startIp, std::uint32_t endIp, std::string_view country,
                     std::string_view area);

// The record passes behind the two listings, for callers that want records
// rather than lines (jorvip-cli --json). Both call pump.Breathe() after every
// record and stop at once when it returns false.

// Every record whose Country, or else Area, holds `needle` byte for byte, in
// index order. False when the pump stopped the pass.
bool ForEachLocationMatch(const IpDatabase& db, std::string_view needle, Pump& pump,
                          const std::function<void(const RecordView&)>& onMatch);

// Both ends of a typed range, host order: the start from the whole text, the
// end from behind the first "-" and any spaces, tabs and hyphens; 0.0.0.0
// when nothing follows.
struct RangeQuery {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
};
RangeQuery ParseRangeQuery(const std::string& query);

enum class RangeStatus {
    Listed,    // every record from the start's to the end's
    Backward,  // start above end: nothing listed
    NotFound,  // an end in no record: nothing listed
    Stopped,   // the pump ended the pass
};
// Every record from the one that holds range.Start to the one that holds
// range.End; `first` and `last` receive their indexes when both are found.
RangeStatus ForEachRangeRecord(const IpDatabase& db, const RangeQuery& range, Pump& pump,
                               const std::function<void(const RecordView&)>& onRecord,
                               std::uint32_t* first = nullptr, std::uint32_t* last = nullptr);

// The empty line, the rule and "数据库记录总数： n  匹配记录： m", m being the
// lines that `memo` holds before these three.
void AppendListingSummary(LineSink& memo, std::uint32_t recordCount);

}  // namespace jorvip
