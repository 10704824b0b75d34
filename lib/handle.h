// What the library's opaque handles are, for the library and its tests.
#pragma once

#include <memory>

#include "database/reloadable_database.h"
#include "jorvip.h"
#include "query/query_reader.h"

struct jorvip_db {
    explicit jorvip_db(std::shared_ptr<const jorvip::LoadedDatabase> first) : handle(std::move(first)) {}
    jorvip::ReloadableDatabase handle;
};

// Holds its database by reference count, so that it outlives reloads and
// its handle; the search is made once rather than per lookup.
struct jorvip_snapshot {
    explicit jorvip_snapshot(std::shared_ptr<const jorvip::LoadedDatabase> held)
        : database(std::move(held)), search(database->Table()) {}
    std::shared_ptr<const jorvip::LoadedDatabase> database;
    jorvip::RecordSearch search;
};
