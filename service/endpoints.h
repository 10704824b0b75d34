// What the lookup service answers, apart from HTTP itself: the endpoints,
// their parameters and their JSON. Answers come from the current database of
// a reloadable handle, each request wholly from one database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/reloadable_database.h"
#include "service/service_options.h"

namespace jorvip::service {

enum class Method { Get, Head, Post, Other };

inline constexpr char kJsonType[] = "application/json";
inline constexpr char kJsonLinesType[] = "application/x-ndjson";

// The pieces of a long answer, produced as they are sent.
class ReplyStream {
public:
    virtual ~ReplyStream() = default;
    // Appends the next piece (about kPieceBytes); false when it was the last.
    virtual bool Next(std::string& out) = 0;
    static constexpr std::size_t kPieceBytes = 64 * 1024;
};

struct Reply {
    unsigned Status = 200;
    const char* ContentType = kJsonType;
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // Set: the body is this stream's pieces instead of Body.
    std::unique_ptr<ReplyStream> Stream;
};

// {"error":"..."} with `status`.
Reply ErrorReply(unsigned status, std::string_view message);

class Endpoints {
public:
    Endpoints(const ReloadableDatabase& database, const ServiceOptions& options);

    // The answer to a whole request. For HEAD the body is made all the same;
    // the server leaves it out.
    Reply Answer(Method method, std::string_view target, std::string body) const;

    // From the head alone: the error answer of a request that no endpoint
    // takes (404, 405, 400), so that its body need not be read.
    std::optional<Reply> Refuse(Method method, std::string_view target) const;

    // Whether answering may wait on the name servers (host names resolved).
    bool MayBlock(std::string_view target) const;

private:
    Reply Lookup(std::string_view query) const;
    Reply LookupMany(const std::vector<std::string>& queries) const;
    Reply LookupLines(std::string body) const;
    Reply Info() const;
    Reply Search(const std::string& text, std::uint32_t offset, std::uint32_t limit) const;
    Reply Range(const std::string& from, const std::string& to, std::uint32_t offset, std::uint32_t limit) const;

    const ReloadableDatabase& database_;
    bool resolve_;
    ServiceLimits limits_;
};

}  // namespace jorvip::service
