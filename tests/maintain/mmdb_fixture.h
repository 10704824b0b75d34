// MaxMind DB files written at test time from readable JSON tables by
// write_mmdb.pl (Debian's libmaxmind-db-writer-perl).
#pragma once

#include <filesystem>
#include <string>

namespace jorvip::test {

// Writes `table` (the JSON that write_mmdb.pl reads) to `path`.
void WriteMmdb(const std::filesystem::path& path, const std::string& table);

}  // namespace jorvip::test
