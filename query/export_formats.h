// The whole database in the export's formats: the window's text file, the
// same lines in UTF-8, CSV and JSON; ranges or their CIDR blocks.
#pragma once

#include <string_view>

#include "database/ip_database.h"
#include "query/export.h"

namespace jorvip {

enum class ExportFormat {
    Text,   // the window's file: GBK, CR LF, the two empty lines and the count line
    Utf8,   // the same lines in UTF-8 with LF
    Csv,    // RFC 4180 in UTF-8: the header start,end,country,area, CR LF
    Json,   // one array of objects {"start","end","country","area"}
    Jsonl,  // one such object per line
};

// "text", "utf8", "csv", "json" or "jsonl".
bool ParseExportFormat(std::string_view name, ExportFormat& format);

// Every record, in index order, in `format`, handed to `write` in blocks of a
// few hundred KiB: memory stays small whatever the database holds. With
// `cidr` each record becomes the shortest list of CIDR blocks that covers
// its range (none when its start lies above its end): text and utf8 lines
// are "a.b.c.d/n", a tab, and what follows the addresses on its range line,
// with no lines behind them; CSV has the header network,country,area; JSON
// objects have "network" in place of "start" and "end". Texts that are not
// GBK become U+FFFD in the UTF-8 formats.
void WriteExport(const IpDatabase& db, ExportFormat format, bool cidr, const ByteOutput& write);

}  // namespace jorvip
