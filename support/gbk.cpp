#include "support/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

#include "support/ascii.h"

namespace jorvip {
namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("no character conversion from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on an invalid or incomplete sequence calls `onBad` with the
    // output so far and the rest of the input; it returns how many bytes to
    // skip, or 0 to stop (then Run returns false).
    template <typename OnBad>
    bool Run(std::string_view in, std::string& out, OnBad onBad) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char buffer[4096];
        while (srcLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            int err = errno;
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc != static_cast<size_t>(-1)) continue;
            if (err == E2BIG) continue;
            size_t skip = onBad(out, std::string_view(src, srcLeft));
            if (skip == 0) return false;
            if (skip > srcLeft) skip = srcLeft;
            src += skip;
            srcLeft -= skip;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return true;
    }

private:
    iconv_t cd_;
};

Converter& GbkDecoder() {
    thread_local Converter c("UTF-8", "GBK");
    return c;
}

Converter& GbkEncoder() {
    thread_local Converter c("GBK", "UTF-8");
    return c;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    GbkDecoder().Run(gbk, out, [](std::string& o, std::string_view) -> size_t {
        o += "\xEF\xBF\xBD";
        return 1;
    });
    return out;
}

bool IsValidGbk(std::string_view gbk, std::size_t* badAt) {
    // Only the stretches of high bytes need the decoder, each with the byte
    // behind it, which may be its last character's second byte.
    thread_local std::string scratch;
    const std::size_t n = gbk.size();
    std::size_t i = 0;
    while (i < n) {
        if (static_cast<unsigned char>(gbk[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && static_cast<unsigned char>(gbk[end]) >= 0x80) ++end;
        if (end < n) ++end;
        scratch.clear();
        std::size_t at = 0;
        const std::string_view stretch = gbk.substr(i, end - i);
        const bool ok = GbkDecoder().Run(stretch, scratch, [&](std::string&, std::string_view rest) -> size_t {
            at = stretch.size() - rest.size();
            return 0;
        });
        if (!ok) {
            if (badAt) *badAt = i + at;
            return false;
        }
        i = end;
    }
    return true;
}

std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    const std::size_t left = s.size() - i;
    auto cont = [&](std::size_t k) { return k < left && (byte(i + k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;   // overlong
        if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

bool IsValidUtf8(std::string_view text, std::size_t* badAt) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            if (badAt) *badAt = i;
            return false;
        }
        i += n;
    }
    return true;
}

std::string Utf8ToGbk(std::string_view utf8, bool* ok) {
    if (ok) *ok = true;
    if (IsAscii(utf8)) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    bool good = GbkEncoder().Run(utf8, out, [&](std::string& o, std::string_view rest) -> size_t {
        if (ok) return 0;
        o += '?';
        // Skip the whole UTF-8 sequence, not just its lead byte.
        size_t n = 1;
        while (n < rest.size() && n < 4 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
        return n;
    });
    if (!good) {
        *ok = false;
        return {};
    }
    return out;
}

}  // namespace jorvip
