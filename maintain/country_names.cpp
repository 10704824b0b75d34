/*
 * Builds a lookup from country code to names in a chosen list of languages. The constructor reads
 * the JSON table for codes and English names, finds and loads one gettext catalogue per other
 * language, and translates each country through its English name as the key. Codes from the
 * built-in extra list are added last. Name then only searches the finished map, taking the
 * earliest language that has a name.
 */
#include "maintain/country_names.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace jorvip::maintain {
namespace {

std::string ReadAll(const std::string& path) {
    // Binary mode keeps the bytes as they are, which the offsets inside a .mo catalogue depend on.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Normalized(std::string_view language) {
    std::string tag(language);
    for (char& c : tag)
        if (c == '-') c = '_';
    return tag;
}

bool IsEnglish(std::string_view language) {
    // Takes "en", "en-GB" and "en_US" but not "eng"; the case of the letters matters.
    return language == "en" || language.substr(0, 3) == "en-" || language.substr(0, 3) == "en_";
}

bool IsSimplifiedChinese(std::string_view language) {
    std::string tag = Normalized(language);
    return tag == "zh_CN" || tag == "zh" || tag == "zh_Hans";
}

}  // namespace

std::map<std::string, IsoCountry> ReadIsoCountries(const std::string& jsonPath) {
    // The table holds one key per line, which is all this reading relies on.
    std::istringstream json(ReadAll(jsonPath));
    std::regex field(R"re(^\s*"(\w+)":\s*"(.*)",?\s*$)re");
    std::map<std::string, IsoCountry> out;
    std::string code;
    IsoCountry country;
    // Stores the entry gathered so far and starts an empty one. An entry without alpha_2 is
    // dropped, and a repeated code replaces the earlier one.
    auto flush = [&] {
        if (!code.empty()) out[code] = country;
        code.clear();
        country = {};
    };
    std::string line;
    while (std::getline(json, line)) {
        // An opening brace ends the entry before it. The outer braces do no harm, since no code
        // has been gathered by then.
        if (line.find('{') != std::string::npos) flush();
        std::smatch m;
        if (!std::regex_match(line, m, field)) continue;
        if (m[1] == "alpha_2") code = m[2];
        if (m[1] == "name") country.Name = m[2];
        if (m[1] == "common_name") country.CommonName = m[2];
    }
    // No brace opens behind the last entry, so it has to be stored here.
    flush();
    if (out.empty()) throw std::runtime_error(jsonPath + " holds no country codes");
    return out;
}

std::map<std::string, std::string> ReadMoCatalogue(const std::string& path) {
    std::string mo = ReadAll(path);
    auto u32 = [&](std::size_t at, bool swap) -> std::uint32_t {
        // Comparing by subtraction avoids the overflow that at + 4 could have near the top of the
        // range.
        if (at > mo.size() || mo.size() - at < 4) throw std::runtime_error(path + ": truncated catalogue");
        std::uint32_t v;
        // Copied rather than read through a pointer, as the position need not be aligned for a
        // 32-bit integer.
        std::memcpy(&v, mo.data() + at, 4);
        return swap ? __builtin_bswap32(v) : v;
    };
    std::uint32_t magic = u32(0, false);
    // The magic number is read unswapped; if it appears with its bytes reversed, every later
    // number is swapped.
    bool swap = magic == 0xde120495u;
    if (!swap && magic != 0x950412deu) throw std::runtime_error(path + ": not a .mo catalogue");
    std::uint32_t n = u32(8, swap), originals = u32(12, swap), translations = u32(16, swap);
    auto str = [&](std::uint32_t table, std::uint32_t i) {
        // Each table entry is 8 bytes, a length and then an offset. With a table at 28, entry 2
        // has its length at 44 and its offset at 48. The sums use 64 bits so that large values
        // from the file cannot wrap round and pass the bounds checks.
        std::uint64_t at = table + std::uint64_t{8} * i;
        std::uint32_t len = u32(at, swap), off = u32(at + 4, swap);
        if (std::uint64_t{off} + len > mo.size()) throw std::runtime_error(path + ": bad string offset");
        return mo.substr(off, len);
    };
    std::map<std::string, std::string> out;
    for (std::uint32_t i = 0; i < n; ++i) out[str(originals, i)] = str(translations, i);
    return out;
}

std::string CountryCatalogue(std::string_view language, const std::string& localeDirectory) {
    std::string tag = Normalized(language);
    // The full tag is tried before the bare language: zh-CN looks in zh_CN and then in zh. A tag
    // without a region gives the same directory twice.
    for (const std::string& dir : {tag, tag.substr(0, tag.find('_'))}) {
        std::string path = localeDirectory + "/" + dir + "/LC_MESSAGES/iso_3166-1.mo";
        std::error_code ec;
        if (!dir.empty() && std::filesystem::is_regular_file(path, ec)) return path;
    }
    return {};
}

const std::vector<ExtraCountry>& ExtraCountries() {
    static const std::vector<ExtraCountry> extras = {
        {"??", "Unknown", "未知"},
        {"AP", "Asia/Pacific Region", "亚太地区"},
        {"EU", "European Union", "欧盟"},
        {"UK", "United Kingdom", "英国"},
        {"AN", "Netherlands Antilles", "荷属安的列斯"},
        {"CS", "Serbia and Montenegro", "塞尔维亚和黑山"},
    };
    return extras;
}

CountryNames::CountryNames(const std::vector<std::string>& languages, const std::string& jsonPath,
                           const std::string& localeDirectory) {
    std::map<std::string, IsoCountry> table = ReadIsoCountries(jsonPath);
    // Indexed like `languages`; the slots of English and of languages without a catalogue stay
    // empty.
    std::vector<std::map<std::string, std::string>> catalogues(languages.size());
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (IsEnglish(languages[i])) continue;
        // A language without a catalogue is only noted in missing_, but a catalogue that exists
        // and cannot be read makes the constructor throw.
        std::string path = CountryCatalogue(languages[i], localeDirectory);
        if (path.empty())
            missing_.push_back(languages[i]);
        else
            catalogues[i] = ReadMoCatalogue(path);
    }
    for (const auto& [code, country] : table) {
        // Every code gets exactly one entry per language, in the order of the list, with ""
        // holding the place of a missing name.
        std::vector<std::string>& names = names_[code];
        for (std::size_t i = 0; i < languages.size(); ++i) {
            if (IsEnglish(languages[i])) {
                names.push_back(country.English());
                continue;
            }
            // The catalogues are keyed by Name, so the shorter CommonName must not be used here
            // even though English prefers it.
            auto it = catalogues[i].find(country.Name);
            names.push_back(it != catalogues[i].end() ? it->second : std::string());
        }
    }
    for (const ExtraCountry& e : ExtraCountries()) {
        // A name from the ISO table wins over the built-in one.
        if (names_.count(e.Code)) continue;
        std::vector<std::string>& names = names_[e.Code];
        // Other languages get "" here: for a code from this list, {"de"} alone yields no name,
        // while {"de", "en"} yields the English one.
        for (const std::string& language : languages)
            names.push_back(IsEnglish(language) ? e.English : IsSimplifiedChinese(language) ? e.Chinese : "");
    }
}

std::optional<std::string> CountryNames::Name(std::string_view code) const {
    auto it = names_.find(code);
    if (it == names_.end()) return std::nullopt;
    // An empty name means that this language has none, so the next one is tried.
    for (const std::string& name : it->second)
        if (!name.empty()) return name;
    return std::nullopt;
}

}  // namespace jorvip::maintain
