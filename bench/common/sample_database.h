// The database that the benchmarks read: JORVIP_BENCH_DB, or the sample
// database beside the benchmark program.
#pragma once

#include <memory>
#include <string>

#include "database/ip_database.h"

namespace jorvip::bench {

std::string SampleDatabasePath();

// Loaded once; null when the file is missing or holds no records.
std::shared_ptr<IpDatabase> SampleDatabase();

// The same, but a missing database is an error (std::runtime_error).
std::shared_ptr<IpDatabase> RequireSampleDatabase();

}  // namespace jorvip::bench
