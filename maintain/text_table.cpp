/*
 * Turns location texts into GBK and gives equal results the same number. FromUtf8 converts, cuts
 * and interns a text it has not met before, FromGbk cuts and interns directly, and Pair numbers
 * two such ids together. Ids are indexes into vectors that only grow, so they stay valid, but a
 * reference from Text may dangle once a new text is added.
 */
#include "maintain/text_table.h"

#include "support/gbk.h"

namespace jorvip::maintain {
namespace {

// Length of the UTF-8 sequence that begins `rest`, as far as it holds one.
std::size_t SequenceLength(std::string_view rest) {
    // Starts at 1 so that even a stray continuation byte moves the caller's loop on.
    std::size_t n = 1;
    while (n < rest.size() && n < 4 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

std::string ConvertToGbk(std::string_view utf8, std::uint64_t& replaced) {
    bool ok = false;
    // A text with a NUL goes straight to the loop below, which turns the NUL into '?'.
    std::string whole = utf8.find('\0') == std::string_view::npos ? Utf8ToGbk(utf8, &ok) : std::string();
    if (ok) return whole;
    // Character by character, so that only what GBK cannot hold is lost.
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += lead == 0 ? '?' : static_cast<char>(lead);
            replaced += lead == 0;
            ++i;
            continue;
        }
        std::size_t n = SequenceLength(utf8.substr(i));
        std::string g = Utf8ToGbk(utf8.substr(i, n), &ok);
        if (ok) {
            out += g;
        } else {
            out += '?';
            ++replaced;
        }
        i += n;
    }
    return out;
}

bool CutAtCharacter(std::string& gbk, std::size_t limit) {
    if (gbk.size() <= limit) return false;
    std::size_t i = 0;
    while (i < gbk.size()) {
        auto b = static_cast<unsigned char>(gbk[i]);
        // A lead byte takes the next byte with it; one at the very end counts alone. With a limit
        // of 255, 128 two-byte characters are cut to 254 bytes, as the last one would end at 256.
        std::size_t n = b >= 0x81 && b <= 0xFE && i + 1 < gbk.size() ? 2 : 1;
        if (i + n > limit) break;
        i += n;
    }
    gbk.resize(i);
    return true;
}

// The empty text must come first, to get the number 0 that kEmpty promises.
TextTable::TextTable() { Intern({}); }

std::uint32_t TextTable::Intern(std::string gbk) {
    auto it = byGbk_.find(gbk);
    if (it != byGbk_.end()) return it->second;
    auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(gbk);
    byGbk_.emplace(std::move(gbk), id);
    return id;
}

std::uint32_t TextTable::FromUtf8(std::string_view utf8) {
    if (utf8.empty()) return kEmpty;
    auto it = byUtf8_.find(utf8);
    if (it != byUtf8_.end()) return it->second;
    std::uint64_t replaced = 0;
    std::string gbk = ConvertToGbk(utf8, replaced);
    // Counted once per distinct UTF-8 text, since a repeated one has already returned from
    // byUtf8_.
    if (replaced) {
        stats_.CharactersReplaced += replaced;
        ++stats_.TextsWithReplacements;
    }
    if (CutAtCharacter(gbk)) ++stats_.TextsCut;
    std::uint32_t id = Intern(std::move(gbk));
    // Several UTF-8 texts may lead to one id, when replacing or cutting makes their GBK bytes
    // equal.
    byUtf8_.emplace(std::string(utf8), id);
    return id;
}

std::uint32_t TextTable::FromGbk(std::string_view gbk) {
    if (gbk.empty()) return kEmpty;
    std::string text(gbk);
    if (text.find('\0') != std::string::npos) {
        for (char& c : text)
            if (c == '\0') {
                c = '?';
                ++stats_.CharactersReplaced;
            }
        ++stats_.TextsWithReplacements;
    }
    if (CutAtCharacter(text)) ++stats_.TextsCut;
    return Intern(std::move(text));
}

std::uint32_t TextTable::Pair(std::uint32_t country, std::uint32_t area) {
    // The country fills the high 32 bits, so (3, 5) and (5, 3) get different keys.
    std::uint64_t key = std::uint64_t{country} << 32 | area;
    auto it = byPair_.find(key);
    if (it != byPair_.end()) return it->second;
    auto id = static_cast<std::uint32_t>(pairs_.size());
    pairs_.emplace_back(country, area);
    byPair_.emplace(key, id);
    return id;
}

}  // namespace jorvip::maintain
