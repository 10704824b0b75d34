// Any bytes as a MaxMind DB file through the import: the metadata check,
// libmaxminddb's opening and tree walk, the bounded record reader, the
// texts of both rules and the database written from them. Every input must
// end in a result or an ImportError, within the per-record limit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "maintain/import.h"

namespace {

using namespace jorvip::maintain;

// One file in memory, rewritten for each input, opened by its /proc path.
const std::string& InputPath() {
    static const std::string path = [] {
        int fd = ::memfd_create("mmdb-input", 0);
        if (fd < 0) __builtin_trap();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void Write(const std::uint8_t* data, std::size_t size) {
    int fd = std::stoi(InputPath().substr(std::string("/proc/self/fd/").size()));
    if (::ftruncate(fd, 0) != 0) __builtin_trap();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) __builtin_trap();
        done += static_cast<std::size_t>(n);
    }
}

void Import(const ImportOptions& options) {
    try {
        Importer importer(options);
        importer.AddSource(InputPath(), SourceKind::Mmdb);
        ImportResult result = importer.Finish();
        if (result.Image.empty() || result.RangesWritten == 0) __builtin_trap();
    } catch (const ImportError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Write(data, size);
    ImportOptions names;
    names.RecordValueLimit = 4096;  // keeps each input quick; the limit is what is tested
    names.AreaField = {"location", "time_zone"};
    Import(names);
    ImportOptions paths = names;
    paths.CountryFrom = {{{"country_code"}, false}, {{"subdivisions", "0", "names"}, false}, {{"city"}, false}};
    paths.AreaField = {"fan", "1", "0"};
    paths.Level = NameLevel::Country;
    Import(paths);
    return 0;
}
