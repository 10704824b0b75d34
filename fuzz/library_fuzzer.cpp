// Any bytes through libjorvip: open from memory, look up the edges of every
// range and a few texts, read the summary, reload. Nothing may crash, and
// every answer must hold together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "jorvip.h"
#include "support/gbk.h"

namespace {

void Check(const jorvip_result& r, std::uint32_t address) {
    if (r.status == JORVIP_FOUND) {
        if (r.start > address || address > r.end || r.address != address) __builtin_trap();
    } else if (r.country[0] || r.area[0] || r.country_gbk[0] || r.area_gbk[0]) {
        __builtin_trap();
    }
    if (std::strlen(r.country_gbk) >= JORVIP_GBK_SIZE || std::strlen(r.area_gbk) >= JORVIP_GBK_SIZE) __builtin_trap();
    if (jorvip::GbkToUtf8(r.country_gbk) != r.country || jorvip::GbkToUtf8(r.area_gbk) != r.area) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    jorvip_db* db = nullptr;
    if (jorvip_open_memory(data, size, &db) != JORVIP_OK) {
        if (db) __builtin_trap();
        return 0;
    }
    jorvip_info info;
    if (jorvip_get_info(db, &info) != JORVIP_OK || info.records == 0) __builtin_trap();
    jorvip_result r;
    // The edges of the ranges found, walking up from 0 (bounded).
    std::uint32_t address = 0;
    for (int step = 0; step < 512; ++step) {
        if (jorvip_lookup(db, address, &r) != JORVIP_OK) __builtin_trap();
        Check(r, address);
        const std::uint32_t next = r.status == JORVIP_FOUND ? r.end + 1 : address + 0x01000193u;
        if (next <= address) break;
        address = next;
    }
    for (const char* text : {"0.0.0.0", " 255.255.255.255 ", "1.2.3", "::1", "8.8.8.8"}) {
        if (jorvip_lookup_text(db, text, &r) != JORVIP_OK) __builtin_trap();
        if (r.status != JORVIP_INVALID) Check(r, r.address);
    }
    if (jorvip_reload_memory(db, data, size) != JORVIP_OK) __builtin_trap();
    jorvip_close(db);
    return 0;
}
