// The kinds of option values of jorvip-cli, each declared once with its
// check: CLI11 checks a value as it parses it, and a value that fails says
// what the option needs ("--threads needs a number from 1 to 64").
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jorvip::cli {

// A check's message follows the option's name: "needs ...", "is ...".
namespace checks {

// A whole decimal number from `minimum` to `maximum`: digits only.
CLI::Validator Count(std::uint64_t minimum, std::uint64_t maximum, std::string needs);
// A number as C writes it (decimal, 0x hexadecimal, 0 octal), from
// `minimum` to `maximum`.
CLI::Validator Number(std::uint64_t minimum, std::uint64_t maximum, std::string needs);
// Seconds above 0 and at most `maximum`, a decimal fraction allowed.
CLI::Validator Seconds(double maximum, std::string needs);
// One of `names`; the message is "is A, B or C" and, with `saysValue`,
// ", not 'VALUE'".
CLI::Validator OneOf(std::vector<std::string> names, std::string is, bool saysValue = true);
// A calendar date YYYY-MM-DD that exists; with `dayNumbers` also a day
// number of the version record's count.
CLI::Validator Date(std::string needs, bool dayNumbers = false);
// An http or https address.
CLI::Validator WebAddress(std::string needs);
// Any text but an empty one.
CLI::Validator NotEmpty(std::string needs);

}  // namespace checks

// --NAME VALUE or --NAME=VALUE; the last one given counts. `valueName` is
// what the help and the messages call the value.
template <typename T>
CLI::Option* AddOption(CLI::App& app, const char* name, const char* valueName, std::optional<T>& value,
                       const char* help) {
    return app.add_option(name, value, help)
        ->type_name(valueName)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// --NAME, without a value.
CLI::Option* AddFlag(CLI::App& app, const char* name, bool& value, const char* help);

// --NAME VALUE, as often as wanted, in order.
CLI::Option* AddRepeated(CLI::App& app, const char* name, const char* valueName, std::vector<std::string>& values,
                         const char* help);

// The arguments that are no options, in order, at most `most` of them
// (kAnyNumber: no limit); one more is a usage error. "--" ends the options.
inline constexpr std::size_t kAnyNumber = static_cast<std::size_t>(-1);
void AddArguments(CLI::App& app, std::vector<std::string>& values, std::size_t most);
// What AddArguments declared on `app`: the limit (nothing when it took any
// number), and the arguments given.
std::optional<std::size_t> ArgumentsLimit(const CLI::App& app);
std::vector<std::string> ArgumentsGiven(const CLI::App& app);

// The value a parsed --date takes: a day number of the version record's count.
std::int32_t DateDayNumber(const std::string& text);

}  // namespace jorvip::cli
