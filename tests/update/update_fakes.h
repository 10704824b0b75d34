// Stand-ins and fixtures for the update's tests: a recording view, small
// databases from tables, and an update site on a loopback server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/writer.h"
#include "tests/common/fakes.h"
#include "tests/update/http_test_server.h"
#include "update/package.h"
#include "update/update_dialog_core.h"

namespace jorvip::test {

// Records what the handlers do to the dialog's controls.
class FakeUpdateView final : public UpdateView {
public:
    std::string label1 = G("当前数据库记录：0条");
    std::string label3 = "0";
    std::string label4 = "/0K";
    std::string label5 = G("Jorv网络提供下载");
    bool recordLineShown = true;
    int label1Repaints = 0;
    int progressShows = 0;
    int label3Repaints = 0;
    std::int64_t barMaximum = 100;
    std::int64_t barPosition = 0;
    bool buttonsEnabled = true;
    std::vector<bool> buttonChanges;
    std::vector<std::string> opened;
    int processed = 0;
    int closed = 0;

    void SetLabel1Caption(std::string_view t) override { label1 = t; }
    void SetLabel3Caption(std::string_view t) override { label3 = t; }
    void SetLabel4Caption(std::string_view t) override { label4 = t; }
    void SetLabel5Caption(std::string_view t) override { label5 = t; }
    void ShowRecordCountLine(bool repaintNow) override {
        recordLineShown = true;
        if (repaintNow) ++label1Repaints;
    }
    void ShowProgressLine() override {
        recordLineShown = false;
        ++progressShows;
    }
    void RepaintLabel3() override { ++label3Repaints; }
    void SetBarMaximum(std::int64_t m) override { barMaximum = m; }
    void SetBarPosition(std::int64_t p) override { barPosition = p; }
    void SetBarToMaximum() override { barPosition = barMaximum; }
    void SetButtonsEnabled(bool enabled) override {
        buttonsEnabled = enabled;
        buttonChanges.push_back(enabled);
    }
    void OpenUrl(const std::string& url) override { opened.push_back(url); }
    void ProcessEvents() override { ++processed; }
    void CloseDialog() override { ++closed; }
};

// A database of `ranges` records from a small generated table, with the
// version record dated year/month/day (Area "Y年M月D日" + suffix).
std::vector<std::uint8_t> DatedDatabase(int year, int month, int day, int ranges = 40,
                                        const std::string& suffixUtf8 = " 测试数据");

inline std::string Bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// One zlib stream with a single stored block: exactly data.size() + 11 bytes.
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& data);

inline constexpr char kDescriptorPath[] = "/ip/copywrite.rar";
std::string PartPath(int part);

// The addresses of a loopback site, a short stall time-out, libcurl linked
// directly, and the file name test of the show step switched off unless asked for.
UpdateOptions SiteOptions(const TestHttpServer& server);

// Serves a package's descriptor and parts.
void Publish(TestHttpServer& server, const UpdatePackage& package);
void PublishDescriptor(TestHttpServer& server, const UpdateDescriptor& descriptor);

// The download message with SiteOptions' download page.
std::string DownloadMessage();

}  // namespace jorvip::test
