// The service's web page (GET /): its files, built into the program from
// service/web/ (no file is read at run time), and the headers they go out
// with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jorvip::service {

struct WebFile {
    std::string_view Path;    // "/" for index.html, else "/NAME"
    const char* ContentType;
    std::string_view Body;
    const char* ETag;         // quoted, from the file's SHA-256
};

extern const WebFile kWebFiles[];
extern const std::size_t kWebFileCount;

// The file served at `path`, or null.
const WebFile* FindWebFile(std::string_view path);

// The headers of every file of the page: its entity tag, revalidated on
// each use, and a content security policy that lets the page load its own
// script and style and ask its own origin, and nothing else.
std::vector<std::pair<std::string, std::string>> WebFileHeaders(const WebFile& file);

}  // namespace jorvip::service
