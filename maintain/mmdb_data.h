// The data section of a MaxMind DB file, read without trusting it: every
// offset is checked, a pointer is followed one step at a time, and nothing is
// expanded beyond what the caller asks for. libmaxminddb offers a whole
// record expanded without bound, or path lookups that recurse without bound
// over nested data; neither holds against a hostile file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jorvip::maintain {

class MmdbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A record that expands to more values than allowed.
class MmdbExpansionError : public MmdbError {
public:
    using MmdbError::MmdbError;
};

enum class MmdbType : std::uint8_t {
    Pointer = 1,
    String = 2,
    Double = 3,
    Bytes = 4,
    Uint16 = 5,
    Uint32 = 6,
    Map = 7,
    Int32 = 8,
    Uint64 = 9,
    Uint128 = 10,
    Array = 11,
    Boolean = 14,
    Float = 15,
};

struct MmdbValue {
    MmdbType Type = MmdbType::Map;
    std::uint32_t Size = 0;     // payload bytes; members of a map or an array; a boolean's value
    std::uint64_t Payload = 0;  // offset of the payload, or of the first member
    // Where reading goes on behind the item: behind the pointer when one was
    // followed, else behind a scalar's payload, or at the first member of a
    // map or an array (whose members follow it in place).
    std::uint64_t Next = 0;
    bool Followed = false;  // reached through a pointer
};

// How deep maps and arrays may nest, as libmaxminddb allows.
inline constexpr std::size_t kMmdbMaxDepth = 512;

class MmdbData {
public:
    // Pointers count from `bytes`.
    MmdbData(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // The item at `offset`, a pointer followed to its target. Throws
    // MmdbError when it lies outside the data or is no valid item.
    MmdbValue Read(std::uint64_t offset) const;
    // Where the item at `offset` ends, with everything stored inside it;
    // pointers are not followed.
    std::uint64_t Skip(std::uint64_t offset) const;
    // The value at `path` (map keys, array indexes) below the item at
    // `offset`; none when there is no such value.
    std::optional<MmdbValue> Find(std::uint64_t offset, const std::vector<std::string>& path) const {
        return Find(Read(offset), path);
    }
    std::optional<MmdbValue> Find(MmdbValue from, const std::vector<std::string>& path) const;
    // Every value below the item at `offset`, pointers followed, map keys
    // counted: throws MmdbExpansionError past `limit` values and MmdbError
    // past kMmdbMaxDepth levels. `onLeaf` receives the path of each value that
    // is no map or array ("city.names.en", "subdivisions.0.iso_code").
    std::uint64_t Walk(std::uint64_t offset, std::uint64_t limit,
                       const std::function<void(const std::string& path)>& onLeaf = {}) const;

    // A string's bytes; empty for other types.
    std::string_view Text(const MmdbValue& value) const;
    // A string as it is, a number in decimal, a boolean as true or false;
    // empty for maps, arrays and bytes.
    std::string ScalarText(const MmdbValue& value) const;

private:
    struct Header {
        MmdbType Type;
        std::uint32_t Size;
        std::uint64_t Payload;
        std::uint64_t Pointer;  // target of a pointer
    };
    Header Decode(std::uint64_t offset) const;
    std::uint64_t Unsigned(const MmdbValue& value) const;

    const std::uint8_t* bytes_;
    std::size_t size_;
};

}  // namespace jorvip::maintain
