/*
 * Reads typed values out of a MaxMind DB data section held in memory, addressed by byte offset.
 * Decode parses and checks one header, and Read builds on it by following a pointer and telling
 * where to go on. Skip, Find and Walk move from item to item with these two, while Text, Unsigned
 * and ScalarText turn a value from Read into text or a number. Those conversions check no bounds
 * themselves: they rely on Decode having done so. Malformed data ends in an MmdbError.
 */
#include "maintain/mmdb_data.h"

#include <cstdio>

namespace jorvip::maintain {
namespace {

std::string Decimal(std::uint64_t v) { return std::to_string(v); }

// std::to_string takes no 128-bit integer. The loop runs at least once, so zero gives "0".
std::string Decimal128(unsigned __int128 v) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

bool IsContainer(MmdbType t) { return t == MmdbType::Map || t == MmdbType::Array; }

// The bytes of a payload, or how large it may be, by type.
std::uint32_t MaxPayload(MmdbType t) {
    // These are upper limits for the integers, since the format lets leading zero bytes be
    // dropped: a Uint32 of 5 may take one byte, and 0 none.
    switch (t) {
    case MmdbType::Uint16: return 2;
    case MmdbType::Uint32:
    case MmdbType::Int32: return 4;
    case MmdbType::Uint64: return 8;
    case MmdbType::Uint128: return 16;
    default: return UINT32_MAX;
    }
}

}  // namespace

// Parses the header without following a pointer. What Size means depends on the type: entries of a
// map, elements of an array, the value itself of a boolean, otherwise bytes of payload.
MmdbData::Header MmdbData::Decode(std::uint64_t offset) const {
    auto byte = [&](std::uint64_t at) -> std::uint64_t {
        if (at >= size_)
            throw MmdbError("the data at offset " + Decimal(offset) + " runs past the end of the data section");
        return bytes_[at];
    };
    std::uint64_t at = offset;
    const std::uint64_t control = byte(at++);
    auto type = static_cast<std::uint8_t>(control >> 5);
    if (type == 0) {
        // Type 0 in the top three bits moves the type to the next byte, less 7: a byte of 1 means
        // type 8, and 8 means 15, the highest accepted.
        std::uint64_t extended = byte(at++);
        if (extended == 0 || extended > 8)
            throw MmdbError("the data at offset " + Decimal(offset) + " has an invalid extended type " +
                            Decimal(extended + 7));
        type = static_cast<std::uint8_t>(extended + 7);
    }
    Header h{static_cast<MmdbType>(type), 0, 0, 0};
    if (h.Type == MmdbType::Pointer) {
        // Two bits choose the length and the low three are the value's highest bits, which the
        // longest form ignores. The added constants let each form start where the shorter one
        // ends: the first reaches 7 * 256 + 255 = 2047, the second begins at 2048 and reaches
        // 526335.
        const std::uint64_t size = (control >> 3) & 3, high = control & 7;
        std::uint64_t value = 0;
        switch (size) {
        case 0: value = (high << 8 | byte(at)); break;
        case 1: value = (high << 16 | byte(at) << 8 | byte(at + 1)) + 2048; break;
        case 2: value = (high << 24 | byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2)) + 526336; break;
        default: value = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); break;
        }
        h.Payload = at + size + 1;
        h.Pointer = value;
        return h;
    }
    if (type == 12 || type == 13)
        throw MmdbError("the data at offset " + Decimal(offset) + " is a " +
                        (type == 12 ? "data cache container" : "end marker") + ", which no record may hold");
    // Sizes up to 28 stand in the control byte; 29, 30 and 31 announce one, two or three more
    // bytes. Each form again begins behind the last: 29 + 255 = 284, then 285. A 29 followed by a
    // byte of 10 means 39.
    std::uint64_t size = control & 0x1F;
    if (size == 29) {
        size = 29 + byte(at);
        at += 1;
    } else if (size == 30) {
        size = 285 + (byte(at) << 8 | byte(at + 1));
        at += 2;
    } else if (size == 31) {
        size = 65821 + (byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2));
        at += 3;
    }
    h.Size = static_cast<std::uint32_t>(size);
    h.Payload = at;
    const bool badSize = (h.Type == MmdbType::Double && size != 8) || (h.Type == MmdbType::Float && size != 4) ||
                         (h.Type == MmdbType::Boolean && size > 1) || size > MaxPayload(h.Type);
    if (badSize)
        throw MmdbError("the data at offset " + Decimal(offset) + " has an invalid size " + Decimal(size) +
                        " for its type");
    // Subtracting, once at is known to be within the section, cannot wrap. Maps and arrays are
    // exempt because their Size counts members, each checked when it is decoded itself; a boolean
    // has no payload.
    if (!IsContainer(h.Type) && h.Type != MmdbType::Boolean && (at > size_ || size_ - at < size))
        throw MmdbError("the data at offset " + Decimal(offset) + " runs past the end of the data section");
    return h;
}

// Follows at most one pointer, as a pointer to a pointer is refused. Type, Size and Payload then
// describe the target, while Next stays with the place that was read.
MmdbValue MmdbData::Read(std::uint64_t offset) const {
    Header h = Decode(offset);
    MmdbValue v;
    if (h.Type == MmdbType::Pointer) {
        const std::uint64_t behind = h.Payload;
        if (h.Pointer >= size_)
            throw MmdbError("the pointer at offset " + Decimal(offset) + " points to " + Decimal(h.Pointer) +
                            ", past the end of the data section");
        h = Decode(h.Pointer);
        if (h.Type == MmdbType::Pointer)
            throw MmdbError("the pointer at offset " + Decimal(offset) + " points to another pointer");
        // Behind the pointer, not behind its target: a two-byte pointer at 100 gives 102 wherever
        // it leads.
        v.Next = behind;
        v.Followed = true;
    } else {
        // For a map or array stored in place this is its first member, not the item behind it;
        // Skip gets past the whole.
        v.Next = IsContainer(h.Type) || h.Type == MmdbType::Boolean ? h.Payload : h.Payload + h.Size;
    }
    v.Type = h.Type;
    v.Size = h.Size;
    v.Payload = h.Payload;
    return v;
}

std::uint64_t MmdbData::Skip(std::uint64_t offset) const {
    // Each item takes at least one byte, so this ends within the data.
    std::uint64_t pending = 1, at = offset;
    // pending counts the items still to pass: a map of two entries adds four, its keys and values.
    // A pointer is passed over without being followed, as its target lies elsewhere.
    while (pending > 0) {
        --pending;
        Header h = Decode(at);
        if (h.Type == MmdbType::Pointer || h.Type == MmdbType::Boolean) {
            at = h.Payload;
        } else if (h.Type == MmdbType::Map) {
            pending += 2ull * h.Size;
            at = h.Payload;
        } else if (h.Type == MmdbType::Array) {
            pending += h.Size;
            at = h.Payload;
        } else {
            at = h.Payload + h.Size;
        }
    }
    return at;
}

// Descends one part of the path at a time, by key in a map and by index in an array. A missing
// key, an index out of range or a scalar on the way gives nullopt; an empty path gives v back.
std::optional<MmdbValue> MmdbData::Find(MmdbValue v, const std::vector<std::string>& path) const {
    for (const std::string& part : path) {
        if (v.Type == MmdbType::Map) {
            std::uint64_t at = v.Payload;
            bool found = false;
            for (std::uint32_t i = 0; i < v.Size && !found; ++i) {
                MmdbValue key = Read(at);
                if (key.Type != MmdbType::String)
                    throw MmdbError("a map key at offset " + Decimal(at) + " is no string");
                if (Text(key) == part) {
                    v = Read(key.Next);
                    found = true;
                } else {
                    // Passes the whole value, however deeply nested, to reach the next key.
                    at = Skip(key.Next);
                }
            }
            if (!found) return std::nullopt;
        } else if (v.Type == MmdbType::Array) {
            // Nine digits at most keep stoul from overflowing. Indexes count from 0, so "2" is the
            // third element.
            if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            std::uint64_t index = std::stoul(part);
            if (index >= v.Size) return std::nullopt;
            std::uint64_t at = v.Payload;
            // Elements differ in length, so the ones before must be passed one by one.
            for (std::uint64_t i = 0; i < index; ++i) at = Skip(at);
            v = Read(at);
        } else {
            return std::nullopt;
        }
    }
    return v;
}

// Visits everything below offset depth first, with a stack of its own instead of recursion, and
// returns the count of values, in which containers and keys count too: a map with one number in it
// makes 3. Pointers are followed, so data shared by several of them counts each time, which is
// what limit bounds. Paths are built only when onLeaf is given.
std::uint64_t MmdbData::Walk(std::uint64_t offset, std::uint64_t limit,
                             const std::function<void(const std::string& path)>& onLeaf) const {
    struct Frame {
        std::uint64_t At;    // the next member
        std::uint64_t Left;  // items still to read: keys and values of a map
        std::uint64_t Index;
        std::size_t PathSize;
        bool Map;
        bool Inline;  // stored in place, so that its parent goes on behind it
    };
    std::vector<Frame> stack;
    std::string path;
    std::uint64_t count = 0;
    auto count1 = [&] {
        if (++count > limit)
            throw MmdbExpansionError("it expands to more than " + Decimal(limit) + " values");
    };
    auto enter = [&](const MmdbValue& v) {
        count1();
        if (!IsContainer(v.Type)) {
            if (onLeaf) onLeaf(path);
            return;
        }
        // This also ends a pointer that leads back to a map around it, as each round adds a frame.
        if (stack.size() >= kMmdbMaxDepth)
            throw MmdbError("its maps and arrays nest deeper than " + Decimal(kMmdbMaxDepth) + " levels");
        const bool map = v.Type == MmdbType::Map;
        stack.push_back({v.Payload, map ? 2ull * v.Size : v.Size, 0, path.size(), map, !v.Followed});
    };
    enter(Read(offset));
    while (!stack.empty()) {
        Frame& f = stack.back();
        // Cuts off what the previous member added, leaving the container's own path.
        path.resize(f.PathSize);
        if (f.Left == 0) {
            // Copied because pop_back destroys the frame f refers to. At now lies behind the last
            // member, where the parent goes on if the container was stored in place; behind a
            // pointer the parent already has its position.
            Frame done = f;
            stack.pop_back();
            if (done.Inline && !stack.empty()) stack.back().At = done.At;
            continue;
        }
        if (f.Map) {
            MmdbValue key = Read(f.At);
            if (key.Type != MmdbType::String) throw MmdbError("a map key at offset " + Decimal(f.At) + " is no string");
            count1();
            f.At = key.Next;
            --f.Left;
            if (onLeaf) {
                if (!path.empty()) path += '.';
                path += Text(key);
            }
        } else if (onLeaf) {
            if (!path.empty()) path += '.';
            path += Decimal(f.Index);
        }
        ++f.Index;
        MmdbValue v = Read(f.At);
        --f.Left;
        // An inline map or array moves this frame on once it is done.
        f.At = IsContainer(v.Type) && !v.Followed ? v.Payload : v.Next;
        // Must come last: enter may grow the stack and leave f dangling, so At and Left are
        // updated before it.
        enter(v);
    }
    return count;
}

std::string_view MmdbData::Text(const MmdbValue& value) const {
    if (value.Type != MmdbType::String) return {};
    return {reinterpret_cast<const char*>(bytes_ + value.Payload), value.Size};
}

// Big-endian: the bytes 1 and 2 give 258, and an empty payload gives 0. Bytes past the eighth are
// ignored.
std::uint64_t MmdbData::Unsigned(const MmdbValue& value) const {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < value.Size && i < 8; ++i) v = v << 8 | bytes_[value.Payload + i];
    return v;
}

std::string MmdbData::ScalarText(const MmdbValue& value) const {
    char buffer[64];
    switch (value.Type) {
    case MmdbType::String: return std::string(Text(value));
    case MmdbType::Uint16:
    case MmdbType::Uint32:
    case MmdbType::Uint64: return Decimal(Unsigned(value));
    // A payload shorter than four bytes is not sign-extended: one byte of 0xFF is 255, four of
    // them are -1.
    case MmdbType::Int32: return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(Unsigned(value))));
    case MmdbType::Uint128: {
        unsigned __int128 v = 0;
        // Unsigned stops at eight bytes, so up to sixteen are gathered here.
        for (std::uint32_t i = 0; i < value.Size; ++i) v = v << 8 | bytes_[value.Payload + i];
        return Decimal128(v);
    }
    case MmdbType::Boolean: return value.Size ? "true" : "false";
    case MmdbType::Double: {
        // Gathering the bits as an integer brings them into the host's byte order before they are
        // copied. %g keeps six significant digits: 12.345678 becomes 12.3457.
        std::uint64_t bits = Unsigned(value);
        double d;
        static_assert(sizeof d == sizeof bits);
        __builtin_memcpy(&d, &bits, sizeof d);
        std::snprintf(buffer, sizeof buffer, "%g", d);
        return buffer;
    }
    case MmdbType::Float: {
        auto bits = static_cast<std::uint32_t>(Unsigned(value));
        float f;
        __builtin_memcpy(&f, &bits, sizeof f);
        std::snprintf(buffer, sizeof buffer, "%g", double{f});
        return buffer;
    }
    // Maps, arrays and raw bytes have no text form here and give an empty string.
    default: return {};
    }
}

}  // namespace jorvip::maintain
