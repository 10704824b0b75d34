// Complete verification of a database image, for `jorvip-cli check` and for
// anyone who wants to know whether a file is sound before trusting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace jorvip {

// What a problem threatens: Structure makes the image unreadable in part
// (offsets outside it or pointing into other data, texts without an end);
// Order, Version and Text leave every record readable.
enum class VerifyProblemKind {
    Structure,
    Order,    // a range backwards, out of order or overlapping another
    Version,  // no sound version record
    Text,     // a text that does not decode as GBK
};

struct VerifyProblem {
    std::optional<std::uint32_t> Record;  // none for the header
    std::string Message;                  // English; GBK where it quotes a text
    VerifyProblemKind Kind = VerifyProblemKind::Structure;
};

struct VerifyResult {
    std::uint64_t Size = 0;
    std::uint32_t Records = 0;        // RecordCount of the image
    std::uint64_t ProblemCount = 0;   // every problem found
    std::uint64_t StructureProblemCount = 0;  // those of kind Structure
    std::vector<VerifyProblem> Problems;  // the first of them, in the order found
    std::string VersionDate;          // "YYYY年M月D日" (GBK) when the version record is sound
    bool Ok() const { return ProblemCount == 0; }
};

// Checks the header, every index entry, record, redirect and text (inside the
// image, NUL-terminated within 255 bytes, valid GBK), that every record lies
// where records can be (not in the header or the index, not inside another
// record's texts or redirects), the order of the ranges and the version
// record. A text shared by many records is reported once, at the first.
// Keeps at most `keep` problems but counts all of them. Reads nothing outside
// the image, whatever its bytes say.
VerifyResult VerifyDatabase(const std::uint8_t* image, std::size_t size,
                            std::size_t keep = std::numeric_limits<std::size_t>::max());

}  // namespace jorvip
