#include "cli/lookup_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/json_output.h"
#include "database/lookup.h"
#include "query/query_reading.h"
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
        text += ",\"found\":true,\"status\":\"found\"}";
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

void BatchLookup::NoAddress(std::string_view query, bool unresolved, const char* reason, std::string& out) {
    if (json_) {
        out += "{\"query\":";
        AppendJsonString(out, query);
        out += ",\"address\":null";
        AppendJsonRecordTail(out, nullptr, unresolved ? LookupStatus::Unresolved : LookupStatus::Invalid);
    } else {
        out.append(gbk_ ? Utf8ToGbk(query) : std::string(query));
        out += "\t-\t";
        out += reason;
    }
    out += '\n';
}

void BatchLookup::TooLong(std::string_view head, std::string& out) {
    head = head.substr(0, kEchoBytes);
    // Leave out a UTF-8 character that the cut split.
    for (std::size_t back = 1; back <= 3 && back <= head.size(); ++back) {
        const auto c = static_cast<unsigned char>(head[head.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) head.remove_suffix(back);
        break;
    }
    static const std::string reason = "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
    NoAddress(head, false, reason.c_str(), out);
}

void BatchLookup::Lookup(std::string_view query, std::string& out) {
    if (query.empty()) return;
    // Terminal text is UTF-8; the core reads GBK. A character that GBK cannot
    // hold becomes '?', which is neither a digit nor part of a host ending.
    std::string_view gbkQuery = query;
    if (!IsAscii(query)) {
        gbkQuery_ = Utf8ToGbk(query);
        gbkQuery = gbkQuery_;
    }
    std::uint32_t host = 0;
    if (!ParseCompleteAddress(gbkQuery, host)) {
        const QueryReading reading = ReadQueryText(gbkQuery);
        if (reading.Kind != QueryKind::HostName) return NoAddress(query, false, NoAddressReason(reading.Kind), out);
        const std::optional<std::uint32_t> resolved = ResolveQueryHostName(reading.HostName);
        if (!resolved) return NoAddress(query, true, NoAddressReason(reading.Kind), out);
        host = *resolved;
    }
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
            out += '"';
            AppendJsonRecordTail(out, nullptr, LookupStatus::NotFound);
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
    // An unfinished line of up to the limit (and a CR) stays at the buffer's
    // start while the next read fills the rest.
    constexpr std::size_t kReadSize = 1 << 20;
    std::vector<char> buffer(kMaxLineBytes + 1 + kReadSize);
    std::size_t kept = 0;    // bytes of an unfinished line at the buffer's start, holding no LF
    bool skipping = false;   // inside a line that was answered as too long
    std::string out;
    out.reserve(kReadSize * 2);
    auto answer = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxLineBytes) TooLong(line, out);
        else Lookup(line, out);
    };
    for (;;) {
        ssize_t got = ::read(inFd, buffer.data() + kept, buffer.size() - kept);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        const bool atEnd = got == 0;
        const char* lineStart = buffer.data();
        const char* p = buffer.data() + kept;  // the kept bytes hold no LF
        const char* end = p + got;
        for (;;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) break;
            if (!skipping) answer(std::string_view(lineStart, static_cast<std::size_t>(nl - lineStart)));
            skipping = false;
            lineStart = p = nl + 1;
        }
        std::size_t tail = static_cast<std::size_t>(end - lineStart);
        if (skipping) {
            tail = 0;
        } else if (atEnd) {
            if (tail) answer(std::string_view(lineStart, tail));
            tail = 0;
        } else if (tail > kMaxLineBytes + 1) {
            TooLong(std::string_view(lineStart, tail), out);
            skipping = true;
            tail = 0;
        }
        if (tail && lineStart != buffer.data()) std::memmove(buffer.data(), lineStart, tail);
        kept = tail;
        if (!out.empty()) {
            if (!WriteAll(outFd, out.data(), out.size())) return false;
            out.clear();
        }
        if (atEnd) return true;
    }
}

}  // namespace jorvip::cli
