#include "tests/maintain/mmdb_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/common/fakes.h"

namespace jorvip::test {
namespace {

std::uint64_t Fnv1a(std::string_view bytes, std::uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

}  // namespace

// Starting Perl with the writer takes most of a second, so each table is
// written once per build tree and kept under the name of its content (and
// of the script's).
void WriteMmdb(const std::filesystem::path& path, const std::string& table) {
    namespace fs = std::filesystem;
    const fs::path cacheDir = JORVIP_MMDB_CACHE;
    fs::create_directories(cacheDir);
    char key[32];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(table, Fnv1a(ReadFile(JORVIP_WRITE_MMDB)))));
    const fs::path cached = cacheDir / (std::string(key) + ".mmdb");
    if (!fs::exists(cached)) {
        const std::string stem = (cacheDir / key).string() + "." + std::to_string(::getpid());
        WriteFile(stem + ".json", table);
        std::string command = "/usr/bin/perl '" JORVIP_WRITE_MMDB "' '" + stem + ".json' '" + stem + ".mmdb'";
        int status = std::system(command.c_str());
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("write_mmdb.pl failed for " + path.string());
        fs::remove(stem + ".json");
        fs::rename(stem + ".mmdb", cached);  // whole files only, whoever wins
    }
    fs::copy_file(cached, path, fs::copy_options::overwrite_existing);
}

}  // namespace jorvip::test
