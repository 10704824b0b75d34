/*
 * Turns a request's method and target into a Reply. Answer splits the target, picks the endpoint,
 * refuses wrong methods, reads the parameters and calls the private method that builds the body.
 * An endpoint first asks Parameters for what it knows, then checks Problem, and only then uses the
 * values. For a POST the reply carries a BodyAnswer instead of text: the caller fills Space, calls
 * Commit, drains Output, and calls End after the last byte. An answer from the database holds one
 * Snapshot or Reader while it reads, so a reload does not mix two databases in it.
 */
#include "service/endpoints.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "query/batch_lookup.h"
#include "query/json_output.h"
#include "query/log_annotator.h"
#include "query/operations.h"
#include "query/query_reader.h"
#include "service/metrics.h"
#include "service/url_query.h"
#include "service/web_page.h"
#include "support/dotted_address.h"
#include "support/gbk.h"
#include "support/sinks.h"

namespace jorvip::service {
namespace {

// Query texts are UTF-8; names are resolved only when the service was told to.
QueryRules RulesOf(bool resolve) { return QueryRules{false, resolve}; }

// The object of `lookup --json` for one query.
void AppendAnswer(std::string& out, std::string_view query, const LoadedDatabase& db, bool resolve) {
    const jorvip::Answer a = AnswerQuery(RecordSearch(db.Table()), query, RulesOf(resolve));
    // Without a match a.Record is not used as an index; zeros and empty texts stand in for the
    // range and the location.
    if (a.Status != AnswerStatus::Found) return AppendJsonAnswer(out, query, a, 0, 0, {}, {});
    const std::uint32_t location = db.LocationOf(a.Record);
    AppendJsonAnswer(out, query, a, db.Start(a.Record), db.End(a.Record), db.CountryUtf8(location),
                     db.AreaUtf8(location));
}

Reply JsonReply(std::string body) {
    Reply reply;
    reply.Body = std::move(body);
    reply.Body += '\n';
    return reply;
}

// A page of a listing: the objects from `offset` on, at most `limit`.
class Page {
public:
    Page(std::uint32_t offset, std::uint32_t limit) : offset_(offset), limit_(limit) { body_ = "["; }
    // Whether the next object belongs on the page; counts it either way.
    bool Take() {
        const std::uint64_t n = total_++;
        // With offset 10 and limit 5 the objects numbered 10 to 14 are taken. The first test has
        // to come first, since n - offset_ is unsigned and would wrap below the offset. A limit of
        // 0 takes nothing but still counts.
        if (n < offset_ || n - offset_ >= limit_) return false;
        // More than the opening bracket means an object is already there. This relies on the
        // caller appending one after each true.
        if (body_.size() > 1) body_ += ',';
        return true;
    }
    std::string& Body() { return body_; }
    // For objects known to exist but not visited, so that the total stays right.
    void Skip(std::uint64_t count) { total_ += count; }
    Reply Finish() {
        // Comes last and once: the body is moved out into the reply. A page without objects
        // becomes "[]".
        body_ += ']';
        Reply reply = JsonReply(std::move(body_));
        // How many objects there are in all, so that a client knows when to stop.
        reply.Headers.emplace_back("X-Total-Count", std::to_string(total_));
        return reply;
    }

private:
    // Held in 64 bits, like total_, so that counting past 32 bits does not wrap.
    std::uint64_t offset_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    std::string body_;
};

// POST /v1/lookup: the batch lookup of `lookup - --json`, fed by the body,
// every answer from the database of the request's start.
class LineAnswers final : public BodyAnswer {
public:
    // The initialisers build on each other: the search needs the table of db_, the batch needs the
    // search. Members are set up in the order of their declaration, so db_, search_ and batch_
    // must stay declared in this order. That order also lets the database go last.
    LineAnswers(std::shared_ptr<const LoadedDatabase> db, bool resolve)
        : db_(std::move(db)), search_(db_->Table()), batch_(search_, OptionsOf(resolve), kReadBytes) {}
    std::span<char> Space() override {
        const std::span<char> space = batch_.Space();
        // The batch may offer more room; cutting it here bounds what one Commit can take in, and
        // so how far Output grows before the caller drains it.
        return space.first(std::min(space.size(), kReadBytes));
    }
    void Commit(std::size_t bytes) override { batch_.Commit(bytes); }
    void End() override { batch_.End(); }
    std::string& Output() override { return batch_.Output(); }

private:
    // The body is taken in pieces of this size: the answers to one piece
    // are at most some twenty times as large.
    static constexpr std::size_t kReadBytes = 16 * 1024;
    static BatchOptions OptionsOf(bool resolve) {
        BatchOptions options;
        options.Json = true;
        options.ResolveHostNames = resolve;
        return options;
    }
    std::shared_ptr<const LoadedDatabase> db_;
    RecordSearch search_;
    BatchLookup batch_;
};

// POST /v1/annotate: the lines of `annotate --json`, or with `count` the
// objects of `annotate --count --json`, fed by the body, every line from the
// database of the request's start.
class LogAnswers final : public BodyAnswer {
public:
    // The parameter db is empty once moved from, so the search is built from db_.
    LogAnswers(std::shared_ptr<const LoadedDatabase> db, bool count)
        : db_(std::move(db)), search_(db_->Table()), annotator_(search_, OptionsOf(count), kReadBytes) {}
    std::span<char> Space() override {
        const std::span<char> space = annotator_.Space();
        return space.first(std::min(space.size(), kReadBytes));
    }
    void Commit(std::size_t bytes) override { annotator_.Commit(bytes); }
    void End() override {
        // Both steps run before the caller looks at Output for the last time, so what they write
        // still reaches the reply.
        annotator_.End();
        annotator_.Finish();
    }
    std::string& Output() override { return annotator_.Output(); }

private:
    // As the batch lookup's: a line's object is its line, escaped, and
    // some hundred bytes more.
    static constexpr std::size_t kReadBytes = 16 * 1024;
    static AnnotateOptions OptionsOf(bool count) {
        AnnotateOptions options;
        options.Json = true;
        options.Count = count;
        return options;
    }
    std::shared_ptr<const LoadedDatabase> db_;
    RecordSearch search_;
    LogAnnotator annotator_;
};

// A decimal number of at most `maximum`; empty when it is none.
std::optional<std::uint32_t> ReadNumber(const std::string& text, std::uint32_t maximum) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [p, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or blank for an unsigned value, and stops at the first character
    // that is no digit: "12x" leaves p short of the end. 4294967296 does not fit and comes back as
    // an error. Leading zeros pass.
    if (text.empty() || error != std::errc() || p != end || value > maximum) return std::nullopt;
    return value;
}

// The parameters of one request, each named once at most unless repeatable.
class Parameters {
public:
    explicit Parameters(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
    std::vector<std::string> All(std::string_view name) {
        std::vector<std::string> values;
        // Values come back in the order of the request. Each name found goes into used_, which is
        // how Problem later knows that the endpoint accepts it.
        for (auto& [n, v] : pairs_)
            if (n == name) {
                values.push_back(v);
                used_.push_back(n);
            }
        return values;
    }
    // The one value of `name`; an error when it is given more than once or,
    // when `required`, not at all.
    std::optional<std::string> One(std::string_view name, bool required) {
        // An error is only noted, not thrown: the method still returns the first value or nothing,
        // so callers check Problem before they use the result.
        std::vector<std::string> values = All(name);
        if (values.size() > 1) Fail(std::string(name) + " given more than once");
        if (values.empty() && required) Fail("parameter " + std::string(name) + " missing");
        if (values.empty()) return std::nullopt;
        return values[0];
    }
    std::uint32_t Number(std::string_view name, std::uint32_t fallback, std::uint32_t maximum) {
        std::optional<std::string> text = One(name, false);
        if (!text) return fallback;
        std::optional<std::uint32_t> value = ReadNumber(*text, maximum);
        if (!value) {
            // The fallback returned after this only fills the return value; the noted problem is
            // what makes the endpoint refuse the request.
            Fail(std::string(name) + " must be a whole number from 0 to " + std::to_string(maximum));
            return fallback;
        }
        return *value;
    }
    // The first problem: a bad value, or a parameter that no one asked for.
    const std::string& Problem() {
        // Call this after the last All, One or Number. Earlier, a name still to be read would
        // count as unknown, and that verdict would stay in problem_.
        if (problem_.empty())
            for (auto& [n, v] : pairs_)
                if (std::find(used_.begin(), used_.end(), n) == used_.end()) {
                    problem_ = n.empty() ? std::string("a parameter without a name") : "unknown parameter " + n;
                    break;
                }
        return problem_;
    }

private:
    void Fail(std::string message) {
        // Later messages are dropped, so the client hears of the first problem in the order of
        // reading.
        if (problem_.empty()) problem_ = std::move(message);
    }
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::vector<std::string> used_;
    std::string problem_;
};

constexpr std::string_view kLookupPrefix = "/v1/lookup/";

Endpoint RouteOf(std::string_view path) {
    if (path == "/") return Endpoint::Page;
    if (path == "/page.js") return Endpoint::Script;
    if (path == "/page.css") return Endpoint::Style;
    if (path == "/healthz") return Endpoint::Health;
    if (path == "/metrics") return Endpoint::Metrics;
    if (path == "/v1/info") return Endpoint::Info;
    if (path == "/v1/lookup") return Endpoint::Lookup;
    // The prefix ends in a slash, so "/v1/lookup" was matched above, while "/v1/lookup/" comes
    // here with an empty query, which Answer refuses. A path shorter than the prefix is compared
    // whole and does not match.
    if (path.substr(0, kLookupPrefix.size()) == kLookupPrefix) return Endpoint::LookupOne;
    if (path == "/v1/annotate") return Endpoint::Annotate;
    if (path == "/v1/search") return Endpoint::Search;
    if (path == "/v1/range") return Endpoint::Range;
    return Endpoint::Other;
}

std::optional<Reply> RefuseMethod(Endpoint route, Method method) {
    // An unknown path is 404 whatever the method; 405 is for endpoints that exist.
    if (route == Endpoint::Other) return ErrorReply(404, "no such endpoint");
    if (route == Endpoint::Annotate) {
        if (method == Method::Post) return std::nullopt;
        Reply reply = ErrorReply(405, "method not allowed");
        // HTTP wants a 405 reply to name the methods that are accepted.
        reply.Headers.emplace_back("Allow", "POST");
        return reply;
    }
    const bool post = route == Endpoint::Lookup;
    // HEAD passes and from here on takes the same way as GET.
    if (method == Method::Get || method == Method::Head || (post && method == Method::Post)) return std::nullopt;
    Reply reply = ErrorReply(405, "method not allowed");
    reply.Headers.emplace_back("Allow", post ? "GET, HEAD, POST" : "GET, HEAD");
    return reply;
}

}  // namespace

std::string AnswerWhole(BodyAnswer& answer, std::string_view body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size();) {
        const std::span<char> space = answer.Space();
        // The piece is the smallest of three limits, and must be above 0 for the loop to move on.
        // If LineAnswers offers its full 16384 bytes each time and `piece` is larger, a body of
        // 40000 bytes goes in as 16384, 16384 and 7232.
        const std::size_t n = std::min({space.size(), piece, body.size() - at});
        std::memcpy(space.data(), body.data() + at, n);
        answer.Commit(n);
        at += n;
        out += answer.Output();
        // Already copied to `out`; left in place, it would be added again after the next piece.
        answer.Output().clear();
    }
    // An empty body skips the loop but still gets its End, and Output is read once more for what
    // End adds.
    answer.End();
    return out + answer.Output();
}

Reply ErrorReply(unsigned status, std::string_view message) {
    std::string body = "{\"error\":";
    // The message may carry a parameter name sent by the client, so it has to be written as an
    // escaped JSON string.
    AppendJsonString(body, message);
    body += '}';
    Reply reply = JsonReply(std::move(body));
    reply.Status = status;
    return reply;
}

const char* EndpointLabel(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::Page: return "/";
    case Endpoint::Script: return "/page.js";
    case Endpoint::Style: return "/page.css";
    case Endpoint::Health: return "/healthz";
    case Endpoint::Metrics: return "/metrics";
    case Endpoint::Info: return "/v1/info";
    // One label for the whole endpoint, not one per query, so that the set of labels stays fixed.
    case Endpoint::LookupOne: return "/v1/lookup/{query}";
    case Endpoint::Lookup: return "/v1/lookup";
    case Endpoint::Annotate: return "/v1/annotate";
    case Endpoint::Search: return "/v1/search";
    case Endpoint::Range: return "/v1/range";
    case Endpoint::Other: break;
    }
    return "other";
}

Endpoints::Endpoints(const ReloadableDatabase& database, const ServiceOptions& options, const Metrics* metrics)
    : database_(database), metrics_(metrics), resolve_(options.Resolve), limits_(options.Limits) {}

Endpoint Endpoints::EndpointOf(std::string_view target) {
    const std::optional<Target> parsed = ParseTarget(target);
    return parsed ? RouteOf(parsed->Path) : Endpoint::Other;
}

bool Endpoints::MayBlock(std::string_view target) const {
    // Ten characters are the length of "/v1/lookup", which covers the single, the repeated and the
    // POST look-up, the ones that are given resolve_. The raw target is compared, so a longer name
    // such as "/v1/lookups" gives true as well.
    return resolve_ && target.substr(0, 10) == "/v1/lookup";
}

Reply Endpoints::Answer(Method method, std::string_view target) const {
    std::optional<Target> parsed = ParseTarget(target);
    if (!parsed) return ErrorReply(400, "malformed request target");
    const Endpoint route = RouteOf(parsed->Path);
    Reply reply = Answer(route, method, *parsed);
    // Set here for refusals too; only a target that cannot be parsed returns without it.
    reply.Route = route;
    return reply;
}

Reply Endpoints::Answer(Endpoint route, Method method, Target& parsed) const {
    if (std::optional<Reply> refused = RefuseMethod(route, method)) return std::move(*refused);
    // Only the parameters are moved out; the path in `parsed` is still needed below.
    Parameters parameters(std::move(parsed.Parameters));

    switch (route) {
    case Endpoint::Page:
    case Endpoint::Script:
    case Endpoint::Style: {
        // No parameter was read before this check, so one that is present counts as unknown and
        // gives 400.
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        const WebFile* file = FindWebFile(parsed.Path);
        if (!file) return ErrorReply(404, "no such endpoint");
        Reply reply;
        reply.ContentType = file->ContentType;
        reply.Body.assign(file->Body);
        reply.Headers = WebFileHeaders(*file);
        return reply;
    }
    case Endpoint::Metrics:
        // MetricsText uses metrics_ without a test of its own, so this check must come before it.
        if (!metrics_) return ErrorReply(404, "no such endpoint");
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        return MetricsText();
    case Endpoint::Health:
    case Endpoint::Info:
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        return route == Endpoint::Info ? Info() : JsonReply("{\"status\":\"ok\"}");
    case Endpoint::LookupOne: {
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        // Decoded after the route was chosen, so an escaped character in the query cannot change
        // the endpoint.
        std::optional<std::string> query = PercentDecode(parsed.Path.substr(kLookupPrefix.size()), false);
        if (!query) return ErrorReply(400, "malformed request target");
        if (query->empty()) return ErrorReply(400, "no query after /v1/lookup/");
        return Lookup(*query);
    }
    case Endpoint::Lookup: {
        if (method == Method::Post) {
            // The queries come from the body here; q in the target is not read and is therefore
            // refused as unknown.
            if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
            return LookupLines();
        }
        std::vector<std::string> queries = parameters.All("q");
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        if (queries.empty()) return ErrorReply(400, "parameter q missing");
        return LookupMany(queries);
    }
    case Endpoint::Annotate: {
        const std::optional<std::string> count = parameters.One("count", false);
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        // Left out, count means false; other spellings such as "1" are refused rather than guessed
        // at.
        if (count && *count != "true" && *count != "false") return ErrorReply(400, "count must be true or false");
        return Annotate(count && *count == "true");
    }
    case Endpoint::Search: {
        std::optional<std::string> text = parameters.One("q", true);
        const std::uint32_t offset = parameters.Number("offset", 0, UINT32_MAX);
        const std::uint32_t limit = parameters.Number("limit", limits_.DefaultPageSize, limits_.MaxPageSize);
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        // A missing q has been refused by the check above, so the optional holds a value here.
        if (text->empty()) return ErrorReply(400, "q must not be empty");
        return Search(*text, offset, limit);
    }
    case Endpoint::Range: {
        std::optional<std::string> from = parameters.One("from", true);
        std::optional<std::string> to = parameters.One("to", true);
        const std::uint32_t offset = parameters.Number("offset", 0, UINT32_MAX);
        const std::uint32_t limit = parameters.Number("limit", limits_.DefaultPageSize, limits_.MaxPageSize);
        // Covers missing bounds as well, so both optionals can be read below. Whether they are
        // addresses is for Range to test.
        if (!parameters.Problem().empty()) return ErrorReply(400, parameters.Problem());
        return Range(*from, *to, offset, limit);
    }
    case Endpoint::Other:
        break;
    }
    return ErrorReply(404, "no such endpoint");
}

Reply Endpoints::Lookup(std::string_view query) const {
    std::string body;
    if (resolve_) {
        // Not under a reader: the name servers may take their time.
        AppendAnswer(body, query, *database_.Snapshot(), true);
    } else {
        // The Reader is let go at the end of this block, when the answer already stands in `body`.
        ReloadableDatabase::Reader db = database_.Read();
        AppendAnswer(body, query, *db, false);
    }
    return JsonReply(std::move(body));
}

Reply Endpoints::LookupMany(const std::vector<std::string>& queries) const {
    std::string body = "[";
    // Every answer from one database, though a reload may come between.
    std::shared_ptr<const LoadedDatabase> db = database_.Snapshot();
    for (const std::string& query : queries) {
        if (body.size() > 1) body += ',';
        // The queries are answered one after another, so with resolve_ on their waiting times add
        // up.
        AppendAnswer(body, query, *db, resolve_);
    }
    body += ']';
    return JsonReply(std::move(body));
}

Reply Endpoints::LookupLines() const {
    Reply reply;
    reply.ContentType = kJsonLinesType;
    // No line is answered yet; that happens as the caller feeds the body. The snapshot goes along
    // and keeps its database alive until then.
    reply.FromBody = std::make_unique<LineAnswers>(database_.Snapshot(), resolve_);
    return reply;
}

Reply Endpoints::Annotate(bool count) const {
    Reply reply;
    reply.ContentType = kJsonLinesType;
    reply.FromBody = std::make_unique<LogAnswers>(database_.Snapshot(), count);
    return reply;
}

Reply Endpoints::MetricsText() const {
    Reply reply;
    reply.ContentType = kMetricsType;
    // Reached only after Answer has found metrics_ to be set.
    reply.Body = metrics_->Render(*database_.Snapshot());
    return reply;
}

Reply Endpoints::Info() const {
    std::string body;
    ReloadableDatabase::Reader db = database_.Read();
    AppendJsonInfo(body, db->Path(), db->Records(), db->Date(), db->Version());
    return JsonReply(std::move(body));
}

Reply Endpoints::Search(const std::string& text, std::uint32_t offset, std::uint32_t limit) const {
    Page page(offset, limit);
    bool ok = true;
    const std::string needle = Utf8ToGbk(text, &ok);
    // A character that GBK cannot hold is in no database text.
    if (!ok) return page.Finish();
    std::shared_ptr<const LoadedDatabase> db = database_.Snapshot();
    NullPump pump;
    // The database is searched with the GBK needle, while the objects carry the client's own UTF-8
    // text. Matches behind the page are still visited, because the total has to include them.
    ForEachLocationMatch(db->Image(), needle, pump, [&](const RecordView& r) {
        if (page.Take()) AppendJsonListedRecord(page.Body(), text, r);
    });
    return page.Finish();
}

Reply Endpoints::Range(const std::string& from, const std::string& to, std::uint32_t offset,
                       std::uint32_t limit) const {
    std::uint32_t low = 0, high = 0;
    if (!ParseCompleteAddress(from, low)) return ErrorReply(400, "from is not a complete dotted address");
    if (!ParseCompleteAddress(to, high)) return ErrorReply(400, "to is not a complete dotted address");
    // Equal bounds are fine and ask for the one record or records holding that address.
    if (low > high) return ErrorReply(400, "from lies above to");
    const std::string query = from + "-" + to;
    std::shared_ptr<const LoadedDatabase> db = database_.Snapshot();
    const LookupTable& table = db->Table();
    Page page(offset, limit);
    auto add = [&](std::uint32_t i) {
        if (!page.Take()) return;
        const std::uint32_t location = db->LocationOf(i);
        AppendJsonQuery(page.Body(), query);
        // The query is a range, so there is no single address to name.
        page.Body() += ",\"address\":null";
        AppendJsonFoundTail(page.Body(), table.Start(i), table.End(i), db->CountryUtf8(location),
                            db->AreaUtf8(location));
    };
    const std::uint32_t n = table.Records();
    if (table.Ordered()) {
        // Ranges in order and apart: those that reach `low` and start by `high`.
        std::uint32_t first = 0, count = n;
        // Binary search for the first record that ends at or above `low`. Records before `first`
        // end below it; those from first + count on do not. With ends 9, 19, 29, 39 and low 15,
        // the probes at 2 and 1 halve the count, the probe at 0 moves `first` to 1, and the search
        // stops there.
        while (count > 0) {
            const std::uint32_t half = count / 2;
            if (table.End(first + half) < low) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        // The same search for the end, one past the last record that starts by `high`. It begins
        // at `first`, so `last` cannot fall below it. With starts 0, 10, 20, 30 and high 25 it
        // goes from 1 to 3, which leaves records 1 and 2. When nothing matches, both indexes are
        // equal.
        std::uint32_t last = first, rest = n - first;
        while (rest > 0) {
            const std::uint32_t half = rest / 2;
            if (table.Start(last + half) <= high) {
                last += half + 1;
                rest -= half + 1;
            } else {
                rest = half;
            }
        }
        // Only the page's records are read; the others are counted.
        const std::uint64_t pageStart = std::min<std::uint64_t>(std::uint64_t{first} + offset, last);
        // Counting the skipped records first brings the page's counter up to the offset, so that
        // Take accepts the next one. An offset behind the end was cut to `last`, which gives an
        // empty page with the full total.
        page.Skip(pageStart - first);
        for (std::uint64_t i = pageStart; i < last; ++i) {
            if (i - pageStart >= limit) {
                // Adds the records behind the page. With first 100, last 150, offset 10 and limit
                // 20, the parts are 10 skipped, 20 written and 20 skipped here: 50 in all.
                page.Skip(last - i);
                break;
            }
            add(static_cast<std::uint32_t>(i));
        }
    } else {
        // Without order a binary search would miss records, so each one is tested for overlap: it
        // starts by `high` and reaches `low`. Here Take alone does the paging and counting.
        for (std::uint32_t i = 0; i < n; ++i)
            if (table.Start(i) <= high && table.End(i) >= low) add(i);
    }
    return page.Finish();
}

}  // namespace jorvip::service
