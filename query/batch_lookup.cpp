/*
 * Answers a stream of queries line by line. Bytes placed in Space() reach the line reader through
 * Commit() or End(), and it calls back Line() for normal lines and LongLineStart() for oversized
 * ones. Line() queues each query in lookahead_, which hands finished answers to Emit(), and Emit()
 * appends the text or JSON form to out_. Run() drives this cycle between two file descriptors;
 * other callers feed the bytes and empty Output() themselves.
 */
#include "query/batch_lookup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "query/json_output.h"
#include "support/ascii.h"
#include "support/gbk.h"
#include "support/sockets.h"
#include "support/write_all.h"

namespace jorvip {
namespace {

inline void AppendDotted(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
}

LocationCache::Format FormatFor(const BatchOptions& options) {
    if (options.Json)
        return [](std::string& out, std::string_view country, std::string_view area) {
            AppendJsonLocationTail(out, GbkToUtf8(country), GbkToUtf8(area));
        };
    const bool gbk = options.Gbk;
    // The flag is captured by value because the cache uses this function after the constructor's
    // options reference may have gone.
    return [gbk](std::string& out, std::string_view country, std::string_view area) {
        std::string text;
        text.reserve(country.size() + 1 + area.size());
        text.append(country);
        text += ' ';
        text.append(area);
        out += gbk ? text : GbkToUtf8(text);
    };
}

const std::string& TooLongReason() {
    static const std::string reason = "line longer than " + std::to_string(BatchLookup::kMaxLineBytes) + " bytes";
    return reason;
}

}  // namespace

BatchLookup::BatchLookup(const RecordSearch& search, const BatchOptions& options, std::size_t readSize)
    : search_(search),
      table_(*search.Table()),
      options_(options),
      rules_{false, options.ResolveHostNames},
      reader_(kMaxLineBytes, readSize),
      lookahead_(search),
      locations_(table_, FormatFor(options)),
      notFound_(options.Gbk ? Utf8ToGbk("未找到该IP的地址") : std::string("未找到该IP的地址")) {}

void BatchLookup::Emit(std::string_view query, const Answer& a) {
    if (options_.Json) {
        AppendJsonQuery(out_, query);
        AppendJsonAddress(out_, a);
        // Goes by the status, not InRecord: an address in the version record is a miss in JSON,
        // although the text form prints that record's text.
        if (a.Status == AnswerStatus::Found) {
            AppendJsonRange(out_, table_.Start(a.Record), table_.End(a.Record));
            out_ += locations_.At(table_.LocationOf(a.Record));
        } else {
            AppendJsonMissTail(out_, a.Status);
        }
        out_ += '\n';
        return;
    }
    // A non-ASCII query in GBK mode must be converted first, which changes its length, so it takes
    // the slower path below.
    if (a.InRecord && !(options_.Gbk && !IsAscii(query))) {
        // The common line, written in one piece.
        const std::string_view location = locations_.At(table_.LocationOf(a.Record));
        const std::size_t old = out_.size();
        // 18 is the most the fixed parts need: two tabs, the line end and the 15 characters of
        // 255.255.255.255.
        out_.resize(old + query.size() + 18 + location.size());
        char* p = out_.data() + old;
        std::memcpy(p, query.data(), query.size());
        p += query.size();
        *p++ = '\t';
        p += FormatDottedHost(a.Address, p);
        *p++ = '\t';
        std::memcpy(p, location.data(), location.size());
        p += location.size();
        *p++ = '\n';
        out_.resize(static_cast<std::size_t>(p - out_.data()));
        return;
    }
    // One encoding per line.
    if (options_.Gbk && !IsAscii(query)) out_ += Utf8ToGbk(query);
    else out_.append(query);
    out_ += '\t';
    if (!a.HasAddress()) {
        out_ += '-';
        out_ += '\t';
        out_ += a.Kind == QueryKind::TooLong ? TooLongReason().c_str() : NoAddressReason(a);
    } else {
        AppendDotted(out_, a.Address);
        out_ += '\t';
        // The version record's text too, as the window shows it.
        if (a.InRecord) out_ += locations_.At(table_.LocationOf(a.Record));
        else out_ += notFound_;
    }
    out_ += '\n';
}

void BatchLookup::Line(std::string_view line, bool crlf) {
    // At most one CR is cut here, and only when crlf is unset. A line that is then empty gets no
    // answer.
    if (!crlf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    auto emit = [this](std::string_view query, const Answer& a) { Emit(query, a); };
    std::uint32_t address = 0;
    // Both kinds of query go through the same queue, so that answers found at once do not overtake
    // addresses still waiting. The queue holds views of the lines, not copies, so it must be
    // drained before the bytes behind them are reused.
    if (QuickAddress(line, address)) return lookahead_.PushAddress(line, address, emit);
    lookahead_.PushAnswer(line, AnswerQuery(search_, line, rules_), emit);
}

void BatchLookup::LongLineStart(std::string_view head) {
    // Earlier queries are answered first, since the long line's own answer bypasses the queue.
    lookahead_.Drain([this](std::string_view query, const Answer& a) { Emit(query, a); });
    head = head.substr(0, kEchoBytes);
    // Leave out a UTF-8 character that the cut split.
    for (std::size_t back = 1; back <= 3 && back <= head.size(); ++back) {
        // Walks back over continuation bytes to the last lead byte and drops the character if it
        // needs more bytes than are there. With E6 9C at the end, back is 2 and length 3, so both
        // go; a complete character stays.
        const auto c = static_cast<unsigned char>(head[head.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) head.remove_suffix(back);
        break;
    }
    // The status keeps its default, Invalid; only the kind tells this answer from other invalid
    // ones.
    Answer tooLong;
    tooLong.Kind = QueryKind::TooLong;
    Emit(head, tooLong);
}

bool BatchLookup::Pause() {
    lookahead_.Drain([this](std::string_view query, const Answer& a) { Emit(query, a); });
    return true;
}

bool BatchLookup::Run(int inFd, int outFd) {
    for (;;) {
        // Never empty, which matters here: a read of zero bytes would return 0 and pass for the
        // end of the input.
        const std::span<char> space = Space();
        ssize_t got;
        // A signal can interrupt the read before any data arrives; that is no failure, so it is
        // tried again.
        do got = ::read(inFd, space.data(), space.size());
        while (got < 0 && errno == EINTR);
        if (got < 0) return false;
        // End() answers a last line that has no line end, so it has to run before the final write.
        if (got == 0) End();
        else Commit(static_cast<std::size_t>(got));
        if (!WriteAll(outFd, out_.data(), out_.size())) return false;
        // Cleared after every write, or the same answers would go out again with the next read.
        out_.clear();
        if (got == 0) return true;
    }
}

}  // namespace jorvip
