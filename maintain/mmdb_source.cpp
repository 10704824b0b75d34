#include "maintain/mmdb_source.h"

#include <maxminddb.h>

#include <cerrno>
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

using Item = const MMDB_entry_data_list_s*;

// A data record decoded once by libmaxminddb into its flat list: a map or
// array item is followed by its members (keys and values in turn).
class DecodedRecord {
public:
    DecodedRecord(const MMDB_s& mmdb, std::uint32_t data) {
        MMDB_entry_s entry{&mmdb, data};
        int rc = MMDB_get_entry_data_list(&entry, &list_);
        if (rc != MMDB_SUCCESS) {
            MMDB_free_entry_data_list(list_);
            throw MmdbError("cannot read the data record at offset " + Decimal(data) + ": " + MMDB_strerror(rc));
        }
    }
    ~DecodedRecord() { MMDB_free_entry_data_list(list_); }
    DecodedRecord(const DecodedRecord&) = delete;
    DecodedRecord& operator=(const DecodedRecord&) = delete;

    Item Root() const { return list_; }

    // The value under `key` of the map `map`, or null.
    static Item Member(Item map, std::string_view key) {
        if (!map || map->entry_data.type != MMDB_DATA_TYPE_MAP) return nullptr;
        Item p = map->next;
        for (std::uint32_t i = 0; i < map->entry_data.data_size && p; ++i) {
            Item value = p->next;
            if (!value) return nullptr;
            if (p->entry_data.type == MMDB_DATA_TYPE_UTF8_STRING &&
                std::string_view(p->entry_data.utf8_string, p->entry_data.data_size) == key)
                return value;
            p = Skip(value);
        }
        return nullptr;
    }

    // Element `index` of the array `array`, or null.
    static Item Element(Item array, std::uint32_t index) {
        if (!array || array->entry_data.type != MMDB_DATA_TYPE_ARRAY || index >= array->entry_data.data_size)
            return nullptr;
        Item p = array->next;
        for (std::uint32_t i = 0; i < index && p; ++i) p = Skip(p);
        return p;
    }

    // A member by name, or an array element by number.
    static Item Step(Item at, const std::string& part) {
        if (at && at->entry_data.type == MMDB_DATA_TYPE_ARRAY) {
            if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
                return nullptr;
            return Element(at, static_cast<std::uint32_t>(std::stoul(part)));
        }
        return Member(at, part);
    }

    static std::string_view String(Item at) {
        if (!at || at->entry_data.type != MMDB_DATA_TYPE_UTF8_STRING) return {};
        return {at->entry_data.utf8_string, at->entry_data.data_size};
    }

    // The first of `languages` in the names map of `object`.
    static std::string_view Name(Item object, const std::vector<std::string>& languages) {
        Item names = Member(object, "names");
        for (const std::string& lang : languages) {
            std::string_view n = String(Member(names, lang));
            if (!n.empty()) return n;
        }
        return {};
    }

private:
    // The item behind the value at `p`, with everything inside it.
    static Item Skip(Item p) {
        std::uint64_t pending = 1;  // values still to pass
        while (p && pending > 0) {
            --pending;
            if (p->entry_data.type == MMDB_DATA_TYPE_MAP)
                pending += 2ull * p->entry_data.data_size;
            else if (p->entry_data.type == MMDB_DATA_TYPE_ARRAY)
                pending += p->entry_data.data_size;
            p = p->next;
        }
        return p;
    }

    MMDB_entry_data_list_s* list_ = nullptr;
};

std::string ValueText(Item value, const std::vector<std::string>& languages) {
    if (!value) return {};
    const MMDB_entry_data_s& v = value->entry_data;
    char buffer[64];
    switch (v.type) {
    case MMDB_DATA_TYPE_UTF8_STRING: return std::string(v.utf8_string, v.data_size);
    case MMDB_DATA_TYPE_UINT16: return Decimal(v.uint16);
    case MMDB_DATA_TYPE_UINT32: return Decimal(v.uint32);
    case MMDB_DATA_TYPE_UINT64: return Decimal(v.uint64);
    case MMDB_DATA_TYPE_INT32: return std::to_string(v.int32);
    case MMDB_DATA_TYPE_BOOLEAN: return v.boolean ? "true" : "false";
    case MMDB_DATA_TYPE_DOUBLE: std::snprintf(buffer, sizeof buffer, "%g", v.double_value); return buffer;
    case MMDB_DATA_TYPE_FLOAT: std::snprintf(buffer, sizeof buffer, "%g", double{v.float_value}); return buffer;
    case MMDB_DATA_TYPE_MAP:  // a map of names
        for (const std::string& lang : languages) {
            std::string_view n = DecodedRecord::String(DecodedRecord::Member(value, lang));
            if (!n.empty()) return std::string(n);
        }
        return {};
    default: return {};
    }
}

}  // namespace

MmdbTexts MmdbFile::Texts(std::uint32_t data, const std::vector<std::string>& languages, NameLevel level,
                          const std::vector<std::string>* areaPath) const {
    DecodedRecord record(handle_->Mmdb, data);
    Item root = record.Root();
    MmdbTexts out;
    std::vector<std::string_view> parts;
    std::string_view name;
    for (const char* object : {"country", "registered_country", "continent"}) {
        name = DecodedRecord::Name(DecodedRecord::Member(root, object), languages);
        if (!name.empty()) break;
    }
    if (!name.empty()) parts.push_back(name);
    auto add = [&](Item object) {
        std::string_view n = DecodedRecord::Name(object, languages);
        if (n.empty()) return;
        for (std::string_view p : parts)
            if (p == n) return;
        parts.push_back(n);
    };
    if (level != NameLevel::Country) add(DecodedRecord::Element(DecodedRecord::Member(root, "subdivisions"), 0));
    if (level == NameLevel::City) add(DecodedRecord::Member(root, "city"));
    for (std::string_view p : parts) {
        if (!out.Location.empty()) out.Location += ' ';
        out.Location += p;
    }
    if (areaPath && !areaPath->empty()) {
        Item at = root;
        for (const std::string& part : *areaPath) at = DecodedRecord::Step(at, part);
        out.Area = ValueText(at, languages);
    }
    return out;
}

std::string MmdbFile::LocationName(std::uint32_t data, const std::vector<std::string>& languages,
                                   NameLevel level) const {
    return Texts(data, languages, level, nullptr).Location;
}

std::string MmdbFile::FieldText(std::uint32_t data, const std::vector<std::string>& path,
                                const std::vector<std::string>& languages) const {
    return Texts(data, languages, NameLevel::Country, &path).Area;
}

}  // namespace jorvip::maintain
