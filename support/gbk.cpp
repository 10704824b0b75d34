#include "support/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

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

bool IsAscii(std::string_view s) {
    for (unsigned char ch : s)
        if (ch >= 0x80) return false;
    return true;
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
