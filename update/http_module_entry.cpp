// The entry point of the HTTP module that jorvip-cli opens on demand.
#include "update/curl_transport.h"

extern "C" __attribute__((visibility("default"))) jorvip::HttpTransport* jorvip_http_transport(int version) {
    if (version != jorvip::kHttpModuleInterfaceVersion) return nullptr;
    return &jorvip::CurlHttpTransport();
}

// The type that the loader expects (its name is kHttpModuleEntryName).
[[maybe_unused]] static constexpr jorvip::HttpModuleEntry kEntry = &jorvip_http_transport;
