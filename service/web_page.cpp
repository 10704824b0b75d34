#include "service/web_page.h"

namespace jorvip::service {

const WebFile* FindWebFile(std::string_view path) {
    for (std::size_t i = 0; i < kWebFileCount; ++i)
        if (kWebFiles[i].Path == path) return &kWebFiles[i];
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> WebFileHeaders(const WebFile& file) {
    return {
        // The page writes texts into the document as text alone: no HTML
        // from a string is accepted (Trusted Types with no policy).
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'; require-trusted-types-for 'script'; trusted-types 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        // A new program may bring a new page: asked again each time, and
        // answered 304 while the tag still holds.
        {"Cache-Control", "no-cache"},
        {"ETag", file.ETag},
    };
}

}  // namespace jorvip::service
