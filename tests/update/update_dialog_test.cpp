// The dialog's handlers apart from the run: descriptor fetch, show step,
// progress display and link.
#include <gtest/gtest.h>

#include <cstring>

#include "database/location.h"
#include "tests/update/update_fakes.h"
#include "database/version_record.h"

namespace jorvip {
namespace {

using test::Answer;
using test::Box;
using test::G;
using test::TestHttpServer;

// Differs between callers only in its date unless they change more, so a test can recognise a
// descriptor by DatabaseDate alone.
UpdateDescriptor SampleDescriptor(std::int32_t date) {
    UpdateDescriptor d;
    d.Magic = kDescriptorMagic;
    d.DatabaseDate = date;
    d.PartCount = 3;
    d.Checksum = 0x12345678;
    d.DescrambleStart = 0x4321;
    SetDescriptorText(d.LinkCaption, G("新版数据库下载"));
    SetDescriptorText(d.LinkUrl, "http://link.example/new");
    return d;
}

// Built from the iterator range and not from a C string, because the encoded bytes may contain
// zeros.
std::string DescriptorBody(const UpdateDescriptor& d) {
    DescriptorBytes b = EncodeDescriptor(d);
    return std::string(b.begin(), b.end());
}

// The order of the members matters: `dialog` is built from the view, the boxes and the server, so
// it is declared last and destroyed first.
class DialogTest : public ::testing::Test {
protected:
    TestHttpServer server;
    test::FakeUpdateView view;
    test::RecordingBoxes boxes;
    UpdateDialogCore dialog{view, boxes, test::SiteOptions(server)};
};

// A descriptor counts only when it is exactly 280 bytes long, starts with the right magic and
// comes with a successful status. Each rejected case breaks just one of these.
TEST_F(DialogTest, GetCopyWriteAcceptsOnlyExactlyOneDescriptor) {
    const std::string valid = DescriptorBody(SampleDescriptor(40700));
    std::string reversed = valid, lower = valid;
    // Overwrites just the four magic bytes in place, so length and remaining content stay valid
    // and only the magic can cause the rejection.
    std::memcpy(reversed.data(), "BDQV", 4);
    std::memcpy(lower.data(), "vqdb", 4);
    struct Case {
        const char* name;
        Answer answer;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"valid", Answer::Ok(valid), true},
        {"279 bytes", Answer::Ok(valid.substr(0, 279)), false},
        {"281 bytes", Answer::Ok(valid + '\0'), false},
        {"reversed magic", Answer::Ok(reversed), false},
        {"lower-case magic", Answer::Ok(lower), false},
        {"404 with a descriptor as its page", Answer::Status404(valid), false},
        {"redirect to a valid descriptor", Answer::Redirect("/valid"), false},
    };
    // The redirect's target really holds a valid descriptor. Following it would make that case
    // succeed, and the request count checked after the loop would show it.
    server.Serve("/valid", Answer::Ok(valid));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Serve(test::kDescriptorPath, c.answer);
        // Date 1 marks the old contents: after a failure it must still be there, after a success
        // it must be 40700. The link is the same in both descriptors, so its check holds either
        // way.
        UpdateDescriptor buffer = SampleDescriptor(1);  // an earlier descriptor
        EXPECT_EQ(dialog.GetCopyWrite(&buffer), c.valid);
        EXPECT_EQ(buffer.DatabaseDate, c.valid ? 40700 : 1) << "the buffer is touched only on success";
        EXPECT_EQ(buffer.LinkUrlText(), "http://link.example/new");
    }
    EXPECT_EQ(server.Requests("/valid"), 0);
    EXPECT_TRUE(boxes.boxes.empty()) << "GetCopyWrite shows nothing";
}

// Size and magic are the only things judged. A negative date, no parts and empty texts are handed
// on unchanged, so callers have to cope with such values.
TEST_F(DialogTest, GetCopyWriteTakesOddValuesAsTheyCome) {
    UpdateDescriptor d = SampleDescriptor(-3);
    d.PartCount = 0;
    SetDescriptorText(d.LinkCaption, "");
    SetDescriptorText(d.LinkUrl, "");
    server.Serve(test::kDescriptorPath, Answer::Ok(DescriptorBody(d)));
    UpdateDescriptor buffer;
    ASSERT_TRUE(dialog.GetCopyWrite(&buffer));
    EXPECT_EQ(buffer.DatabaseDate, -3);
    EXPECT_EQ(buffer.PartCount, 0);
    EXPECT_EQ(buffer.LinkCaptionText(), "");
}

// Dates are day numbers counted from 30 December 1899, which is day 0; 5 May 2011 is 40668. The
// country text must match exactly, neither shorter nor longer, while the area may have leading
// spaces, leading zeros and text after the day. Year 67547 becomes 67547 - 65536 = 2011, but 12000
// is below 65536, stays as it is and is refused.
TEST(VersionRecordDateTest, DerivedFromTheLastRecord) {
    struct Case {
        const char* country;
        const char* area;
        std::optional<std::int32_t> date;
    };
    for (const Case& c : std::vector<Case>{
             {"Jorv网络", "2011年5月5日 数据", 40668},
             {"Jorv网络", "  2011年05月05日", 40668},
             {"Jorv网络", "1899年12月30日", 0},
             {"Jorv网络", "67547年1月1日", DayNumber(2011, 1, 1)},  // the year is taken modulo 65536
             {"Jorv网络", "2011年5日", std::nullopt},                // "年" without "月"
             {"Jorv网络", "2011年5月", std::nullopt},               // no day
             {"Jorv网络", "2011年0月5日", std::nullopt},
             {"Jorv网络", "年5月5日", std::nullopt},                // no year
             {"Jorv网络", "2011年2月30日", std::nullopt},           // no such day
             {"Jorv网络", "2011年13月1日", std::nullopt},
             {"Jorv网络", "12000年1月1日", std::nullopt},
             {"Jorv", "2011年5月5日", std::nullopt},
             {"Jorv网络公司", "2011年5月5日", std::nullopt},
         }) {
        SCOPED_TRACE(std::string(c.country) + " / " + c.area);
        IpRecord r;
        std::strcpy(r.Country, G(c.country).c_str());
        std::strcpy(r.Area, G(c.area).c_str());
        EXPECT_EQ(VersionRecordDate(r), c.date);
    }
}

// The offer has the same day number as the database, 40668. An equal date is not newer, so the
// user is told that no update is needed.
TEST_F(DialogTest, ShowWithAnUpToDateDatabase) {
    auto bytes = test::DatedDatabase(2011, 5, 5, 12);
    dialog.CurrentDatabase = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    // Set beforehand so that the check below can see FormShow clear it.
    dialog.Updated = true;
    server.Serve(test::kDescriptorPath, Answer::Ok(DescriptorBody(SampleDescriptor(40668))));
    dialog.FormShow();
    EXPECT_EQ(dialog.CurrentDate, 40668);
    EXPECT_FALSE(dialog.Updated);
    // The database is built with 12 and the label shows 13, as the record that carries the version
    // is counted too.
    EXPECT_EQ(view.label1, G("当前数据库记录：13条"));
    EXPECT_EQ(view.label1Repaints, 1);
    EXPECT_TRUE(view.recordLineShown);
    EXPECT_EQ(view.label5, G("新版数据库下载"));
    EXPECT_EQ(dialog.DialogLinkUrl, "http://link.example/new");
    // The first field is false for this notice and true for the error box in the test of an
    // unreadable descriptor.
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{false, G("当前数据库是最新版，无需升级！")}}));
    EXPECT_EQ(server.Requests(test::kDescriptorPath), 1);
    // The descriptor's request drove the progress display.
    EXPECT_EQ(view.barMaximum, 280);
    // The 280 bytes of the descriptor fill the bar completely; in kilobytes they are rounded up to
    // 1.
    EXPECT_EQ(view.barPosition, 280);
    EXPECT_EQ(view.label4, "/1K");
}

// One day later than the database's 40668 is enough to count as newer. The up-to-date message must
// then stay away.
TEST_F(DialogTest, ShowWithANewerOfferSaysNothing) {
    auto bytes = test::DatedDatabase(2011, 5, 5, 12);
    dialog.CurrentDatabase = std::make_shared<IpDatabase>(bytes.data(), bytes.size());
    server.Serve(test::kDescriptorPath, Answer::Ok(DescriptorBody(SampleDescriptor(40669))));
    dialog.FormShow();
    EXPECT_TRUE(boxes.boxes.empty());
}

// With no database open the current date is 0, so even day 1 is newer and no message appears.
TEST_F(DialogTest, ShowWithoutADatabaseOffersAnyPositiveDate) {
    server.Serve(test::kDescriptorPath, Answer::Ok(DescriptorBody(SampleDescriptor(1))));
    dialog.FormShow();
    EXPECT_EQ(dialog.CurrentDate, 0);
    EXPECT_EQ(view.label1, G("当前数据库记录：0条"));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Both attempts fail in different ways, first by status and then by length. Only after the second
// does one error box appear, and the link falls back to the site's own address, which must still
// open when clicked.
TEST_F(DialogTest, ShowWhenTheDescriptorCannotBeRead) {
    server.Script(test::kDescriptorPath, {Answer::Status404(), Answer::Ok("short")});
    dialog.FormShow();
    EXPECT_EQ(server.Requests(test::kDescriptorPath), 2);
    EXPECT_EQ(boxes.boxes, (std::vector<Box>{{true, G("读取升级数据错误！")}}));
    EXPECT_EQ(view.label5, G("Jorv网络提供下载"));
    EXPECT_EQ(dialog.DialogLinkUrl, "http://site.example/");
    dialog.Label5Click();
    EXPECT_EQ(view.opened, std::vector<std::string>{"http://site.example/"});
}

// A failed first attempt stays invisible to the user: the second answer supplies the link and no
// box is shown. Its date, 9, is above the 0 of a missing database, so the up-to-date message does
// not appear either.
TEST_F(DialogTest, ShowRetriesTheDescriptorOnce) {
    server.Script(test::kDescriptorPath, {Answer::Ok("not one"), Answer::Ok(DescriptorBody(SampleDescriptor(9)))});
    dialog.FormShow();
    EXPECT_EQ(server.Requests(test::kDescriptorPath), 2);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dialog.DialogLinkUrl, "http://link.example/new");
}

// The search goes by file name in the current directory; a file holding a single "x" is enough to
// be chosen.
TEST_F(DialogTest, ShowLooksForTheCandidateFileNames) {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.Path());
    test::WriteFile(dir.Path() / "Zelnor.dat", std::string("x"));
    // DatabaseFileName is global. It is reset here so that an earlier choice cannot decide the
    // result, and again at the end so that this one does not reach later tests.
    ResetDatabaseLocation();
    UpdateOptions options = test::SiteOptions(server);
    options.ChooseFileNameOnShow = true;
    // A dialog of its own is needed because the option has to be set before construction. Nothing
    // is served for the descriptor, so this show also goes through the failed fetch, which the
    // test leaves unchecked.
    UpdateDialogCore shown(view, boxes, options);
    shown.FormShow();
    EXPECT_EQ(DatabaseFileName, "Zelnor.dat");
    ResetDatabaseLocation();
}

TEST_F(DialogTest, LinkOpensOnlyWebAddresses) {
    struct Case {
        const char* url;
        bool opens;
    };
    for (const Case& c : std::vector<Case>{{"http://a.example/", true},
                                           {"HTTPS://a.example/", true},
                                           {"hTtP://a.example/", true},
                                           {"ftp://a.example/", false},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"http:/a.example/", false},
                                           {"/bin/sh", false},
                                           {"", false}}) {
        // The view keeps each opened address, so it is emptied to let the size speak for this case
        // alone.
        view.opened.clear();
        dialog.DialogLinkUrl = c.url;
        dialog.Label5Click();
        EXPECT_EQ(view.opened.size(), c.opens ? 1u : 0u) << c.url;
    }
}

// The expected size is rounded up to whole kilobytes: 1 byte gives 1, 1024 still gives 1, and 1025
// gives 2. The count shown by IdHTTPWork is rounded up in the same way.
TEST_F(DialogTest, ProgressKilobytes) {
    struct Case {
        std::int64_t bytes;
        const char* expected;
        const char* received;
    };
    for (const Case& c : std::vector<Case>{{0, "/0K", "0"}, {1, "/1K", "1"}, {1024, "/1K", "1"}, {1025, "/2K", "2"}}) {
        // Starts each case with nothing gathered, so the received figure comes from this transfer
        // alone.
        dialog.ReceivedBytes = 0;
        dialog.IdHTTPWorkBegin(c.bytes);
        EXPECT_EQ(view.label4, c.expected) << c.bytes;
        EXPECT_EQ(view.barMaximum, c.bytes);
        dialog.IdHTTPWork(c.bytes);
        EXPECT_EQ(view.label3, c.received) << c.bytes;
        EXPECT_EQ(view.barPosition, c.bytes);
    }
    // At the beginning of a transfer, the bytes gathered so far are rounded down instead: 1023
    // shows 0 and 2048 shows 2.
    for (auto [gathered, shown] : std::vector<std::pair<std::int32_t, const char*>>{{1023, "0"}, {2048, "2"}}) {
        dialog.ReceivedBytes = gathered;
        dialog.IdHTTPWorkBegin(100);
        EXPECT_EQ(view.label3, shown) << gathered;
    }
}

// The beginning swaps the record line for the progress display and the end swaps it back. In
// between, each work event repaints the count and lets the view process pending events once, which
// keeps the window alive during a blocking transfer.
TEST_F(DialogTest, ProgressLineDuringATransfer) {
    dialog.IdHTTPWorkBegin(10);
    EXPECT_FALSE(view.recordLineShown);
    EXPECT_EQ(view.progressShows, 1);
    dialog.IdHTTPWork(5);
    EXPECT_EQ(view.label3Repaints, 1);
    EXPECT_EQ(view.processed, 1);
    dialog.IdHTTPWorkEnd();
    EXPECT_TRUE(view.recordLineShown);
    EXPECT_EQ(view.label1Repaints, 0) << "no forced repaint at the end";
}

TEST_F(DialogTest, Button2Closes) {
    dialog.Button2Click();
    EXPECT_EQ(view.closed, 1);
}

}  // namespace
}  // namespace jorvip
