// The help of jorvip-cli as CLI11 renders it through this formatter: the
// program's help lists the commands and the exit statuses; a command's help
// its usage, arguments, options (from their declarations), the global
// options it takes, and examples. Columns count East Asian characters as
// two.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace jorvip::cli {

class Command;

class HelpFormatter final : public CLI::Formatter {
public:
    // `commandOf` gives the command behind a subcommand (null for the program).
    explicit HelpFormatter(std::function<const Command*(const CLI::App*)> commandOf)
        : commandOf_(std::move(commandOf)) {}
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;

private:
    std::function<const Command*(const CLI::App*)> commandOf_;
};

// "jorvip-cli VERSION" and the database format it reads.
std::string VersionText();

}  // namespace jorvip::cli
