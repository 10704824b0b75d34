/*
 * Builds the inputs of the update tests and puts them on a loopback server. DatedDatabase makes a
 * small image from a repeating table of places; a package made of such an image goes to Publish,
 * which serves the descriptor first and then the parts at numbered paths. SiteOptions leads a
 * dialog to those same paths, so the path format, the download page and the message text here have
 * to agree with each other.
 */
#include "tests/update/update_fakes.h"

#include <zlib.h>

#include <cstdio>

#include "update/curl_transport.h"

namespace jorvip::test {

std::vector<std::uint8_t> DatedDatabase(int year, int month, int day, int ranges, const std::string& suffixUtf8) {
    static const char* const kPlaces[][2] = {
        {"北京市", "电信"}, {"上海市", "联通"}, {"广东省", "移动"}, {"浙江省杭州市", "阿里云"},
        {"美国", "加利福尼亚州"}, {"日本", "东京都"}, {"德国", ""}, {"局域网", "对方和您在同一内部网"},
    };
    std::vector<WriterRecord> records;
    for (int i = 0; i < ranges; ++i) {
        const auto& place = kPlaces[i % 8];
        // Ranges follow each other without a gap, 65536 addresses apiece: i = 9 gives 0x01090000
        // to 0x0109FFFF. The start stays within 32 bits while i is below 0xFF00.
        std::uint32_t start = 0x01000000u + static_cast<std::uint32_t>(i) * 0x10000u;
        records.push_back({start, start + 0xFFFFu, G(place[0]), G(std::string(place[1]) + " " + std::to_string(i)),
                           std::nullopt});
    }
    VersionRecord version;
    version.Area = VersionDateText(year, month, day, G(suffixUtf8));
    return BuildDatabase(records, version);
}

std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out = {0x78, 0x01, 0x01};
    // A stored block has a 16-bit length, so data may hold at most 65535 bytes. The length goes
    // low byte first, followed by its complement, while the Adler-32 at the end goes high byte
    // first.
    auto len = static_cast<std::uint16_t>(data.size());
    out.push_back(static_cast<std::uint8_t>(len));
    out.push_back(static_cast<std::uint8_t>(len >> 8));
    out.push_back(static_cast<std::uint8_t>(~len));
    out.push_back(static_cast<std::uint8_t>(~len >> 8));
    out.insert(out.end(), data.begin(), data.end());
    uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

std::string PartPath(int part) {
    char name[32];
    std::snprintf(name, sizeof name, "/ip/ovelt.r%02d", part);
    return name;
}

UpdateOptions SiteOptions(const TestHttpServer& server) {
    UpdateOptions o;
    o.DescriptorUrl = server.Url(kDescriptorPath);
    // Has to match PartPath, including the two digits: part 3 ends in r03 in both.
    o.PartUrlFormat = server.Url("/ip/ovelt.r%02d");
    o.DownloadPageUrl = "http://download.example/ip";
    o.SiteUrl = "http://site.example/";
    o.Timeouts.Connect = Milliseconds(5000);
    o.Timeouts.Stall = Milliseconds(1000);
    o.Transport = &CurlHttpTransport();
    o.ChooseFileNameOnShow = false;
    return o;
}

void PublishDescriptor(TestHttpServer& server, const UpdateDescriptor& descriptor) {
    DescriptorBytes bytes = EncodeDescriptor(descriptor);
    server.Serve(kDescriptorPath, Answer::Ok(std::string(bytes.begin(), bytes.end())));
}

void Publish(TestHttpServer& server, const UpdatePackage& package) {
    PublishDescriptor(server, package.Descriptor);
    for (std::size_t i = 0; i < package.Parts.size(); ++i)
        server.Serve(PartPath(static_cast<int>(i)), package.Parts[i]);
}

std::string DownloadMessage() {
    return G("下载数据库错误，请重新下载或者到主页 http://download.example/ip 下载更新！");
}

}  // namespace jorvip::test
