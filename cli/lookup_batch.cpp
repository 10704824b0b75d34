#include "cli/lookup_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/json_output.h"
#include "database/lookup.h"
#include "query/address_view.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

BatchLookup::BatchLookup(std::shared_ptr<const IpDatabase> db, bool json, bool gbk)
    : db_(std::move(db)), json_(json), gbk_(gbk), table_(db_), locations_(table_.Locations()) {}

bool BatchLookup::FindIndex(std::uint32_t hostAddress, std::uint32_t& index) const {
    return table_.Find(hostAddress, index);
}

const std::string& BatchLookup::LocationOf(std::uint32_t index) {
    std::string& text = locations_[table_.LocationOf(index)];
    if (!text.empty()) return text;
    const LookupTable::Location& location = table_.LocationAt(table_.LocationOf(index));
    if (json_) {
        text += ",\"country\":";
        AppendJsonGbk(text, location.Country);
        text += ",\"area\":";
        AppendJsonGbk(text, location.Area);
        text += ",\"found\":true}";
    } else {
        text.reserve(location.Country.size() + 1 + location.Area.size());
        text.append(location.Country);
        text += ' ';
        text.append(location.Area);
        if (!gbk_) text = GbkToUtf8(text);
    }
    return text;
}

namespace {
inline void AppendDotted(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
}
}  // namespace

void BatchLookup::Lookup(std::string_view query, std::string& out) {
    if (query.empty()) return;
    // Terminal text is UTF-8; the core reads GBK. A character that GBK cannot
    // hold becomes '?', which is neither a digit nor part of a host ending.
    std::string_view gbkQuery = query;
    if (!IsAscii(query)) {
        gbkQuery_ = Utf8ToGbk(query);
        gbkQuery = gbkQuery_;
    }
    const std::uint32_t host = NetworkToHostOrder(ParseQueryAddressView(gbkQuery));
    std::uint32_t index = 0;
    const bool found = FindIndex(host, index);
    if (json_) {
        out += "{\"query\":";
        AppendJsonString(out, query);
        out += ",\"address\":\"";
        AppendDotted(out, host);
        if (found) {
            out += "\",\"start\":\"";
            AppendDotted(out, ranges_[index].Start);
            out += "\",\"end\":\"";
            AppendDotted(out, ranges_[index].End);
            out += '"';
            out += LocationOf(index);
        } else {
            out += "\",\"start\":null,\"end\":null,\"country\":null,\"area\":null,\"found\":false}";
        }
    } else {
        out.append(gbk_ ? gbkQuery : query);  // one encoding per line
        out += '\t';
        AppendDotted(out, host);
        out += '\t';
        if (found) {
            out += LocationOf(index);
        } else {
            if (notFound_.empty()) notFound_ = gbk_ ? Utf8ToGbk("未找到该IP的地址") : std::string("未找到该IP的地址");
            out += notFound_;
        }
    }
    out += '\n';
}

bool BatchLookup::Run(int inFd, int outFd) {
    std::vector<char> buffer(1 << 20);
    std::size_t kept = 0;  // bytes of an unfinished line at the buffer's start
    std::string out;
    out.reserve(buffer.size() * 2);
    for (;;) {
        if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
        ssize_t got = ::read(inFd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const bool atEnd = got == 0;
        const char* p = buffer.data();
        const char* end = p + kept + static_cast<std::size_t>(got);
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
                if (atEnd && p < end) {
                    std::string_view line(p, static_cast<std::size_t>(end - p));
                    if (line.back() == '\r') line.remove_suffix(1);
                    Lookup(line, out);
                    p = end;
                }
                break;
            }
            std::string_view line(p, static_cast<std::size_t>(nl - p));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            Lookup(line, out);
            p = nl + 1;
        }
        kept = static_cast<std::size_t>(end - p);
        if (kept) std::memmove(buffer.data(), p, kept);
        if (!out.empty()) {
            if (!WriteAll(outFd, out.data(), out.size())) return false;
            out.clear();
        }
        if (atEnd) return true;
    }
}

}  // namespace jorvip::cli
