// Opens the HTTP module (the libcurl transport as a shared module of ours) on
// first use, so that a program pays for libcurl only when it updates.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "update/http_transport.h"

namespace jorvip {

class HttpModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name of the module.
extern const char kHttpModuleFileName[];

// Where the module is looked for, in order: beside the program, then in the
// installed library directory (relative to the program, then absolute).
std::vector<std::string> HttpModuleCandidates();

// The module's transport; opened once and kept for the life of the process.
// Throws HttpModuleError, naming the places it looked, when no usable module
// is found.
HttpTransport& LoadHttpModule();

}  // namespace jorvip
