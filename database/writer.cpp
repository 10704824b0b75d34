#include "database/writer.h"

#include <cstring>
#include <map>
#include <unordered_map>

#include "database/ip_database.h"
#include "support/sockets.h"

namespace jorvip {

namespace {

constexpr std::uint32_t kMaxOffset = 0xFFFFFFu;  // what three bytes can address

std::string RangeText(std::uint32_t start, std::uint32_t end) {
    char a[16], b[16];
    return std::string(a, FormatDottedHost(start, a)) + "-" + std::string(b, FormatDottedHost(end, b));
}

class Builder {
public:
    std::vector<std::uint8_t> Build(const std::vector<WriterRecord>& records) {
        Validate(records);
        out_.assign(8, 0);
        std::vector<std::uint32_t> offsets;
        offsets.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            current_ = i;
            offsets.push_back(WriteRecord(records[i]));
        }
        std::uint64_t first = out_.size();
        std::uint64_t last = first + 7 * (records.size() - 1);
        if (last + 7 > 0xFFFFFFFFull) throw DatabaseWriteError("the database would exceed 4 GiB");
        out_.reserve(out_.size() + 7 * records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            Put32(records[i].StartIp);
            Put24(offsets[i]);
        }
        Poke32(0, static_cast<std::uint32_t>(first));
        Poke32(4, static_cast<std::uint32_t>(last));
        return std::move(out_);
    }

private:
    static void Validate(const std::vector<WriterRecord>& records) {
        if (records.empty()) throw DatabaseWriteError("a database needs at least one record");
        for (std::size_t i = 0; i < records.size(); ++i) {
            const WriterRecord& r = records[i];
            std::string where = "record " + std::to_string(i) + " (" + RangeText(r.StartIp, r.EndIp) + ")";
            if (r.StartIp > r.EndIp) throw DatabaseWriteError(where + ": start address above end address");
            if (i > 0 && r.StartIp <= records[i - 1].EndIp) {
                if (r.StartIp < records[i - 1].StartIp)
                    throw DatabaseWriteError(where + ": ranges are not in ascending order");
                throw DatabaseWriteError(where + ": overlaps the range before it");
            }
            for (const std::string* t : {&r.Country, &r.Area}) {
                if (t->size() > 255) throw DatabaseWriteError(where + ": a text is longer than 255 bytes");
                if (t->find('\0') != std::string::npos) throw DatabaseWriteError(where + ": a text contains a NUL byte");
            }
        }
    }

    std::uint32_t Here() const {
        if (out_.size() > kMaxOffset)
            throw DatabaseWriteError("record " + std::to_string(current_) +
                                     ": the records and texts reach past 16 MiB, beyond 3-byte offsets");
        return static_cast<std::uint32_t>(out_.size());
    }

    void Put8(std::uint8_t b) { out_.push_back(b); }
    void Put24(std::uint32_t v) {
        for (int i = 0; i < 3; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Put32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Poke32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void PutText(const std::string& t) {
        out_.insert(out_.end(), t.begin(), t.end());
        out_.push_back(0);
    }
    void Redirect(std::uint8_t mode, std::uint32_t target) {
        Put8(mode);
        Put24(target);
    }

    // A text written on its own, for a redirect to point at.
    std::uint32_t StandaloneText(const std::string& t, bool share) {
        if (share) {
            auto it = texts_.find(t);
            if (it != texts_.end()) return it->second;
        }
        std::uint32_t at = Here();
        PutText(t);
        if (share) texts_.emplace(t, at);
        return at;
    }

    // A text that a plain reader would take for a mode byte must be redirected.
    static bool NeedsRedirect(const std::string& t, bool isCountry) {
        if (t.empty()) return false;
        auto first = static_cast<std::uint8_t>(t[0]);
        return first == 0x02 || (isCountry && first == 0x01);
    }

    struct BlockPlan {
        bool CountryRedirect = false;
        std::uint32_t CountryTarget = 0;
        bool AreaRedirect = false;
        std::uint32_t AreaTarget = 0;
    };

    // Decides the block's form and writes the standalone texts it redirects
    // to; they must lie before the block, since the record follows at once.
    BlockPlan PlanBlock(const WriterRecord& r, const LocationForm& form, bool share) {
        auto wants = [&](const std::string& t, bool forced, bool isCountry) {
            if (forced || NeedsRedirect(t, isCountry)) return true;
            // A redirect costs 4 bytes; share only what is longer.
            return share && t.size() + 1 > 4 && texts_.count(t) > 0;
        };
        BlockPlan plan;
        plan.CountryRedirect = wants(r.Country, form.CountryRedirect, true);
        plan.AreaRedirect = wants(r.Area, form.AreaRedirect, false);
        if (plan.CountryRedirect) plan.CountryTarget = StandaloneText(r.Country, share);
        if (plan.AreaRedirect) plan.AreaTarget = StandaloneText(r.Area, share);
        return plan;
    }

    // Writes the location block, Country then Area, at the current position.
    std::uint32_t WriteBlock(const WriterRecord& r, const BlockPlan& plan, bool share) {
        std::uint32_t block = Here();
        if (plan.CountryRedirect) {
            Redirect(kTextRedirect, plan.CountryTarget);
        } else {
            std::uint32_t at = Here();
            PutText(r.Country);
            if (share) texts_.emplace(r.Country, at);
        }
        if (plan.AreaRedirect) {
            Redirect(kTextRedirect, plan.AreaTarget);
        } else {
            std::uint32_t at = Here();
            PutText(r.Area);
            if (share) texts_.emplace(r.Area, at);
        }
        return block;
    }

    // Returns the record's offset.
    std::uint32_t WriteRecord(const WriterRecord& r) {
        bool share = !r.Form.has_value();
        LocationForm form = r.Form.value_or(LocationForm{});
        if (share) {
            auto it = blocks_.find({r.Country, r.Area});
            if (it != blocks_.end()) {
                std::uint32_t at = Here();
                Put32(r.EndIp);
                Redirect(kLocationRedirect, it->second);
                return at;
            }
        }
        BlockPlan plan = PlanBlock(r, form, share);
        if (form.LocationRedirect) {
            std::uint32_t block = WriteBlock(r, plan, false);
            std::uint32_t at = Here();
            Put32(r.EndIp);
            Redirect(kLocationRedirect, block);
            return at;
        }
        std::uint32_t at = Here();
        Put32(r.EndIp);
        std::uint32_t block = WriteBlock(r, plan, share);
        if (share) blocks_.emplace(std::make_pair(r.Country, r.Area), block);
        return at;
    }

    std::vector<std::uint8_t> out_;
    std::size_t current_ = 0;
    std::unordered_map<std::string, std::uint32_t> texts_;
    std::map<std::pair<std::string, std::string>, std::uint32_t> blocks_;
};

}  // namespace

std::vector<std::uint8_t> BuildDatabase(const std::vector<WriterRecord>& records,
                                        const std::optional<VersionRecord>& version) {
    if (!version) return Builder().Build(records);
    std::vector<WriterRecord> all = records;
    all.push_back({version->StartIp, version->EndIp, VersionCountry(), version->Area, std::nullopt});
    return Builder().Build(all);
}

}  // namespace jorvip
