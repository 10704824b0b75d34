// Country names of ISO 3166-1 codes from Debian's iso-codes: the English
// names of its JSON table, the other languages from its gettext catalogues.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jorvip::maintain {

inline constexpr const char kIsoCodesJson[] = "/usr/share/iso-codes/json/iso_3166-1.json";
inline constexpr const char kLocaleDirectory[] = "/usr/share/locale";

struct IsoCountry {
    std::string Name;        // the official English name, the catalogues' key
    std::string CommonName;  // a shorter English name, where the table has one
    const std::string& English() const { return CommonName.empty() ? Name : CommonName; }
};

// alpha_2 -> names. Throws std::runtime_error when the file cannot be read.
std::map<std::string, IsoCountry> ReadIsoCountries(const std::string& jsonPath);

// msgid -> msgstr of a GNU .mo catalogue (either byte order). Throws
// std::runtime_error when the file cannot be read or is no catalogue.
std::map<std::string, std::string> ReadMoCatalogue(const std::string& path);

// The catalogue of ISO 3166-1 names in a language tag such as zh-CN or de.
std::string CountryCatalogue(std::string_view language, const std::string& localeDirectory = kLocaleDirectory);

// Codes that address data uses although ISO 3166-1 does not (or no longer)
// hold them, with their English and Chinese names.
struct ExtraCountry {
    const char* Code;
    const char* English;
    const char* Chinese;
};
const std::vector<ExtraCountry>& ExtraCountries();

// The name of a code in the first of `languages` that has one, for imports
// of tables that give codes only.
class CountryNames {
public:
    // Reads the table and the catalogues of `languages`. Throws
    // std::runtime_error when the table cannot be read.
    explicit CountryNames(const std::vector<std::string>& languages, const std::string& jsonPath = kIsoCodesJson,
                          const std::string& localeDirectory = kLocaleDirectory);
    // None at all, where iso-codes is missing.
    CountryNames() = default;

    // UTF-8; none for a code that no language names (or that is unknown).
    std::optional<std::string> Name(std::string_view code) const;
    // Languages of the list that iso-codes has no names in.
    const std::vector<std::string>& Missing() const { return missing_; }

private:
    std::map<std::string, std::vector<std::string>, std::less<>> names_;  // code -> name per language, "" for none
    std::vector<std::string> missing_;
};

}  // namespace jorvip::maintain
