// The entry point of the HTTP module that jorvip-cli opens on demand.
#include "update/curl_transport.h"

extern "C" __attribute__((visibility("default"))) jorvip::HttpTransport* jorvip_http_transport(int version) {
    if (version != jorvip::kHttpModuleInterfaceVersion) return nullptr;
    return &jorvip::CurlHttpTransport();
}

// The name and the type that the loader expects.
static_assert(sizeof(jorvip::kHttpModuleEntryName) == sizeof("jorvip_http_transport"));
[[maybe_unused]] static constexpr jorvip::HttpModuleEntry kEntry = &jorvip_http_transport;
