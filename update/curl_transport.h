// The HTTP transport on libcurl. The window, the tests and the benchmarks
// link it; jorvip-cli opens it as a module only when it updates.
#pragma once

#include "update/http_transport.h"

namespace jorvip {

// One for the whole process.
HttpTransport& CurlHttpTransport();

}  // namespace jorvip
