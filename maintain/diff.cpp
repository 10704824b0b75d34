/*
 * Compares two databases by sweeping the IPv4 space once. A Side walks the records of one file
 * forward and checks structure and order on the way; DiffDatabases steps from one range boundary
 * to the next, compares the locations there and joins equal neighbouring differences before
 * passing them on. LocationTally is separate: a caller feeds it spans and gets totals per
 * location. Because records are checked as they are reached, spans may already have been delivered
 * when a DiffError for a later record is thrown.
 */
#include "maintain/diff.h"

#include <algorithm>

#include "database/verify.h"
#include "database/writer.h"
#include "query/address_text.h"

namespace jorvip::maintain {
namespace {

// One past the last IPv4 address; it does not fit 32 bits, so the sweep counts in 64.
constexpr std::uint64_t kBeyond = std::uint64_t{1} << 32;
constexpr std::size_t kKeptProblems = 64;

// Offsets that lead outside the image or into other data would give spans of
// wrong or empty texts: such a file is refused with what check finds first.
void RequireSoundStructure(const IpDatabase& db, const char* which) {
    VerifyResult result = VerifyDatabase(db.Data(), db.Size(), kKeptProblems);
    if (result.StructureProblemCount == 0) return;
    for (const VerifyProblem& p : result.Problems)
        if (p.Kind == VerifyProblemKind::Structure)
            throw DiffError(std::string(which) + ": " +
                            (p.Record ? "record " + std::to_string(*p.Record) : std::string("header")) + ": " +
                            p.Message + (result.StructureProblemCount > 1
                                             ? " (and " + std::to_string(result.StructureProblemCount - 1) +
                                                   " more problems of structure)"
                                             : ""));
    // Reached when problems of structure were counted but none of them is in the list, so only
    // their number can be told.
    throw DiffError(std::string(which) + ": " + std::to_string(result.StructureProblemCount) +
                    " problems of structure");
}

// One file's records, walked in order.
class Side {
public:
    // The structure is checked before any record is viewed, and the version record leaves the
    // count before the first Load. A file with that record alone therefore has no ranges and
    // compares as one gap.
    Side(const IpDatabase& db, const char* which) : db_(db), which_(which) {
        count_ = RecordCount(db.Data(), db.Size());
        if (count_ == 0) throw DiffError(std::string(which) + " holds no database");
        RequireSoundStructure(db, which);
        RecordView last;
        ReadRecordView(db.Data(), db.Size(), count_ - 1, last);
        if (last.Country == VersionCountry()) --count_;
        Load();
    }

    std::uint32_t Count() const { return count_; }
    bool Has() const { return index_ < count_; }
    std::uint32_t Start() const { return start_; }
    std::uint32_t End() const { return end_; }

    // Moves to the first record that ends at or after `address`.
    void SkipBefore(std::uint64_t address) {
        while (Has() && end_ < address) {
            ++index_;
            Load();
        }
    }

    DiffLocation Location() const { return {view_.Country, view_.Area}; }

private:
    // Nearly every record is compared, so its texts are read with its range.
    void Load() {
        if (!Has()) return;
        // index_ has already moved on, but end_ still belongs to the record before it. The first
        // record has no predecessor, hence the test of index_ below.
        std::uint32_t previousEnd = end_;
        ReadRecordView(db_.Data(), db_.Size(), index_, view_);
        start_ = view_.StartIp;
        end_ = view_.EndIp;
        if (start_ > end_ || (index_ > 0 && start_ <= previousEnd))
            throw DiffError(std::string(which_) + ": record " + std::to_string(index_) + " (" + Dotted(start_) + "-" +
                            Dotted(end_) +
                            ") is backwards or not above the one before it; the ranges must ascend without "
                            "overlapping");
    }

    const IpDatabase& db_;
    const char* which_;
    std::uint32_t count_ = 0;
    std::uint32_t index_ = 0;
    std::uint32_t start_ = 0, end_ = 0;
    RecordView view_;
};

}  // namespace

DiffSummary DiffDatabases(const IpDatabase& oldDb, const IpDatabase& newDb,
                          const std::function<void(const DiffSpan&)>& onSpan) {
    Side older(oldDb, "OLD"), newer(newDb, "NEW");
    DiffSummary summary;
    summary.OldRanges = older.Count();
    summary.NewRanges = newer.Count();

    std::optional<DiffSpan> pending;
    auto flush = [&] {
        if (!pending) return;
        ++summary.Spans;
        summary.Addresses += std::uint64_t{pending->End} - pending->Start + 1;
        onSpan(*pending);
        pending.reset();
    };

    // Each round takes the longest stretch from `at` on over which neither file changes its
    // answer. With old 10-20 and new 15-30 the stretches are 0-9, 10-14, 15-20, 21-30 and the
    // rest.
    for (std::uint64_t at = 0; at < kBeyond;) {
        older.SkipBefore(at);
        newer.SkipBefore(at);
        bool inOld = older.Has() && older.Start() <= at;
        bool inNew = newer.Has() && newer.Start() <= at;
        // In a gap the stretch ends just before the next record. That record starts above `at`, so
        // subtracting 1 cannot wrap.
        std::uint64_t oldEnd = inOld ? older.End() : older.Has() ? older.Start() - 1 : kBeyond - 1;
        std::uint64_t newEnd = inNew ? newer.End() : newer.Has() ? newer.Start() - 1 : kBeyond - 1;
        std::uint64_t end = std::min(oldEnd, newEnd);
        if (inOld || inNew) {
            std::optional<DiffLocation> o, n;
            if (inOld) o = older.Location();
            if (inNew) n = newer.Location();
            if (o != n) {
                auto start = static_cast<std::uint32_t>(at);
                // The sum is 64-bit because End may be 255.255.255.255. Texts compare by content,
                // so equal locations join even when they lie at different offsets.
                if (pending && pending->End + std::uint64_t{1} == at && pending->Old == o && pending->New == n) {
                    pending->End = static_cast<std::uint32_t>(end);
                } else {
                    flush();
                    pending = DiffSpan{start, static_cast<std::uint32_t>(end), o, n};
                }
            }
        }
        at = end + 1;
    }
    // The last difference has no successor to push it out.
    flush();
    return summary;
}

namespace {

// An empty location gives two NULs and a missing range one, so the two stay separate entries.
std::string Key(const std::optional<DiffLocation>& l) {
    if (!l) return std::string(1, '\0');  // no text holds a NUL
    std::string k(l->Country);
    k += '\0';
    k += '\0';
    k += l->Area;
    return k;
}

}  // namespace

// The entry copies its texts, so the tally does not depend on the images that the spans view into.
void LocationTally::Add(const DiffSpan& span) {
    std::uint64_t size = std::uint64_t{span.End} - span.Start + 1;
    auto entry = [&](const std::optional<DiffLocation>& l) -> Entry& {
        auto [it, fresh] = entries_.try_emplace(Key(l));
        if (fresh && l) it->second.Location.emplace(std::string(l->Country), std::string(l->Area));
        return it->second;
    };
    entry(span.Old).Lost += size;
    entry(span.New).Gained += size;
}

std::vector<LocationTally::Entry> LocationTally::Sorted() const {
    std::vector<std::pair<std::string, Entry>> all(entries_.begin(), entries_.end());
    // Keys are unique, so breaking ties by key gives the same order whatever the hash map's own
    // order is.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        std::uint64_t sa = a.second.Gained + a.second.Lost, sb = b.second.Gained + b.second.Lost;
        return sa != sb ? sa > sb : a.first < b.first;
    });
    std::vector<Entry> out;
    out.reserve(all.size());
    for (auto& [key, e] : all) out.push_back(std::move(e));
    return out;
}

}  // namespace jorvip::maintain
