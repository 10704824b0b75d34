// Any request target and body through the lookup service's endpoints, on a
// small database: an answer with a known status, whole JSON lines for every
// lookup, and nothing read out of bounds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/writer.h"
#include "service/endpoints.h"

namespace {

const jorvip::ReloadableDatabase& Database() {
    static const auto database = [] {
        const std::vector<std::uint8_t> image =
            jorvip::BuildDatabase({{0x01000000u, 0x010000FFu, "\xD6\xD0\xB9\xFA", "\xB1\xB1\xBE\xA9", {}},
                                   {0x01000100u, 0x010003FFu, "A", "\"\\\n", {}},
                                   {0x02000000u, 0x02FFFFFFu, "B", "", {}}},
                                  jorvip::VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, jorvip::VersionDateText(2026, 6, 25)});
        jorvip::LoadFailure failure;
        auto loaded = jorvip::LoadedDatabase::FromBytes(image.data(), image.size(), failure);
        if (!loaded) __builtin_trap();
        return std::make_unique<jorvip::ReloadableDatabase>(loaded);
    }();
    return *database;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using jorvip::service::Method;
    static const jorvip::service::Endpoints endpoints(Database(), jorvip::service::ServiceOptions{});
    if (size == 0) return 0;
    const Method method = static_cast<Method>(data[0] % 4);
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string target = rest.substr(0, newline);
    std::string body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

    jorvip::service::Reply reply = endpoints.Answer(method, target);
    if (reply.Status != 200 && reply.Status != 400 && reply.Status != 404 && reply.Status != 405) __builtin_trap();
    if (reply.FromBody) {
        // The body in pieces of a size of its own first byte's choosing.
        const std::size_t piece = 1 + (body.empty() ? 0 : static_cast<unsigned char>(body[0]) % 64);
        reply.Body = jorvip::service::AnswerWhole(*reply.FromBody, body, piece);
    }
    // Every answer but the page's files is JSON ended by a line end; every
    // lookup line is one object.
    using jorvip::service::Endpoint;
    if (reply.Status == 200 && (reply.Route == Endpoint::Page || reply.Route == Endpoint::Script ||
                                reply.Route == Endpoint::Style))
        return 0;
    if (!reply.Body.empty() && reply.Body.back() != '\n') __builtin_trap();
    if (reply.Status == 200 && !reply.Body.empty() && reply.Body[0] != '{' && reply.Body[0] != '[') __builtin_trap();
    return 0;
}
