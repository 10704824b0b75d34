#include "maintain/mmdb_source.h"

#include <maxminddb.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace jorvip::maintain {

struct MmdbFile::Handle {
    MMDB_s Mmdb{};
};

namespace {

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
constexpr std::uint64_t kProgressStep = 1 << 16;

enum class FrameKind : std::uint8_t { Node, Data };

struct Frame {
    std::uint64_t Value;  // node number or data offset
    std::uint32_t Prefix;
    std::uint8_t Depth;
    FrameKind Kind;
};

std::string Decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

bool LooksLikeMmdb(std::string_view tail) { return tail.find(kMetadataMarker) != std::string_view::npos; }

MmdbFile::MmdbFile(const std::string& path) : handle_(std::make_unique<Handle>()), path_(path) {
    int rc = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &handle_->Mmdb);
    if (rc != MMDB_SUCCESS) {
        std::string why = MMDB_strerror(rc);
        if (rc == MMDB_IO_ERROR) why += std::string(": ") + std::strerror(errno);
        handle_.reset();
        throw MmdbError(why);
    }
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
        out.push_back({0, 0xFFFFFFFFu, static_cast<std::uint32_t>(root.Value)});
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
            if (!out.empty() && out.back().Data == data && out.back().End + 1 == f.Prefix)
                out.back().End = f.Prefix | host;
            else
                out.push_back({f.Prefix, f.Prefix | host, data});
            continue;
        }
        if (++visits > nodes) throw MmdbError("the search tree reaches some nodes twice; it is damaged");
        if (f.Depth >= 32) throw MmdbError("the IPv4 search tree is deeper than 32 bits; it is damaged");
        if (progress && visits % kProgressStep == 0) progress(visits, nodes);
        MMDB_search_node_s n = ReadNode(mmdb, f.Value);
        auto depth = static_cast<std::uint8_t>(f.Depth + 1);
        Push(stack, n, true, f.Prefix | (1u << (31 - f.Depth)), depth, f.Value);
        Push(stack, n, false, f.Prefix, depth, f.Value);
    }
    return out;
}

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

namespace {

// The UTF-8 string at `path` (NULL-terminated) below the record at `data`.
bool StringAt(const MMDB_s& mmdb, std::uint32_t data, const char* const* path, std::string& out) {
    MMDB_entry_s entry{&mmdb, data};
    MMDB_entry_data_s value{};
    int rc = MMDB_aget_value(&entry, &value, path);
    if (rc == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR || rc == MMDB_INVALID_LOOKUP_PATH_ERROR) return false;
    if (rc != MMDB_SUCCESS)
        throw MmdbError("cannot read the data record at offset " + Decimal(data) + ": " + MMDB_strerror(rc));
    if (!value.has_data || value.type != MMDB_DATA_TYPE_UTF8_STRING || value.data_size == 0) return false;
    out.assign(value.utf8_string, value.data_size);
    return true;
}

// The first of `languages` in the names map at `object`.names (object may
// have an index: subdivisions.0).
bool NameAt(const MMDB_s& mmdb, std::uint32_t data, std::initializer_list<const char*> object,
            const std::vector<std::string>& languages, std::string& out) {
    const char* path[6] = {};
    std::size_t n = 0;
    for (const char* p : object) path[n++] = p;
    path[n++] = "names";
    for (const std::string& lang : languages) {
        path[n] = lang.c_str();
        path[n + 1] = nullptr;
        if (StringAt(mmdb, data, path, out)) return true;
    }
    return false;
}

}  // namespace

std::string MmdbFile::LocationName(std::uint32_t data, const std::vector<std::string>& languages,
                                   NameLevel level) const {
    const MMDB_s& mmdb = handle_->Mmdb;
    std::vector<std::string> parts;
    std::string name;
    if (NameAt(mmdb, data, {"country"}, languages, name) || NameAt(mmdb, data, {"registered_country"}, languages, name) ||
        NameAt(mmdb, data, {"continent"}, languages, name))
        parts.push_back(name);
    auto add = [&](std::initializer_list<const char*> object) {
        if (!NameAt(mmdb, data, object, languages, name)) return;
        for (const std::string& p : parts)
            if (p == name) return;
        parts.push_back(name);
    };
    if (level != NameLevel::Country) add({"subdivisions", "0"});
    if (level == NameLevel::City) add({"city"});
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::string MmdbFile::FieldText(std::uint32_t data, const std::vector<std::string>& path,
                                const std::vector<std::string>& languages) const {
    const MMDB_s& mmdb = handle_->Mmdb;
    std::vector<const char*> p;
    for (const std::string& s : path) p.push_back(s.c_str());
    p.push_back(nullptr);
    MMDB_entry_s entry{&mmdb, data};
    MMDB_entry_data_s value{};
    int rc = MMDB_aget_value(&entry, &value, p.data());
    if (rc == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR || rc == MMDB_INVALID_LOOKUP_PATH_ERROR) return {};
    if (rc != MMDB_SUCCESS)
        throw MmdbError("cannot read the data record at offset " + Decimal(data) + ": " + MMDB_strerror(rc));
    if (!value.has_data) return {};
    char buffer[64];
    switch (value.type) {
    case MMDB_DATA_TYPE_UTF8_STRING: return std::string(value.utf8_string, value.data_size);
    case MMDB_DATA_TYPE_UINT16: return Decimal(value.uint16);
    case MMDB_DATA_TYPE_UINT32: return Decimal(value.uint32);
    case MMDB_DATA_TYPE_UINT64: return Decimal(value.uint64);
    case MMDB_DATA_TYPE_INT32: return std::to_string(value.int32);
    case MMDB_DATA_TYPE_BOOLEAN: return value.boolean ? "true" : "false";
    case MMDB_DATA_TYPE_DOUBLE: std::snprintf(buffer, sizeof buffer, "%g", value.double_value); return buffer;
    case MMDB_DATA_TYPE_FLOAT: std::snprintf(buffer, sizeof buffer, "%g", double{value.float_value}); return buffer;
    case MMDB_DATA_TYPE_MAP: {
        std::string out;
        p.back() = nullptr;
        p.push_back(nullptr);
        for (const std::string& lang : languages) {
            p[p.size() - 2] = lang.c_str();
            if (StringAt(mmdb, data, p.data(), out)) return out;
        }
        return {};
    }
    default: return {};
    }
}

}  // namespace jorvip::maintain
