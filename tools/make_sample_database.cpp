// Builds a sample database from Debian's public data: the IPv4 ranges of
// tor-geoipdb ("low,high,CC" lines) and the country names of iso-codes with
// their zh_CN translations. Country = Chinese name (GBK), Area = English name.
//
// usage: jorvip-make-sample [--geoip FILE] [--iso-json FILE] [--mo FILE] OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/writer.h"
#include "maintain/country_names.h"
#include "support/gbk.h"

namespace {

using namespace jorvip;

// Reads in binary so that the bytes arrive unchanged. A file that cannot be opened throws, and
// main turns that into exit code 1; an empty file gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Country {
    std::string English;
    std::string Chinese;  // UTF-8
};

// alpha_2 -> names: the English name, and the Chinese one of the catalogue
// (else the English one).
std::map<std::string, Country> ReadCountries(const std::string& jsonPath, const std::string& moPath) {
    std::map<std::string, std::string> zh = maintain::ReadMoCatalogue(moPath);
    std::map<std::string, Country> out;
    for (const auto& [code, iso] : maintain::ReadIsoCountries(jsonPath)) {
        Country c;
        c.English = iso.English();
        // The catalogue is looked up by iso.Name, which need not be the text that English()
        // returns for display.
        auto it = zh.find(iso.Name);
        // An empty translation counts as a missing one, so the country keeps its English name.
        c.Chinese = it != zh.end() && !it->second.empty() ? it->second : c.English;
        out[code] = c;
    }
    // emplace leaves an existing key alone, so an extra country fills a gap but does not replace
    // an ISO entry with the same code.
    for (const maintain::ExtraCountry& e : maintain::ExtraCountries())
        out.emplace(e.Code, Country{e.English, e.Chinese});
    return out;
}

std::string Gbk(const std::string& utf8, const std::string& fallback) {
    bool ok = false;
    std::string g = Utf8ToGbk(utf8, &ok);
    // Text that does not convert, or that takes more than 255 bytes in GBK, is replaced by the
    // fallback, whose first 255 bytes are used as they are.
    if (!ok || g.size() > 255) g = fallback.substr(0, 255);
    return g;
}

int Main(int argc, char** argv) {
    std::string geoip = "/usr/share/tor/geoip";
    std::string isoJson = maintain::kIsoCodesJson;
    std::string mo = std::string(maintain::kLocaleDirectory) + "/zh_CN/LC_MESSAGES/iso_3166-1.mo";
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given as the last argument has no value and fails this test. It then starts
        // with '-', so it ends in the usage message, as does a second output name.
        if ((a == "--geoip" || a == "--iso-json" || a == "--mo") && i + 1 < argc) {
            (a == "--geoip" ? geoip : a == "--iso-json" ? isoJson : mo) = argv[++i];
        } else if (output.empty() && a[0] != '-') {
            output = a;
        } else {
            std::cerr << "usage: jorvip-make-sample [--geoip FILE] [--iso-json FILE] [--mo FILE] OUTPUT\n";
            return 2;
        }
    }
    if (output.empty()) {
        std::cerr << "usage: jorvip-make-sample [--geoip FILE] [--iso-json FILE] [--mo FILE] OUTPUT\n";
        return 2;
    }

    std::map<std::string, Country> countries = ReadCountries(isoJson, mo);
    std::istringstream data(ReadAll(geoip));
    std::vector<WriterRecord> records;
    int year = 0, month = 0, day = 0;
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string line;
    while (std::getline(data, line)) {
        // This test for a prefix must come before the general skipping of '#' lines, or the date
        // would never be read.
        if (line.rfind("# Generated:", 0) == 0) {
            // "# Generated: Thu, 25 Jun 2026 04:33:59 GMT"
            char mon[4] = {};
            // The weekday is skipped and not counted, so 3 means that day, month and year were
            // read. "Thu, 25 Jun 2026" gives day 25 and "Jun", which matches index 5 and makes
            // month 6. An unknown month name leaves 0, which is refused after the loop.
            if (std::sscanf(line.c_str(), "# Generated: %*3s, %d %3s %d", &day, mon, &year) == 3)
                for (int m = 0; m < 12; ++m)
                    if (std::strcmp(mon, months[m]) == 0) month = m + 1;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        // The bounds are read wider than 32 bits so that a value above 0xFFFFFFFF is seen and
        // refused instead of being cut.
        unsigned long long lo = 0, hi = 0;
        char cc[8] = {};
        if (std::sscanf(line.c_str(), "%llu,%llu,%7s", &lo, &hi, cc) != 3 || hi > 0xFFFFFFFFull || lo > hi)
            throw std::runtime_error("bad line in " + geoip + ": " + line);
        auto it = countries.find(cc);
        // A code without a known country stands as its own name in both languages.
        Country c = it != countries.end() ? it->second : Country{cc, cc};
        // The casts lose nothing, since hi was checked against 32 bits and lo is not above hi.
        records.push_back({static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi), Gbk(c.Chinese, c.English),
                           Gbk(c.English, cc), std::nullopt});
    }
    if (records.empty()) throw std::runtime_error(geoip + " holds no ranges");
    if (month == 0) throw std::runtime_error(geoip + " names no generation date");
    VersionRecord version;
    version.Area = VersionDateText(year, month, day, Utf8ToGbk(" IPFire Location数据"));
    // With ranges in ascending order the last one ends highest, so one comparison covers them.
    if (records.back().EndIp >= version.StartIp) throw std::runtime_error("ranges reach into the version record");
    std::vector<std::uint8_t> image = BuildDatabase(records, version);

    // The image goes to a temporary name beside the output and is renamed afterwards, so a failed
    // write leaves an existing output as it was.
    std::string temp = output + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // One test covers a failed open, a failed write and a failed flush, since each leaves the
        // stream in a failed state. The block closes the file before the rename.
        if (!out.flush()) throw std::runtime_error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), output.c_str()) != 0) throw std::runtime_error("cannot rename to " + output);
    // The version record is passed apart from the ranges, hence the added 1.
    std::cout << output << ": " << records.size() + 1 << " records, " << image.size() << " bytes, dated " << year
              << '-' << month << '-' << day << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "jorvip-make-sample: " << e.what() << '\n';
        return 1;
    }
}
