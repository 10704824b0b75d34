// The line reader hands on the same lines however the input is cut into reads.
#include "query/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace jorvip {
namespace {

// What the handler saw, with the pieces of a long line joined.
class Recorder final : public LineHandler {
public:
    // With a limit of 8, "ab\r\n" is logged as L[ab]crlf and "123456789\n" as H[12345678]+[9].
    // Parts are logged without a separator, so where a long line was cut does not show.
    void Line(std::string_view line, bool crlf) override { log += "L[" + std::string(line) + (crlf ? "]crlf\n" : "]\n"); }
    void LongLineStart(std::string_view head) override { log += "H[" + std::string(head) + "]+["; }
    void LongLinePart(std::string_view part) override { log += std::string(part); }
    void LongLineEnd(bool crlf) override { log += crlf ? "]crlf\n" : "]\n"; }
    bool Pause() override { return true; }
    std::string log;
};

// The same by splitting the whole text at its LFs.
std::string Expected(const std::string& text, std::size_t limit) {
    std::string log;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        const bool ended = nl != std::string::npos;
        if (!ended) nl = text.size();
        std::string line = text.substr(at, nl - at);
        // A CR belongs to the line end only when an LF follows, and just one is taken: "\r\r\n" is
        // the line "\r" with crlf, and a CR at the end of the text stays data.
        const bool crlf = ended && !line.empty() && line.back() == '\r';
        if (crlf) line.pop_back();
        // The limit applies after the CR is removed, so "12345678\r\n" is still an ordinary line.
        if (line.size() <= limit) log += "L[" + line + (crlf ? "]crlf\n" : "]\n");
        else log += "H[" + line.substr(0, limit) + "]+[" + line.substr(limit) + (crlf ? "]crlf\n" : "]\n");
        // After an unfinished last line this passes the end and stops the loop. A text ending in
        // LF gets no extra empty line.
        at = nl + 1;
    }
    return log;
}

TEST(LineReader, SameLinesWhateverTheReads) {
    constexpr std::size_t kLimit = 8;
    std::mt19937 rng(5);
    std::vector<std::string> texts = {
        "", "\n", "a", "a\nb", "a\r\nb\r\n", "\r\n\r\r\n", "12345678\n123456789\n12345678\r\n123456789\r\n",
        "1234567890123456789\r\n", "0123456789abcdef\r\r\n\r", "abcdefghij\rk\r\n", "abcdefghijkl\r",
    };
    const char alphabet[] = "ab\r\n";
    for (int i = 0; i < 200; ++i) {
        std::string t;
        const int n = static_cast<int>(rng() % 60);
        // Taking the remainder by 4 leaves out the array's terminating NUL.
        for (int k = 0; k < n; ++k) t += alphabet[rng() % 4];
        texts.push_back(t);
    }
    for (const std::string& text : texts) {
        // Reads of one byte separate each CR from its LF.
        for (std::size_t readSize : {1u, 2u, 3u, 5u, 9u, 64u}) {
            LineReader reader(kLimit, readSize);
            Recorder recorder;
            std::size_t at = 0;
            ASSERT_TRUE(reader.Run(
                [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
                    // At the end of the text n is 0, which tells the reader that the input is
                    // over.
                    const std::size_t n = std::min({size, readSize, text.size() - at});
                    std::memcpy(buffer, text.data() + at, n);
                    at += n;
                    return static_cast<std::ptrdiff_t>(n);
                },
                recorder));
            ASSERT_EQ(recorder.log, Expected(text, kLimit)) << testing::PrintToString(text) << " read by " << readSize;
        }
    }
}

}  // namespace
}  // namespace jorvip
