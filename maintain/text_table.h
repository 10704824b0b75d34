// The location texts of an import: each distinct GBK text and each distinct
// (Country, Area) pair once, under a number. UTF-8 texts are converted once
// each; what the conversion replaced or cut is counted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace jorvip::maintain {

inline constexpr std::size_t kMaxTextBytes = 255;

struct TextStats {
    std::uint64_t CharactersReplaced = 0;  // characters GBK cannot hold, now '?'
    std::uint64_t TextsWithReplacements = 0;
    std::uint64_t TextsCut = 0;  // longer than 255 bytes, cut at a character
};

// GBK bytes of `utf8`: a character GBK cannot hold (or a broken sequence, or
// NUL) becomes '?', counted in `replaced`.
std::string ConvertToGbk(std::string_view utf8, std::uint64_t& replaced);

// Cuts `gbk` to at most `limit` bytes without splitting a two-byte
// character; true when it cut.
bool CutAtCharacter(std::string& gbk, std::size_t limit = kMaxTextBytes);

class TextTable {
public:
    TextTable();

    std::uint32_t FromUtf8(std::string_view utf8);
    std::uint32_t FromGbk(std::string_view gbk);
    static constexpr std::uint32_t kEmpty = 0;  // the empty text

    std::uint32_t Pair(std::uint32_t country, std::uint32_t area);

    const std::string& Text(std::uint32_t id) const { return texts_[id]; }
    std::uint32_t CountryOf(std::uint32_t pair) const { return pairs_[pair].first; }
    std::uint32_t AreaOf(std::uint32_t pair) const { return pairs_[pair].second; }
    std::size_t TextCount() const { return texts_.size(); }
    std::size_t PairCount() const { return pairs_.size(); }
    const TextStats& Stats() const { return stats_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>>;

    std::uint32_t Intern(std::string gbk);

    std::vector<std::string> texts_;
    Index byGbk_;
    Index byUtf8_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
    std::unordered_map<std::uint64_t, std::uint32_t> byPair_;
    TextStats stats_;
};

}  // namespace jorvip::maintain
