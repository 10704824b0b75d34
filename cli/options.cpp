/*
 * Checks option values and declares options on a subcommand. The checks are CLI11 validators that
 * run during parsing and hand back an empty text for a good value or the message for a bad one.
 * The limit on arguments goes into a map shared by the whole process and keyed by the subcommand's
 * address, so ArgumentsLimit must be asked with the same object that AddArguments was given.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstdlib>
#include <map>

#include "database/version_record.h"
#include "update/updater.h"

namespace jorvip::cli {
namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A number as strtoull reads it with base 0, but no sign and nothing behind it.
bool ReadNumber(const std::string& text, std::uint64_t& value) {
    // strtoull accepts a sign and wraps a negative number, so "-1" would come out as the largest
    // value instead of failing.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an older error would otherwise
    // refuse a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Base 0 takes "08" as octal and stops at the 8, so it is refused here; "0x10" gives 16.
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

// A check that fails with `needs`. No description: the help names the value itself.
CLI::Validator Check(std::function<bool(const std::string&)> good, std::string needs) {
    return CLI::Validator(
        [good = std::move(good), needs = std::move(needs)](std::string& text) {
            return good(text) ? std::string() : needs;
        },
        std::string());
}

}  // namespace

namespace checks {

CLI::Validator Count(std::uint64_t minimum, std::uint64_t maximum, std::string needs) {
    return Check(
        [minimum, maximum](const std::string& text) {
            // Twelve digits, leading zeros included, stay far below the 64-bit limit, so the
            // conversion cannot overflow and needs no errno check.
            if (!AllDigits(text) || text.size() > 12) return false;
            const std::uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
            return v >= minimum && v <= maximum;
        },
        std::move(needs));
}

CLI::Validator Number(std::uint64_t minimum, std::uint64_t maximum, std::string needs) {
    return Check(
        [minimum, maximum](const std::string& text) {
            std::uint64_t v = 0;
            return ReadNumber(text, v) && v >= minimum && v <= maximum;
        },
        std::move(needs));
}

CLI::Validator Seconds(double maximum, std::string needs) {
    return Check(
        [maximum](const std::string& text) {
            // Keeps out what strtod would also take: signs, exponents, hexadecimal, "inf" and
            // "nan".
            if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // For "1.2.3" end stops at the second point, and for "." it does not move, so both
            // fail.
            return *end == '\0' && seconds > 0 && seconds <= maximum;
        },
        std::move(needs));
}

CLI::Validator OneOf(std::vector<std::string> names, std::string is, bool saysValue) {
    return CLI::Validator(
        [names = std::move(names), is = std::move(is), saysValue](std::string& text) {
            for (const std::string& n : names)
                if (text == n) return std::string();
            return saysValue ? is + ", not '" + text + "'" : is;
        },
        std::string());
}

CLI::Validator Date(std::string needs, bool dayNumbers) {
    return Check(
        [dayNumbers](const std::string& text) {
            if (ParseIsoDate(text)) return true;
            std::uint64_t v = 0;
            // The bound keeps the number within the int32 that DateDayNumber casts to.
            return dayNumbers && ReadNumber(text, v) && v <= 0x7FFFFFFFu;
        },
        std::move(needs));
}

CLI::Validator WebAddress(std::string needs) {
    return Check(
        [](const std::string& text) {
            UpdateOptions probe;
            return SiteAddresses(text, probe);
        },
        std::move(needs));
}

CLI::Validator NotEmpty(std::string needs) {
    return Check([](const std::string& text) { return !text.empty(); }, std::move(needs));
}

}  // namespace checks

CLI::Option* AddFlag(CLI::App& app, const char* name, bool& value, const char* help) {
    return app.add_flag(name, value, help);
}

CLI::Option* AddRepeated(CLI::App& app, const char* name, const char* valueName, std::vector<std::string>& values,
                         const char* help) {
    // Without allow_extra_args(false) a vector option would also swallow the plain arguments that
    // follow its value.
    return app.add_option(name, values, help)->type_name(valueName)->allow_extra_args(false);
}

namespace {

// The arguments' limits by subcommand: CLI11 would fold an argument past a
// limit into an error that no longer names it.
std::map<const CLI::App*, std::size_t>& Limits() {
    static std::map<const CLI::App*, std::size_t> limits;
    return limits;
}

}  // namespace

void AddArguments(CLI::App& app, std::vector<std::string>& values, std::size_t most) {
    // Every argument is taken; one past the limit is said by the command line.
    app.add_option("ARGUMENTS", values);
    Limits()[&app] = most;
}

std::optional<std::size_t> ArgumentsLimit(const CLI::App& app) {
    const auto it = Limits().find(&app);
    if (it == Limits().end()) return 0;  // no arguments declared: none taken
    if (it->second == kAnyNumber) return std::nullopt;
    return it->second;
}

std::vector<std::string> ArgumentsGiven(const CLI::App& app) {
    const CLI::Option* arguments = app.get_option_no_throw("ARGUMENTS");
    return arguments ? arguments->results() : std::vector<std::string>{};
}

// Expects a text that passed checks::Date, since nothing here reports a failure: "abc" would give
// 0. A day number is read with base 0, as in the check, so "0x10" is 16 in both.
std::int32_t DateDayNumber(const std::string& text) {
    if (const auto date = ParseIsoDate(text))
        if (const auto day = DayNumber(*date)) return *day;
    return static_cast<std::int32_t>(std::strtoull(text.c_str(), nullptr, 0));
}

}  // namespace jorvip::cli
