/*
 * Finds the module's file, opens it and asks its entry function for a transport. LoadHttpModule
 * holds the one shared pointer under a mutex and calls Open only while that pointer is null. Open
 * reports failure as null with a text, which becomes the HttpModuleError.
 */
#include "update/http_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

#include "support/program_path.h"

#ifndef JORVIP_HTTP_MODULE_FILE
#error "the build names the HTTP module's file"
#endif

namespace jorvip {

const char kHttpModuleFileName[] = JORVIP_HTTP_MODULE_FILE;

std::vector<std::string> HttpModuleCandidates() { return CompanionPaths(kHttpModuleFileName); }

namespace {

HttpTransport* Open(std::string& error) {
    std::vector<std::string> places = HttpModuleCandidates();
    for (const std::string& path : places) {
        // A place without the file moves the search on, but a file that is there and cannot be
        // used ends it with its own error.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Only these full paths: nothing from the library search path.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            error = "cannot open the HTTP module " + path + ": " + (why ? why : "unknown error");
            return nullptr;
        }
        // A missing symbol and a refused interface version both end as null here.
        auto entry = reinterpret_cast<HttpModuleEntry>(::dlsym(handle, kHttpModuleEntryName));
        HttpTransport* transport = entry ? entry(kHttpModuleInterfaceVersion) : nullptr;
        if (!transport) {
            error = "the HTTP module " + path + " belongs to another version of this program";
            ::dlclose(handle);
            return nullptr;
        }
        return transport;  // the module stays loaded
    }
    error = std::string("the HTTP module ") + kHttpModuleFileName + " is missing; it was looked for as";
    for (std::size_t i = 0; i < places.size(); ++i) error += (i ? ", " : " ") + places[i];
    return nullptr;
}

}  // namespace

HttpTransport& LoadHttpModule() {
    static std::mutex mutex;
    static HttpTransport* transport = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // A failed attempt leaves the pointer null, so a later call searches again.
    if (!transport) {
        std::string error;
        transport = Open(error);
        if (!transport) throw HttpModuleError(error);
    }
    return *transport;
}

}  // namespace jorvip
