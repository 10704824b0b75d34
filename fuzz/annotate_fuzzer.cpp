// Any bytes as a log through annotate: its line reader cut into reads of
// every size, with a line limit small enough to meet long lines, the gzip
// reading, the address finder, fields and JSON. Each line written must be
// the line read, then its columns.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <memory>
#include <string>

#include "cli/input_stream.h"
#include "database/lookup_table.h"
#include "database/writer.h"
#include "query/log_annotator.h"

namespace {

using namespace jorvip;

std::shared_ptr<const IpDatabase> Database() {
    static const std::shared_ptr<const IpDatabase> db = [] {
        const std::vector<std::uint8_t> bytes = BuildDatabase(
            {{0x01000000u, 0x01FFFFFFu, "A", "a", {}}, {0x08080800u, 0x080808FFu, "B", "", {}},
             {0x0A000000u, 0x0AFFFFFFu, "C\"\\", "c\x01", {}}},
            VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, "x"});
        return std::make_shared<const IpDatabase>(bytes.data(), bytes.size());
    }();
    return db;
}

// A file descriptor holding `bytes`, read from its start.
int MemoryFile(const std::uint8_t* bytes, std::size_t size) {
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) __builtin_trap();
    if (size && ::write(fd, bytes, size) != static_cast<ssize_t>(size)) __builtin_trap();
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::size_t readSize = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    AnnotateOptions options;
    options.Json = mode & 1;
    options.Count = (mode & 2) && !options.Json;
    options.Range = mode & 4;
    if (mode & 8) {
        options.Field = 1 + (mode >> 4) % 4;
        if (mode & 0x40) options.Delimiter = ",";
    }
    const int in = MemoryFile(data, size);
    {
        static const LookupTable table(Database());
        static const RecordSearch search(table);
        cli::InputStream input;
        if (!input.Open("/dev/fd/" + std::to_string(in))) __builtin_trap();
        // A small line limit, so that long lines come often.
        LogAnnotator annotator(search, options, readSize, 16);
        std::string written;
        bool read = true;
        for (;;) {
            const std::span<char> space = annotator.Space();
            const std::ptrdiff_t got = input.Read(space.data(), std::min(space.size(), readSize));
            if (got <= 0) {
                read = got == 0;
                annotator.End();
                break;
            }
            annotator.Commit(static_cast<std::size_t>(got));
        }
        annotator.Finish();
        written = annotator.Output();
        // Plain text, written as columns: every line comes back whole.
        const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
        if (!gzip && read && !options.Json && !options.Count) {
            std::string line;
            std::size_t at = 0;
            const std::string text(reinterpret_cast<const char*>(data), size);
            std::size_t from = 0;
            while (from < text.size()) {
                std::size_t nl = text.find('\n', from);
                const bool ended = nl != std::string::npos;
                if (!ended) nl = text.size();
                line = text.substr(from, nl - from);
                const bool crlf = ended && !line.empty() && line.back() == '\r';
                if (crlf) line.pop_back();
                // The line, then as many tabs as columns, each with a text free of tabs.
                const std::size_t end = written.find(crlf ? "\r\n" : "\n", at);
                if (end == std::string::npos || written.compare(at, line.size(), line) != 0) __builtin_trap();
                const std::string columns = written.substr(at + line.size(), end - at - line.size());
                std::size_t tabs = 0;
                for (char c : columns) tabs += c == '\t';
                if (tabs != (options.Range ? 4u : 2u) || (!columns.empty() && columns[0] != '\t')) __builtin_trap();
                at = end + (crlf ? 2 : 1);
                from = nl + 1;
            }
            if (at != written.size()) __builtin_trap();
        }
    }
    ::close(in);
    return 0;
}
