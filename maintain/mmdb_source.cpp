/*
 * Reads IPv4 networks and record texts from a MaxMind DB file. The constructor checks the metadata
 * first, then maps the file through libmaxminddb and lays an MmdbData over its data section. The
 * IPv4 walk starts where FindIpv4Root says and yields address ranges with data offsets; Texts and
 * RecordPaths take such an offset and read the record through MmdbData alone. Both tree walks keep
 * an explicit stack and throw once they visit more nodes than the metadata counts, so a loop in
 * the tree cannot hang them.
 */
#include "maintain/mmdb_source.h"

#include <maxminddb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace jorvip::maintain {

// Defined here so that users of the header need no maxminddb.h. Data holds a bare pointer into the
// section that Mmdb maps and is of use only until MMDB_close.
struct MmdbFile::Handle {
    MMDB_s Mmdb{};
    std::optional<MmdbData> Data;
};

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr std::size_t kMetadataReach = 128 * 1024;  // libmaxminddb looks for the marker this far from the end
constexpr std::uint64_t kMetadataValueLimit = 1 << 16;
constexpr std::uint64_t kProgressStep = 1 << 16;

enum class FrameKind : std::uint8_t { Node, Data };

// One pending step of the IPv4 walk. Prefix holds the address bits chosen so far, left-aligned
// with zeros behind them, and Depth says how many are fixed.
struct Frame {
    std::uint64_t Value;  // node number or data offset
    std::uint32_t Prefix;
    std::uint8_t Depth;
    FrameKind Kind;
};

std::string Decimal(std::uint64_t v) { return std::to_string(v); }

// `v` must be an array of strings, or a map of strings to strings.
void RequireStrings(const MmdbData& data, const MmdbValue& v, MmdbType type, const char* name) {
    if (v.Type != type) throw MmdbError(std::string(name) + " is no " + (type == MmdbType::Map ? "map" : "array"));
    std::uint64_t at = v.Payload;
    // Keys and values of a map lie in turn, so a map of 3 entries gives 6 items; the factor is
    // 64-bit so that a large Size cannot wrap.
    const std::uint64_t items = type == MmdbType::Map ? 2ull * v.Size : v.Size;
    for (std::uint64_t i = 0; i < items; ++i) {
        MmdbValue item = data.Read(at);
        if (item.Type != MmdbType::String) throw MmdbError(std::string(name) + " holds something other than text");
        // Next lies behind the pointer when one was followed, so the loop stays inside the
        // container instead of running on from the pointer's target.
        at = item.Next;
    }
}

// Before libmaxminddb reads the metadata (expanding its maps and arrays
// without bound): it must be there, behind a search tree, and hold a sane
// number of values.
void CheckMetadata(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw MmdbError("it is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MmdbError(std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    const std::uint64_t from = size > kMetadataReach ? size - kMetadataReach : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string tail(size - from, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (static_cast<std::uint64_t>(in.gcount()) != tail.size()) throw MmdbError("cannot read it whole");
    // The last marker counts, since the same bytes may also occur earlier, inside the data.
    const std::size_t marker = tail.rfind(kMetadataMarker);
    if (marker == std::string::npos) throw MmdbError("no MaxMind DB metadata marker in its last 128 KiB");
    if (from + marker == 0) throw MmdbError("the file has no search tree: nothing precedes its metadata");
    std::string_view metadata = std::string_view(tail).substr(marker + kMetadataMarker.size());
    if (metadata.empty()) throw MmdbError("the file has no metadata behind its metadata marker");
    try {
        MmdbData data(reinterpret_cast<const std::uint8_t*>(metadata.data()), metadata.size());
        // This comes before the lookups: it throws on more than 65536 values or on too deep
        // nesting, which bounds what Find and RequireStrings read afterwards.
        data.Walk(0, kMetadataValueLimit);
        // libmaxminddb 1.7 loses memory when these two are not of their types.
        if (std::optional<MmdbValue> v = data.Find(0, {"languages"}))
            RequireStrings(data, *v, MmdbType::Array, "languages");
        if (std::optional<MmdbValue> v = data.Find(0, {"description"}))
            RequireStrings(data, *v, MmdbType::Map, "description");
    } catch (const MmdbError& e) {
        throw MmdbError(std::string("its metadata is damaged: ") + e.what());
    }
}

}  // namespace

bool LooksLikeMmdb(std::string_view tail) { return tail.find(kMetadataMarker) != std::string_view::npos; }

MmdbFile::MmdbFile(const std::string& path) : handle_(std::make_unique<Handle>()), path_(path) {
    CheckMetadata(path);
    int rc = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &handle_->Mmdb);
    if (rc != MMDB_SUCCESS) {
        std::string why = MMDB_strerror(rc);
        if (rc == MMDB_IO_ERROR) why += std::string(": ") + std::strerror(errno);
        // The destructor does not run when the constructor throws, so MMDB_close is not called on
        // a database that failed to open.
        handle_.reset();
        throw MmdbError(why);
    }
    handle_->Data.emplace(handle_->Mmdb.data_section, handle_->Mmdb.data_section_size);
}

MmdbFile::~MmdbFile() {
    if (handle_) MMDB_close(&handle_->Mmdb);
}

std::string MmdbFile::DatabaseType() const {
    const char* t = handle_->Mmdb.metadata.database_type;
    return t ? t : "";
}

std::uint64_t MmdbFile::BuildEpoch() const { return handle_->Mmdb.metadata.build_epoch; }

int MmdbFile::IpVersion() const { return handle_->Mmdb.metadata.ip_version; }

std::vector<std::string> MmdbFile::Languages() const {
    std::vector<std::string> out;
    const auto& languages = handle_->Mmdb.metadata.languages;
    for (std::size_t i = 0; i < languages.count; ++i)
        if (languages.names && languages.names[i]) out.emplace_back(languages.names[i]);
    return out;
}

namespace {

MMDB_search_node_s ReadNode(const MMDB_s& mmdb, std::uint64_t node) {
    MMDB_search_node_s n{};
    if (node > 0xFFFFFFFFu) throw MmdbError("the search tree points to node " + Decimal(node) + ", beyond the tree");
    int rc = MMDB_read_node(&mmdb, static_cast<std::uint32_t>(node), &n);
    if (rc != MMDB_SUCCESS)
        throw MmdbError("cannot read node " + Decimal(node) + " of the search tree: " + MMDB_strerror(rc));
    return n;
}

// Where the IPv4 addresses begin: a node, one data record for all of them, or nothing.
struct Ipv4Root {
    enum { Node, Data, Empty } Kind = Empty;
    std::uint64_t Value = 0;
};

// An IPv6 tree keeps the IPv4 addresses under ::/96, so 96 steps go left, the branch for a 0 bit.
// A data record met on the way covers all of ::/96 and thus every IPv4 address. The fixed number
// of steps also ends the loop when damaged nodes point back at themselves.
Ipv4Root FindIpv4Root(const MMDB_s& mmdb) {
    if (mmdb.metadata.ip_version == 4) return {Ipv4Root::Node, 0};
    std::uint64_t node = 0;
    for (int depth = 0; depth < 96; ++depth) {
        MMDB_search_node_s n = ReadNode(mmdb, node);
        switch (n.left_record_type) {
        case MMDB_RECORD_TYPE_SEARCH_NODE: node = n.left_record; break;
        case MMDB_RECORD_TYPE_DATA: return {Ipv4Root::Data, n.left_record_entry.offset};
        case MMDB_RECORD_TYPE_EMPTY: return {Ipv4Root::Empty, 0};
        default: throw MmdbError("the search tree holds an invalid record at node " + Decimal(node));
        }
    }
    return {Ipv4Root::Node, node};
}

// Queues one child: prefix and depth are the child's, while node is the parent and serves the
// error text alone. An empty record queues nothing and leaves a gap in the ranges.
void Push(std::vector<Frame>& stack, const MMDB_search_node_s& n, bool right, std::uint32_t prefix, std::uint8_t depth,
          std::uint64_t node) {
    std::uint8_t type = right ? n.right_record_type : n.left_record_type;
    switch (type) {
    case MMDB_RECORD_TYPE_SEARCH_NODE:
        stack.push_back({right ? n.right_record : n.left_record, prefix, depth, FrameKind::Node});
        break;
    case MMDB_RECORD_TYPE_DATA:
        stack.push_back({(right ? n.right_record_entry : n.left_record_entry).offset, prefix, depth, FrameKind::Data});
        break;
    case MMDB_RECORD_TYPE_EMPTY: break;
    default: throw MmdbError("the search tree holds an invalid record at node " + Decimal(node));
    }
}

}  // namespace

std::vector<MmdbNetwork> MmdbFile::Ipv4Networks(std::uint64_t* networks, const WalkProgress& progress) const {
    const MMDB_s& mmdb = handle_->Mmdb;
    std::vector<MmdbNetwork> out;
    std::uint64_t seen = 0;
    if (!networks) networks = &seen;
    *networks = 0;
    Ipv4Root root = FindIpv4Root(mmdb);
    if (root.Kind == Ipv4Root::Empty) return out;
    if (root.Kind == Ipv4Root::Data) {
        out.push_back({0, 0xFFFFFFFFu, static_cast<std::uint32_t>(root.Value), 1});
        *networks = 1;
        return out;
    }
    const std::uint64_t nodes = mmdb.metadata.node_count;
    std::uint64_t visits = 0;
    std::vector<Frame> stack{{root.Value, 0, 0, FrameKind::Node}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        if (f.Kind == FrameKind::Data) {
            // f.Depth is the prefix length of the network.
            std::uint32_t host = f.Depth == 0 ? 0xFFFFFFFFu : f.Depth == 32 ? 0 : (1u << (32 - f.Depth)) - 1;
            auto data = static_cast<std::uint32_t>(f.Value);
            ++*networks;
            if (!out.empty() && out.back().Data == data && out.back().End + 1 == f.Prefix) {
                out.back().End = f.Prefix | host;
                ++out.back().Networks;
            } else {
                out.push_back({f.Prefix, f.Prefix | host, data, 1});
            }
            continue;
        }
        if (++visits > nodes) throw MmdbError("the search tree reaches some nodes twice; it is damaged");
        // Data may sit at depth 32, but a node there would need a 33rd bit, and the shift by 31 -
        // Depth below would be negative.
        if (f.Depth >= 32) throw MmdbError("the IPv4 search tree is deeper than 32 bits; it is damaged");
        if (progress && visits % kProgressStep == 0) progress(visits, nodes);
        MMDB_search_node_s n = ReadNode(mmdb, f.Value);
        auto depth = static_cast<std::uint8_t>(f.Depth + 1);
        // Right goes on the stack first so that left, the lower half, is popped first; the address
        // order of the output and the joining above depend on it.
        Push(stack, n, true, f.Prefix | (1u << (31 - f.Depth)), depth, f.Value);
        Push(stack, n, false, f.Prefix, depth, f.Value);
    }
    return out;
}

// Walks from the root of the whole tree and passes over the IPv4 subtree by its node number, so an
// alias of it neither adds to the count nor uses up the visit limit. Branch order does not matter
// here.
std::uint64_t MmdbFile::Ipv6OnlyNetworks(const WalkProgress& progress) const {
    const MMDB_s& mmdb = handle_->Mmdb;
    if (mmdb.metadata.ip_version != 6) return 0;
    Ipv4Root root = FindIpv4Root(mmdb);
    const std::uint64_t nodes = mmdb.metadata.node_count;
    struct Item {
        std::uint64_t Node;
        std::uint8_t Depth;
        bool ZeroPath;  // every bit so far 0: the way to ::/96
    };
    std::uint64_t visits = 0, count = 0;
    std::vector<Item> stack{{0, 0, true}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (++visits > nodes) throw MmdbError("the search tree reaches some nodes twice; it is damaged");
        if (it.Depth >= 128) throw MmdbError("the search tree is deeper than 128 bits; it is damaged");
        if (progress && visits % kProgressStep == 0) progress(visits, nodes);
        MMDB_search_node_s n = ReadNode(mmdb, it.Node);
        for (bool right : {false, true}) {
            // With only left turns behind it, a record at depth 96 or less contains ::/96. One at
            // depth 64 on the zero path is therefore left out, while one at depth 64 after a right
            // turn is counted.
            bool zero = it.ZeroPath && !right;
            std::uint8_t type = right ? n.right_record_type : n.left_record_type;
            std::uint64_t value = right ? n.right_record : n.left_record;
            if (type == MMDB_RECORD_TYPE_SEARCH_NODE) {
                // The IPv4 subtree, under ::/96 and wherever it is aliased.
                if (root.Kind == Ipv4Root::Node && value == root.Value) continue;
                stack.push_back({value, static_cast<std::uint8_t>(it.Depth + 1), zero});
            } else if (type == MMDB_RECORD_TYPE_DATA) {
                // A network that holds ::/96 was read as the whole IPv4 space.
                if (!(zero && it.Depth + 1 <= 96)) ++count;
            } else if (type != MMDB_RECORD_TYPE_EMPTY) {
                throw MmdbError("the search tree holds an invalid record at node " + Decimal(it.Node));
            }
        }
    }
    return count;
}

MmdbRecordTexts MmdbFile::Texts(std::uint32_t data, const MmdbRecordRequest& request) const {
    const MmdbData& d = *handle_->Data;
    // The whole record is counted first, within the limit: the lookups
    // below then never pass more than that.
    d.Walk(data, request.ValueLimit);
    MmdbRecordTexts out;
    // Tries a path such as subdivisions.0.names.en for each language in the request's order and
    // returns the first text that is not empty. The last path element is a slot refilled on each
    // turn.
    auto name = [&](const std::vector<std::string>& object) -> std::string_view {
        std::vector<std::string> path = object;
        path.push_back("names");
        path.emplace_back();
        for (const std::string& lang : request.Languages) {
            path.back() = lang;
            std::optional<MmdbValue> v = d.Find(data, path);
            if (v && !d.Text(*v).empty()) return d.Text(*v);
        }
        return {};
    };
    if (request.Names) {
        std::vector<std::string_view> parts;
        std::string_view country;
        for (const char* object : {"country", "registered_country", "continent"}) {
            country = name({object});
            if (!country.empty()) break;
        }
        if (!country.empty()) parts.push_back(country);
        auto add = [&](std::string_view n) {
            if (n.empty()) return;
            for (std::string_view p : parts)
                if (p == n) return;
            parts.push_back(n);
        };
        auto join = [&] {
            std::string text;
            for (std::string_view p : parts) {
                if (!text.empty()) text += ' ';
                text += p;
            }
            return text;
        };
        // Each level is a snapshot of parts as it grows: Germany, then Germany Bavaria, then
        // Germany Bavaria Munich. When a name is missing or repeats an earlier one, the level
        // equals the one before it.
        out.Location[static_cast<std::size_t>(NameLevel::Country)] = join();
        add(name({"subdivisions", "0"}));
        out.Location[static_cast<std::size_t>(NameLevel::Subdivision)] = join();
        add(name({"city"}));
        out.Location[static_cast<std::size_t>(NameLevel::City)] = join();
    }
    for (const std::vector<std::string>& path : request.Paths) {
        std::optional<MmdbValue> v = d.Find(data, path);
        if (!v) {
            // Every path adds one entry, so Values lines up with request.Paths by index. A missing
            // value gives nullopt, but a map with no name in the wanted languages gives an empty
            // string.
            out.Values.emplace_back();
            continue;
        }
        std::string text;
        if (v->Type == MmdbType::Map) {  // a map of names
            for (const std::string& lang : request.Languages) {
                std::optional<MmdbValue> n = d.Find(*v, {lang});
                if (n && !d.Text(*n).empty()) {
                    text = d.Text(*n);
                    break;
                }
            }
        } else {
            text = d.ScalarText(*v);
        }
        out.Values.emplace_back(std::move(text));
    }
    return out;
}

// Collects the paths in the callback, so those seen before Walk throws are still returned. A path
// can come up twice, for instance when a map repeats a key; the search drops the repeat and keeps
// the record's order.
std::vector<std::string> MmdbFile::RecordPaths(std::uint32_t data, std::uint64_t limit) const {
    std::vector<std::string> paths;
    try {
        handle_->Data->Walk(data, limit, [&](const std::string& path) {
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        });
    } catch (const MmdbError&) {
        // What was seen before the limit or the damage is all there is to say.
    }
    return paths;
}

}  // namespace jorvip::maintain
