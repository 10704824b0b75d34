/*
 * Turns the joined parts of a download into a database image and judges it, and builds the parts'
 * URLs. CheckDownload descrambles the head, inflates, looks for records, compares the checksum and
 * last verifies the structure; the first step that fails decides the verdict. Each step relies on
 * the one before, as the checksum is taken over the inflated image. DeflateZlib is the packing
 * counterpart of InflateZlib.
 */
#include "update/download_check.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "database/ip_database.h"
#include "database/verify.h"
#include "support/download_checksum.h"
#include "support/gbk.h"
#include "update/bounded_growth.h"

namespace jorvip {

bool InflateZlib(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out, std::size_t limit) {
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    std::size_t inLeft = size;
    std::size_t chunk = std::size_t{1} << 16;
    bool ended = false;
    try {
        for (;;) {
            if (z.avail_in == 0 && inLeft > 0) {
                // zlib counts input in a uInt, so larger data is fed in pieces.
                z.avail_in = static_cast<uInt>(inLeft < UINT_MAX ? inLeft : UINT_MAX);
                inLeft -= z.avail_in;
            }
            std::size_t have = out.size();
            // Output that reaches the limit with the stream still open leaves ended false, and the
            // call fails with an empty buffer.
            if (have >= limit) break;
            std::size_t room = chunk;
            if (room > limit - have) room = limit - have;
            if (room > UINT_MAX) room = UINT_MAX;
            // Reserving first keeps resize from growing the storage past the limit by its own
            // rule.
            ReserveWithin(out, have + room, limit);
            out.resize(have + room);
            z.next_out = out.data() + have;
            z.avail_out = static_cast<uInt>(room);
            int rc = inflate(&z, Z_NO_FLUSH);
            // Drops the tail that inflate did not fill, so size() is again the count of real
            // bytes.
            out.resize(out.size() - z.avail_out);
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            // Z_BUF_ERROR here means the input ran out before the stream's end.
            if (rc != Z_OK) break;
            // The step grows with the output: full steps bring it to 64 KiB, 128 KiB, then 256
            // KiB.
            if (out.size() >= chunk) chunk = out.size();
        }
    } catch (...) {
        inflateEnd(&z);
        out.clear();
        throw;
    }
    // Bytes after the stream's end mean the parts do not make one stream.
    bool ok = ended && z.avail_in == 0 && inLeft == 0;
    inflateEnd(&z);
    if (!ok) out.clear();
    return ok;
}

std::vector<std::uint8_t> DeflateZlib(const std::uint8_t* data, std::size_t size, int level) {
    if (size > ULONG_MAX) throw std::length_error("too much data to compress");
    uLongf bound = compressBound(static_cast<uLong>(size));
    std::vector<std::uint8_t> out(bound);
    if (compress2(out.data(), &bound, data, static_cast<uLong>(size), level) != Z_OK)
        throw std::runtime_error("compression failed");
    // compress2 has replaced the upper bound with the real length.
    out.resize(bound);
    return out;
}

DownloadVerdict CheckDownload(std::vector<std::uint8_t>& download, Descrambler& descrambler, std::uint32_t checksum,
                              std::vector<std::uint8_t>& image, std::size_t limit) {
    if (limit > kMaxImageSize) limit = kMaxImageSize;
    // This changes the download itself and moves the descrambler on, so the start value must be
    // loaded beforehand and a second call on the same buffer would scramble it again.
    DescrambleHead(download.data(), download.size(), descrambler);
    if (!InflateZlib(download.data(), download.size(), image, limit)) return {DownloadCheck::InflateFailed, {}};
    if (image.empty() || RecordCount(image.data(), image.size()) == 0) return {DownloadCheck::NoRecords, {}};
    if (DownloadChecksum(image.data(), static_cast<std::int32_t>(image.size())) != checksum)
        return {DownloadCheck::ChecksumMismatch, {}};

    // Enough problems to find a structural one among order findings that come first.
    constexpr std::size_t kKept = 64;
    VerifyResult verified = VerifyDatabase(image.data(), image.size(), kKept);
    // Findings about order alone do not refuse the image; a structural problem does.
    if (verified.StructureProblemCount == 0) return {};
    DownloadVerdict verdict{DownloadCheck::Damaged, JORVIP_GBK("下载的数据库已损坏")};
    for (const VerifyProblem& p : verified.Problems) {
        if (p.Kind != VerifyProblemKind::Structure) continue;
        verdict.Reason += JORVIP_GBK("：") + (p.Record ? "record " + std::to_string(*p.Record) : std::string("header")) +
                          ": " + p.Message;
        break;
    }
    if (verified.StructureProblemCount > 1)
        verdict.Reason += JORVIP_GBK("（共 ") + std::to_string(verified.StructureProblemCount) + JORVIP_GBK(" 处）");
    return verdict;
}

std::string FormatPartUrl(const std::string& format, std::int32_t part) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", static_cast<int>(part));
    std::string out;
    out.reserve(format.size() + 8);
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Just "%02d" and "%%" are replaced, so the format never reaches printf. Part 3 turns
        // "a%02d" into "a03", and part 120 keeps its three digits. "%%02d" comes out as the plain
        // text "%02d".
        if (format.compare(i, 4, "%02d") == 0) {
            out += number;
            i += 3;
        } else if (format.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace jorvip
