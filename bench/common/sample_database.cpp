/*
 * Finds the benchmark database and keeps one loaded image that all callers share; the path is
 * worked out anew on each call, the image only on the first.
 */
#include "bench/common/sample_database.h"

#include <cstdlib>
#include <stdexcept>

#include "database/location.h"
#include "support/program_path.h"

namespace jorvip::bench {

std::string SampleDatabasePath() {
    // An empty variable counts as unset.
    if (const char* path = std::getenv("JORVIP_BENCH_DB"); path && *path) return path;
    return ProgramDirectory() + kDefaultDatabaseFileName;
}

std::shared_ptr<IpDatabase> SampleDatabase() {
    static const std::shared_ptr<IpDatabase> db = [] {
        auto image = std::make_shared<IpDatabase>();
        // The static keeps a null result too, so a failed load is not tried again.
        if (!LoadDatabaseFile(SampleDatabasePath(), *image) || RecordCount(*image) == 0) image.reset();
        return image;
    }();
    return db;
}

std::shared_ptr<IpDatabase> RequireSampleDatabase() {
    std::shared_ptr<IpDatabase> db = SampleDatabase();
    if (!db) throw std::runtime_error("no sample database at " + SampleDatabasePath());
    return db;
}

}  // namespace jorvip::bench
