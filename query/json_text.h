// JSON strings for the faces that write JSON (jorvip-cli, the export).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jorvip {

// A JSON string of bytes meant as UTF-8; invalid sequences become U+FFFD.
void AppendJsonString(std::string& out, std::string_view utf8);
// The inside of such a string, for a text that comes in pieces: escapes
// `piece` and returns how many of its bytes it took. Unless `last`, a
// UTF-8 sequence that the piece's end cuts is left for the next piece (at
// most 3 bytes).
std::size_t AppendJsonContent(std::string& out, std::string_view piece, bool last);
// A JSON string of GBK bytes; invalid bytes become U+FFFD.
void AppendJsonGbk(std::string& out, std::string_view gbk);

}  // namespace jorvip
