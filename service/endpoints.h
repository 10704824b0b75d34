// What the lookup service answers, apart from HTTP itself: the endpoints,
// their parameters and their JSON. Answers come from the current database of
// a reloadable handle, each request wholly from one database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/reloadable_database.h"
#include "service/service_options.h"
#include "service/url_query.h"

namespace jorvip::service {

enum class Method { Get, Head, Post, Other };

// What a request is for, as /metrics counts it: the page and its files,
// each endpoint, or anything else (Other, also for a request that could not
// be read).
enum class Endpoint : std::uint8_t {
    Page, Script, Style, Health, Metrics, Info, LookupOne, Lookup, Annotate, Search, Range, Other
};
// "/", "/page.js", "/page.css", "/healthz", "/metrics", "/v1/info",
// "/v1/lookup/{query}", "/v1/lookup", "/v1/annotate", "/v1/search",
// "/v1/range", "other".
const char* EndpointLabel(Endpoint endpoint);

inline constexpr char kJsonType[] = "application/json";
inline constexpr char kJsonLinesType[] = "application/x-ndjson";
inline constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

class Metrics;

// An answer made from its request's body while the body arrives (POST
// /v1/lookup, /v1/annotate): the body's bytes go into Space() and Commit(), End() follows
// the last of them, and the answer's bytes gather in Output(), which the
// server takes as it sends them. Memory stays bounded however long the body.
class BodyAnswer {
public:
    virtual ~BodyAnswer() = default;
    virtual std::span<char> Space() = 0;
    virtual void Commit(std::size_t bytes) = 0;
    virtual void End() = 0;
    virtual std::string& Output() = 0;
};

// The whole answer to a body held whole, fed in pieces of at most `piece` bytes.
std::string AnswerWhole(BodyAnswer& answer, std::string_view body, std::size_t piece = 64 * 1024);

struct Reply {
    Endpoint Route = Endpoint::Other;
    unsigned Status = 200;
    const char* ContentType = kJsonType;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // Set: the body of the answer is made from the request's body instead.
    std::unique_ptr<BodyAnswer> FromBody;
};

// {"error":"..."} with `status`.
Reply ErrorReply(unsigned status, std::string_view message);

class Endpoints {
public:
    // /metrics is answered when `metrics` is given.
    Endpoints(const ReloadableDatabase& database, const ServiceOptions& options, const Metrics* metrics = nullptr);

    // The answer to a request, from its head. When the request has a body,
    // a reply with FromBody reads it; any other leaves it unread when it is
    // an error (no endpoint takes the body), else has it read and dropped.
    // For HEAD the body is made all the same; the server leaves it out.
    Reply Answer(Method method, std::string_view target) const;

    // Whether answering may wait on the name servers (host names resolved).
    bool MayBlock(std::string_view target) const;

    // What a request for `target` is for, as Answer() sets Reply::Route;
    // for a request that is refused before it is answered.
    static Endpoint EndpointOf(std::string_view target);

private:
    Reply Answer(Endpoint route, Method method, Target& parsed) const;
    Reply Lookup(std::string_view query) const;
    Reply LookupMany(const std::vector<std::string>& queries) const;
    Reply LookupLines() const;
    Reply Annotate(bool count) const;
    Reply MetricsText() const;
    Reply Info() const;
    Reply Search(const std::string& text, std::uint32_t offset, std::uint32_t limit) const;
    Reply Range(const std::string& from, const std::string& to, std::uint32_t offset, std::uint32_t limit) const;

    const ReloadableDatabase& database_;
    const Metrics* metrics_;
    bool resolve_;
    ServiceLimits limits_;
};

}  // namespace jorvip::service
