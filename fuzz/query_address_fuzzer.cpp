// Any text through the dotted path of the query parser and the strict
// reading (no name look-ups).
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/address_view.h"
#include "query/parse_address.h"
#include "database/writer.h"
#include "query/query_reader.h"
#include "support/sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();  // stops at the first NUL, as a typed text would
    std::uint32_t a = jorvip::ParseDottedQuery(c);
    if (!jorvip::QueryHostName(c).has_value()) {
        // Without a host-name ending the full parser takes the same path.
        if (jorvip::ParseQueryAddress(c) != a) __builtin_trap();
    }
    // The strict reading never contradicts the window's: a complete address
    // is what the window reads, and so is what it says the window shows
    // otherwise.
    static const std::vector<std::uint8_t> image = jorvip::BuildDatabase({{0x01000000u, 0x01FFFFFFu, "A", "", {}}});
    static const jorvip::IpDatabase db(image.data(), image.size());
    static const jorvip::RecordSearch search(db);
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    const jorvip::Answer answer = jorvip::AnswerQuery(search, view, jorvip::QueryRules{true, false});
    if (answer.Kind != jorvip::QueryKind::HostName &&
        jorvip::HostToNetworkOrder(answer.Shown) != jorvip::ParseDottedView(view.substr(0, view.find('\0'))))
        __builtin_trap();
    std::uint32_t quick = 0;
    if (jorvip::QuickAddress(view, quick) != answer.HasAddress()) __builtin_trap();
    return 0;
}
