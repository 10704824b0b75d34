// The update dialog on real widgets and the main window's 在线升级 button,
// against an update site on a loopback server and database files on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "app/application.h"
#include "app/memo_edit.h"
#include "app/unit1.h"
#include "database/location.h"
#include "support/gbk.h"
#include "support/program_path.h"
#include "support/settings.h"
#include "tests/app/qt_printers.h"
#include "tests/update/update_fakes.h"
#include "update/unit2.h"

namespace jorvip {
namespace {

using test::Answer;
using test::Box;
using test::G;
using test::TestHttpServer;

namespace fs = std::filesystem;

// The program's core speaks GBK while the widgets hold Unicode, so expected texts go through UTF-8
// on their way to a QString.
QString U(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

// Builds a descriptor whose date is what matters: it decides whether the dialog calls the database
// up to date. The two parts it announces are not published with it, so a run that accepts the
// offer needs part answers of its own.
UpdateDescriptor Offer(std::int32_t date, const std::string& captionGbk = G("新版数据库下载"),
                       const std::string& url = "http://link.example/new") {
    UpdateDescriptor d;
    d.Magic = kDescriptorMagic;
    d.DatabaseDate = date;
    d.PartCount = 2;
    SetDescriptorText(d.LinkCaption, captionGbk);
    SetDescriptorText(d.LinkUrl, url);
    return d;
}

// Counts the paint events that reach the watched widgets.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(std::initializer_list<QWidget*> widgets) {
        for (QWidget* w : widgets) w->installEventFilter(this);
    }
    // A widget that was never painted has no entry and counts as 0; find is used because
    // operator[] would insert one and can't be called in a const method.
    int Of(QObject* widget) const {
        auto it = counts_.find(widget);
        return it == counts_.end() ? 0 : it->second;
    }

protected:
    // Returning false lets the event go on to the widget, which therefore still paints itself
    // while being counted.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++counts_[watched];
        return false;
    }

private:
    std::map<QObject*, int> counts_;
};

// Each test gets its own working, program and home directories, a loopback server, and recorders
// for message boxes, exception reports and opened links. Global settings changed in SetUp are put
// back in TearDown, since the next test runs in the same process.
class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDatabaseLocation();
        OverrideProgramDirectory(programDir.Slash());
        cwd = std::make_unique<test::ScopedCwd>(work.Path());
        UpdateOptions options = test::SiteOptions(server);
        options.ChooseFileNameOnShow = true;  // as in the program
        TForm2::SetOptionsForTests(options);
        // Both hooks capture this fixture, so TearDown has to clear them before it is destroyed.
        SetExceptionReportHook([this](const QString&, const QString& message) { reports << message; });
        SetOpenUrlHook([this](const QString& url) { urls << url; });
        // The count passed in is one less than the record count the dialog reports: 30 gives 31
        // records and 3000 gives 3001. The old date, 5 May 2011, is day 40668, so an offer of
        // 40669 is the smallest that counts as newer.
        oldImage = test::DatedDatabase(2011, 5, 5, 30);
        newImage = test::DatedDatabase(2012, 1, 2, 3000, " 第二版");
    }
    void TearDown() override {
        // Any exception that reached the report hook during a test fails it here, even if every
        // other check passed.
        EXPECT_TRUE(reports.isEmpty()) << reports.join(QLatin1Char('|')).toStdString();
        // The window goes before the hooks, the options and the working directory it was created
        // under are undone.
        form.reset();
        TForm2::SetOptionsForTests(std::nullopt);
        SetExceptionReportHook({});
        SetOpenUrlHook({});
        cwd.reset();
        OverrideProgramDirectory("");
        ResetDatabaseLocation();
    }

    fs::path DbPath() const { return work.Path() / "Ovelt.DAT"; }

    TForm1& Window(bool shown) {
        form = std::make_unique<TForm1>(&boxes);
        if (shown) form->show();
        return *form;
    }

    // A dialog of the window, shown without a modal loop.
    std::unique_ptr<TForm2> OpenDialog(std::shared_ptr<const IpDatabase> lent = {}) {
        // The dialog needs a main window as its parent; a test that has not made one gets a hidden
        // one, which later dialogs in the same test share.
        if (!form) Window(false);
        auto dialog = std::make_unique<TForm2>(form.get(), boxes, [](const QString& url) { OpenInBrowser(url); });
        // The database has to be set before show, because the show step reads its date and record
        // count and compares the date with the offer. An empty pointer counts as date 0.
        dialog->CurrentDatabase() = std::move(lent);
        // The descriptor fetch on show is finished when this call returns, so callers can check
        // requests, boxes and labels straight away.
        dialog->show();
        return dialog;
    }

    // Clicks 在线升级; once the modal dialog is up and idle, runs `whileOpen`
    // on it and then closes it with 退出 unless `whileOpen` closed it.
    void ClickUpdate(const std::function<void(TForm2&)>& whileOpen) {
        bool ran = false;
        // The click on BitBtn4 further down does not return until the modal dialog has closed, so
        // the work on the dialog has to come from a timer that fires inside its event loop.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<TForm2*>(QApplication::activeModalWidget());
            // The dialog is busy while it fetches the descriptor on show; acting before that ends
            // would mix the test's clicks with the fetch.
            if (ran || !dialog || dialog->Busy()) return;
            // Marked before the callback runs, because a callback that starts an update processes
            // events itself and must not be entered a second time.
            ran = true;
            poll.stop();
            whileOpen(*dialog);
            if (dialog->isVisible()) dialog->Button2->click();
            if (dialog->isVisible()) {
                ADD_FAILURE() << "退出 did not close the dialog";
                // Without this forced close, a dialog that ignored 退出 would keep the modal loop
                // running and hang the test instead of failing it.
                dialog->done(QDialog::Rejected);
            }
        });
        poll.start();
        form->BitBtn4->click();
        EXPECT_TRUE(ran) << "the dialog never came up";
    }

    QStringList MemoLines() const {
        // Text that ends in a line break splits into one empty piece too many, as "a\nb\n" gives
        // "a", "b" and "". Only that last piece is dropped, so blank lines inside the memo still
        // count.
        QStringList lines = form->Memo1->Text().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }

    // Runs the program's own summary code on the image with recorders in place of widgets. Tests
    // can then compare the memo with what the image should show without repeating the wording.
    static QStringList SummaryOf(const std::vector<std::uint8_t>& image) {
        test::RecordingLines lines;
        test::RecordingBoxes none;
        MainWindowCore core(lines, none);
        core.Database = std::make_shared<IpDatabase>(image.data(), image.size());
        ShowDatabaseSummary(core);
        QStringList result;
        for (const std::string& line : lines.lines) result << U(line);
        return result;
    }

    UpdatePackage Package() const {
        PackOptions o;
        // Small parts make the new image span more than two, so a run has to join several
        // downloads, and a quit during part 1 still has a part 2 left to skip.
        o.PartSize = 4096;
        o.DescrambleStart = 0xBEEF;
        o.LinkCaption = G("下载新版");
        o.LinkUrl = "http://link.example/";
        return PackDatabase(newImage, o);
    }

    test::TempDir work;
    test::TempDir programDir;
    test::TempDir home;
    // Declared after home because its initialiser reads home's path; members are initialised in
    // the order of declaration.
    test::ScopedEnv data{"XDG_DATA_HOME", (home.Slash() + "data").c_str()};
    std::unique_ptr<test::ScopedCwd> cwd;
    TestHttpServer server;
    test::RecordingBoxes boxes;
    QStringList reports;
    QStringList urls;
    // Declared after the recorder it points to, so that it would also be destroyed before it.
    std::unique_ptr<TForm1> form;
    std::vector<std::uint8_t> oldImage, newImage;
};

// The first member tells an error box from an information box: being up to date is information, an
// unreadable descriptor is an error.
const Box kUpToDate{false, G("当前数据库是最新版，无需升级！")};
const Box kNoDescriptor{true, G("读取升级数据错误！")};

TEST_F(UpdateWindowTest, AnInstalledUpdateIsTheSourceByteForByteAndTheWindowShowsItsSummary) {
    test::WriteFile(DbPath(), oldImage);
    // The query text is set so that the end of the test can show that reloading the database
    // leaves the user's input alone.
    Window(true).Edit2->setText(QStringLiteral("1.2.3.4"));
    ASSERT_EQ(MemoLines(), SummaryOf(oldImage));
    const UpdatePackage package = Package();
    ASSERT_GT(package.Parts.size(), 2u);
    test::Publish(server, package);

    ClickUpdate([&](TForm2& dialog) {
        EXPECT_EQ(dialog.CurrentDatabase(), form->Database()) << "the window's own image is lent";
        // Dates are day numbers counted from 30 December 1899, which makes 5 May 2011 day 40668.
        EXPECT_EQ(dialog.CurrentDate(), 40668);
        EXPECT_EQ(dialog.Label1->text(), QStringLiteral("当前数据库记录：31条"));
        EXPECT_EQ(dialog.Label5->text(), QStringLiteral("下载新版"));
        EXPECT_TRUE(boxes.boxes.empty()) << "a newer offer shows nothing";

        dialog.Button1->click();
        // The click returns only when the whole run is over, so the installed file can be read on
        // the next line.
        EXPECT_EQ(test::ReadFile(DbPath()), test::Bytes(newImage)) << "not the source byte for byte";
        EXPECT_EQ(boxes.boxes, (std::vector<Box>{{false, G("成功更新IP数据库！\n\n记录总数：3001条\n"
                                                           "更新日期：2012年1月2日\n数据库版本：Jorv")}}));
        EXPECT_EQ(dialog.Label1->text(), QStringLiteral("当前数据库记录：3001条"));
        EXPECT_FALSE(dialog.Label1->isHidden());
        EXPECT_TRUE(dialog.Label2->isHidden() && dialog.Label3->isHidden() && dialog.Label4->isHidden());
        EXPECT_EQ(dialog.Bar->value(), dialog.Bar->maximum());
        EXPECT_TRUE(dialog.Button1->isEnabled() && dialog.Button2->isEnabled());
        EXPECT_EQ(MemoLines(), SummaryOf(oldImage)) << "the window reloads only once the dialog has closed";

        // The same offer again: nothing more is fetched than the descriptor.
        boxes.boxes.clear();
        // The dialog now compares the offer with the database it has just installed, whose date
        // equals the offered one, and so it stops after the descriptor.
        dialog.Button1->click();
        EXPECT_EQ(boxes.boxes, std::vector<Box>{kUpToDate});
        // One request came from the show step and one from each of the two clicks on 升级, while
        // part 0 stays at the single request of the first run.
        EXPECT_EQ(server.Requests(test::kDescriptorPath), 3) << "on show and by each run";
        EXPECT_EQ(server.Requests(test::PartPath(0)), 1);

        dialog.Button2->click();
        EXPECT_FALSE(dialog.isVisible());
        // 退出 closes with Rejected even after an install, so the result code can't tell whether the
        // database changed; Updated() has to be asked.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.Updated()) << "退出 after an install reports it";
    });

    EXPECT_EQ(RecordCount(*form->Database()), 3001u);
    EXPECT_EQ(MemoLines(), SummaryOf(newImage));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(boxes.boxes, std::vector<Box>{kUpToDate}) << "the reload shows no box";
}

// The database beside the program, in a directory the user may not write:
// the update lands in the user's data directory and the window shows it.
TEST_F(UpdateWindowTest, AnUpdateOfAProgramDirectoryThatMayNotBeWrittenGoesToTheUserDataDirectory) {
    // The working directory holds no database in this test, so the window finds the one beside the
    // program.
    test::WriteFile(programDir.Path() / "Ovelt.DAT", oldImage);
    ::chmod(programDir.Path().c_str(), 0555);
    // Mode 0555 keeps the read and search rights, so the old database still loads; what the
    // directory refuses is a new or replaced file.
    Window(true);
    ASSERT_EQ(MemoLines(), SummaryOf(oldImage));
    test::Publish(server, Package());
    ClickUpdate([&](TForm2& dialog) { dialog.Button1->click(); });
    ::chmod(programDir.Path().c_str(), 0755);
    // The fixture points XDG_DATA_HOME at the data directory under home, and the program adds its
    // own subdirectory below it.
    const fs::path user = home.Path() / "data" / "jorvip" / "Ovelt.DAT";
    EXPECT_EQ(test::ReadFile(user), test::Bytes(newImage));
    EXPECT_EQ(test::ReadFile(programDir.Path() / "Ovelt.DAT"), test::Bytes(oldImage));
    EXPECT_EQ(MemoLines(), SummaryOf(newImage));
    // The one box is the success message: falling back to the user's directory is not reported
    // separately.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(UpdateWindowTest, WithoutAValidDatabaseTheOpenErrorComesFirstAndTheDialogOpensAllTheSame) {
    // The text has no valid database structure, so the window already reports an error when it
    // opens. Box and memo lines are kept and then cleared, to show that 在线升级 brings up the same
    // ones again.
    test::WriteFile(DbPath(), std::string("not a database"));
    Window(true);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const Box openError = boxes.boxes[0];
    ASSERT_TRUE(openError.error);
    const QStringList errorLines = MemoLines();
    const auto image = form->Database();
    boxes.boxes.clear();
    form->Memo1->Clear();
    // Without a database the current date is 0, so even day 1 is newer and the show step adds no
    // box of its own.
    test::PublishDescriptor(server, Offer(1));

    ClickUpdate([&](TForm2& dialog) {
        EXPECT_EQ(boxes.boxes, std::vector<Box>{openError}) << "the open error, then nothing: any date is newer";
        EXPECT_EQ(MemoLines(), errorLines);
        EXPECT_FALSE(dialog.CurrentDatabase());
        EXPECT_EQ(dialog.CurrentDate(), 0);
        EXPECT_EQ(dialog.Label1->text(), QStringLiteral("当前数据库记录：0条"));
    });

    EXPECT_EQ(form->Database(), image) << "no reload";
    EXPECT_EQ(MemoLines(), errorLines);
}

TEST_F(UpdateWindowTest, ADialogClosedWithoutAnInstallLeavesTheWindowAsItWas) {
    test::WriteFile(DbPath(), oldImage);
    Window(true).Edit2->setText(QStringLiteral("中国"));
    // A line the database never produces: a reload replaces the memo with the summary, so this
    // line would disappear if one took place.
    form->Memo1->AppendLines({QStringLiteral("a line of the user's")});
    const QString memo = form->Memo1->Text();
    // Reloading creates another database object, so comparing this pointer later tells whether one
    // happened even if the contents were equal.
    const auto image = form->Database();

    struct Case {
        const char* name;
        std::function<void()> publish;
        bool run;
        std::vector<Box> boxes;
    };
    // The day after the old date is accepted silently on show, so the first two cases expect no
    // box from that step. The last two list their box twice, once for the show step and once for
    // the click on 升级.
    const std::vector<Case> cases = {
        {"退出 at once", [&] { test::PublishDescriptor(server, Offer(40669)); }, false, {}},
        {"a failed run",
         [&] {
             server.Serve(test::PartPath(0), Answer::Status404());
             test::PublishDescriptor(server, Offer(40669));
         },
         true,
         {{true, test::DownloadMessage()}}},
        {"an up-to-date database", [&] { test::PublishDescriptor(server, Offer(40668)); }, true, {kUpToDate, kUpToDate}},
        {"no descriptor", [&] { server.Serve(test::kDescriptorPath, Answer::Status404()); }, true,
         {kNoDescriptor, kNoDescriptor}},
    };
    // All cases use the same window and the same file, so a change left by one case would also
    // show up in those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        c.publish();
        ClickUpdate([&](TForm2& dialog) {
            if (c.run) dialog.Button1->click();
            EXPECT_FALSE(dialog.Updated());
        });
        EXPECT_EQ(boxes.boxes, c.boxes);
        EXPECT_EQ(form->Database(), image) << "no reload";
        EXPECT_EQ(form->Memo1->Text(), memo);
        EXPECT_EQ(test::ReadFile(DbPath()), test::Bytes(oldImage));
    }
}

TEST_F(UpdateWindowTest, BothDescriptorFetchesFailingOnShow) {
    server.Serve(test::kDescriptorPath, Answer::Status404());
    auto dialog = OpenDialog();
    // A failed descriptor fetch is tried once more, and only the second failure is reported, with
    // a single box.
    EXPECT_EQ(server.Requests(test::kDescriptorPath), 2);
    EXPECT_EQ(boxes.boxes, std::vector<Box>{kNoDescriptor});
    // With no descriptor to take them from, the caption and the link keep their built-in values,
    // and the link still works.
    EXPECT_EQ(dialog->Label5->text(), QStringLiteral("Jorv网络提供下载"));
    QTest::mouseClick(dialog->Label5, Qt::LeftButton);
    EXPECT_EQ(urls, QStringList{QStringLiteral("http://site.example/")});
}

// The scheme is compared without regard to case, and only http and https pass. Everything else in
// a descriptor, such as a file path, a script or an empty text, is ignored on a click without a
// message.
TEST_F(UpdateWindowTest, TheLinkHandsOnlyWebAddressesToTheBrowser) {
    struct Case {
        const char* url;
        bool opens;
    };
    for (const Case& c : std::vector<Case>{{"http://link.example/a", true},
                                           {"HTTPS://link.example/b", true},
                                           {"Http://link.example/c", true},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"ftp://link.example/", false},
                                           {"/usr/bin/xterm", false},
                                           {"", false}}) {
        SCOPED_TRACE(c.url);
        urls.clear();
        test::PublishDescriptor(server, Offer(1, G("点这里"), c.url));
        auto dialog = OpenDialog();
        EXPECT_EQ(dialog->Label5->text(), QStringLiteral("点这里"));
        // The address is kept exactly as the descriptor gave it, even when it will not be opened;
        // the scheme is checked at the click.
        EXPECT_EQ(dialog->DialogLinkUrl(), c.url);
        QTest::mouseClick(dialog->Label5, Qt::LeftButton);
        EXPECT_EQ(urls, c.opens ? QStringList{QString::fromLatin1(c.url)} : QStringList{});
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(UpdateWindowTest, CurrentDateComesFromTheVersionRecordAndAnImpossibleDateCountsAsNone) {
    struct Case {
        int year, month, day;
        std::int32_t offered;
        std::int32_t current;
        std::vector<Box> boxes;
    };
    // An offer of the same day is up to date and one day later is newer. Month 13 and 30 February
    // can't be turned into a day number, so the date becomes 0 and an offer of day 1 already
    // counts as newer.
    for (const Case& c : std::vector<Case>{{2011, 5, 5, 40668, 40668, {kUpToDate}},
                                           {2011, 5, 5, 40669, 40668, {}},
                                           {2011, 13, 1, 1, 0, {}},
                                           {2011, 2, 30, 1, 0, {}}}) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        boxes.boxes.clear();
        test::PublishDescriptor(server, Offer(c.offered));
        const auto image = test::DatedDatabase(c.year, c.month, c.day, 7);
        auto dialog = OpenDialog(std::make_shared<IpDatabase>(image.data(), image.size()));
        EXPECT_EQ(dialog->CurrentDate(), c.current);
        EXPECT_EQ(dialog->Label1->text(), QStringLiteral("当前数据库记录：8条")) << "the show step went on";
        EXPECT_EQ(dialog->Label5->text(), QStringLiteral("新版数据库下载"));
        EXPECT_EQ(boxes.boxes, c.boxes);
    }
}

TEST_F(UpdateWindowTest, ProgressLabelsCountKilobytesAndArePaintedAtOnce) {
    test::PublishDescriptor(server, Offer(1));
    auto dialog = OpenDialog();
    // Widgets of a window that is not yet exposed are not painted, and the counts below would stay
    // at 0.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    struct Case {
        std::int64_t bytes;
        const char* expected;
        const char* received;
    };
    // Sizes are rounded up to whole kilobytes: 1 and 1024 bytes show as 1, 1025 as 2, and 0 stays
    // 0.
    for (const Case& c : std::vector<Case>{{0, "/0K", "0"}, {1, "/1K", "1"}, {1024, "/1K", "1"}, {1025, "/2K", "2"}}) {
        SCOPED_TRACE(c.bytes);
        // Label3 includes what earlier requests of a run received, so the total is cleared to keep
        // one case from adding to the next.
        dialog->ReceivedBytes() = 0;
        PaintCounter paints{dialog->Label2, dialog->Label3, dialog->Label4};
        dialog->IdHTTPWorkBegin(c.bytes);
        // Painted inside the handler, before any event is processed.
        EXPECT_GE(paints.Of(dialog->Label2), 1);
        EXPECT_GE(paints.Of(dialog->Label3), 1);
        EXPECT_GE(paints.Of(dialog->Label4), 1);
        EXPECT_EQ(dialog->Label4->text(), QString::fromLatin1(c.expected));
        EXPECT_EQ(dialog->Label3->text(), QStringLiteral("0"));
        // The bar counts in bytes, not in the rounded kilobytes of the labels.
        EXPECT_EQ(dialog->BarMaximum(), c.bytes);
        EXPECT_TRUE(dialog->Label1->isHidden());
        EXPECT_FALSE(dialog->Label2->isHidden() || dialog->Label3->isHidden() || dialog->Label4->isHidden());

        // The start handler has already painted Label3, so the count is noted here to prove that
        // the progress handler paints it again.
        const int label3Paints = paints.Of(dialog->Label3);
        dialog->IdHTTPWork(c.bytes);
        EXPECT_GT(paints.Of(dialog->Label3), label3Paints);
        EXPECT_EQ(dialog->Label3->text(), QString::fromLatin1(c.received));
        EXPECT_EQ(dialog->Bar->value(), c.bytes);

        dialog->IdHTTPWorkEnd();
        // The end of a request swaps the row back: the record count returns and the three download
        // labels hide.
        EXPECT_FALSE(dialog->Label1->isHidden());
        EXPECT_TRUE(dialog->Label2->isHidden() && dialog->Label3->isHidden() && dialog->Label4->isHidden());
    }
    // At the beginning of a request Label3 shows what the run gathered before it.
    for (auto [gathered, shown] : std::vector<std::pair<std::int32_t, const char*>>{{1023, "0"}, {2048, "2"}}) {
        dialog->ReceivedBytes() = gathered;
        // The starting figure is rounded down, unlike the progress figures above: 1023 bytes
        // gathered show as 0 and 2048 as 2.
        dialog->IdHTTPWorkBegin(100);
        EXPECT_EQ(dialog->Label3->text(), QString::fromLatin1(shown)) << gathered;
    }
}

TEST_F(UpdateWindowTest, AResponseWithoutALengthShowsNoKilobytesAndAnEmptyBar) {
    const DescriptorBytes bytes = EncodeDescriptor(Offer(1));
    Answer chunked = Answer::Ok(std::string(bytes.begin(), bytes.end()));
    // A chunked response carries no Content-Length, so the total is unknown when the transfer
    // begins.
    chunked.Chunked = true;
    server.Serve(test::kDescriptorPath, chunked);
    auto dialog = OpenDialog();
    EXPECT_EQ(dialog->Label5->text(), QStringLiteral("新版数据库下载")) << "the descriptor was read";
    // The labels are hidden again by now but keep their last text, which is why the figure can
    // still be read after the fetch.
    EXPECT_EQ(dialog->Label4->text(), QStringLiteral("/0K"));
    // This is the logical maximum the dialog remembers; the widget's own range, checked next, has
    // to be different from 0..0.
    EXPECT_EQ(dialog->BarMaximum(), 0);
    // Drawn empty, not as Qt's busy indicator (a 0..0 range).
    EXPECT_GT(dialog->Bar->maximum(), dialog->Bar->minimum());
    EXPECT_EQ(dialog->Bar->value(), dialog->Bar->minimum());
}

// 退出 during a run: the run stops at its next progress event (data
// arriving) or while it waits (nothing arriving), installs nothing, and the
// dialog then closes as 退出 closes it.
TEST_F(UpdateWindowTest, QuitDuringARunStopsItAndClosesTheDialog) {
    test::WriteFile(DbPath(), oldImage);
    Window(true);
    const QString memo = form->Memo1->Text();
    const auto image = form->Database();
    const UpdatePackage package = Package();
    Answer stalled = Answer::Ok(test::Bytes(package.Parts[1]));
    stalled.StallAfter = 0;  // headers only: no progress event, the run waits
    struct Case {
        const char* name;
        Answer part1;
    };
    // The two cases reach the two places where a run notices 退出: in a progress event and in the
    // wait between events.
    for (const Case& c : std::vector<Case>{{"while data trickle in", Answer::Trickle(test::Bytes(package.Parts[1]), 1, 20)},
                                           {"while nothing arrives", stalled}}) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        test::Publish(server, package);
        // Comes after Publish so that the slow answer replaces the ordinary one for part 1.
        server.Serve(test::PartPath(1), c.part1);
        // The server's count carries over from one case to the next, so the timer waits for it to
        // rise above this value, not merely above 0.
        const int asked = server.Requests(test::PartPath(1));
        ClickUpdate([&](TForm2& dialog) {
            bool clicked = false;
            // The click on 升级 below blocks until the run ends, so the quit has to come from a
            // timer served by the run's own event processing.
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (clicked || server.Requests(test::PartPath(1)) == asked) return;
                // Set first, because the key press, the close and the click may let events through
                // and fire the timer again.
                clicked = true;
                EXPECT_TRUE(dialog.Busy());
                EXPECT_FALSE(dialog.Button1->isEnabled());
                EXPECT_TRUE(dialog.Button2->isEnabled()) << "退出 stays enabled during a run";
                // Escape and the window's own close still close nothing.
                QTest::keyClick(&dialog, Qt::Key_Escape);
                dialog.close();
                EXPECT_TRUE(dialog.isVisible());
                dialog.Button2->click();
                // During a run the click only asks for a stop. The dialog has to stay until the
                // run has returned, since the run still uses it.
                EXPECT_TRUE(dialog.isVisible()) << "the run ends first";
            });
            poll.start();
            dialog.Button1->click();
            EXPECT_TRUE(clicked);
            // Being stopped by the user is an outcome of its own and not a failure, which is why
            // no error box follows.
            EXPECT_EQ(dialog.Core().LastOutcome(), UpdateRunOutcome::Cancelled);
            EXPECT_FALSE(dialog.isVisible()) << "the dialog closed once the run had stopped";
            EXPECT_FALSE(dialog.Updated());
            EXPECT_EQ(server.Requests(test::PartPath(2)), 0) << "nothing fetched after 退出";
        });
        EXPECT_TRUE(boxes.boxes.empty()) << "a stopped run says nothing";
        EXPECT_EQ(test::ReadFile(DbPath()), test::Bytes(oldImage));
        EXPECT_EQ(form->Database(), image) << "no reload";
        EXPECT_EQ(form->Memo1->Text(), memo);
    }
}

TEST_F(UpdateWindowTest, TheLinkOpensOncePerClickAndItsCaptionIsPlainText) {
    // The caption comes from the server, so markup in it has to appear literally and must not be
    // rendered or load an image.
    test::PublishDescriptor(server, Offer(1, "<b>x</b><img src=a.png>", "http://link.example/a"));
    auto dialog = OpenDialog();
    EXPECT_EQ(dialog->Label5->text(), QStringLiteral("<b>x</b><img src=a.png>"));
    EXPECT_EQ(dialog->Label5->textFormat(), Qt::PlainText);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Through the window system, as a real double click comes: press, release, press, release.
    const QPoint at = dialog->Label5->mapTo(dialog.get(), dialog->Label5->rect().center());
    QTest::mouseDClick(dialog->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(urls.size(), 1) << "a double click opens the page once";
    // A separate click afterwards opens the page again, so suppressing the second half of a double
    // click does not block later clicks.
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, at);
    EXPECT_EQ(urls.size(), 2);
}

TEST_F(UpdateWindowTest, LaysOutEveryControlWithItsTexts) {
    TForm1& window = Window(true);
    // The link opener is left empty because this test never clicks the link.
    TForm2 dialog(&window, boxes, {});
    struct Control {
        const char* name;
        QRect geometry;
        const char* text;
        Qt::Alignment horizontal;
    };
    // Label1 shares the row at y 40 with Label2 to Label4, and only one of the two groups is
    // visible at a time. With Label2 and Label3 aligned right and Label4 left, the three read as
    // one text: 正在下载：0/0K.
    const Control table[] = {
        {"Label5", {4, 12, 289, 14}, "Jorv网络提供下载", Qt::AlignHCenter},
        {"Label1", {4, 40, 285, 14}, "当前数据库记录：0条", Qt::AlignHCenter},
        {"Label2", {8, 40, 121, 14}, "正在下载：", Qt::AlignRight},
        {"Label3", {128, 40, 45, 14}, "0", Qt::AlignRight},
        {"Label4", {172, 40, 121, 14}, "/0K", Qt::AlignLeft},
        {"Bar", {4, 64, 285, 16}, nullptr, {}},
        {"Button1", {53, 88, 75, 25}, "升级", {}},
        {"Button2", {169, 88, 75, 25}, "退出", {}},
    };
    for (const Control& c : table) {
        SCOPED_TRACE(c.name);
        // Looks the controls up by object name, so renaming one breaks this test even if the
        // dialog looks the same.
        auto* w = dialog.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget(), &dialog);
        EXPECT_EQ(w->geometry(), c.geometry);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
            // The mask leaves out the vertical flags, which the table does not state.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, c.horizontal);
            EXPECT_FALSE(label->wordWrap());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        }
    }
    EXPECT_EQ(dialog.Bar->minimum(), 0);
    EXPECT_EQ(dialog.Bar->maximum(), 100);
    EXPECT_EQ(dialog.Bar->value(), 0);
    EXPECT_EQ(dialog.Label5->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(dialog.Label5->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    // The Tab key goes from 升级 straight to 退出.
    EXPECT_EQ(dialog.Button1->nextInFocusChain(), dialog.Button2);

    EXPECT_EQ(dialog.objectName(), QStringLiteral("Form2"));
    EXPECT_EQ(dialog.windowTitle(),
              QStringLiteral("Jorv版IP数据库（") + QString::fromUtf8(settings::kSiteName) + QStringLiteral("）"));
    EXPECT_EQ(dialog.size(), QSize(297, 118));
    // Equal minimum and maximum sizes keep the user from resizing the dialog, whose controls have
    // fixed positions.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    // CustomizeWindowHint turns off Qt's default title bar buttons, which leaves 退出 as the visible
    // way to close the dialog.
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    // The main window's face, size and icon.
    EXPECT_EQ(dialog.font().families(), window.font().families());
    EXPECT_EQ(dialog.font().pixelSize(), 14);
    EXPECT_EQ(dialog.Label5->font().families(), window.font().families());
    EXPECT_EQ(dialog.Label5->font().pixelSize(), 14);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    // Equal cache keys mean that both windows share the same icon, not merely a similar one.
    EXPECT_EQ(dialog.windowIcon().cacheKey(), window.windowIcon().cacheKey());

    // Showing the dialog fetches the descriptor, so one has to be published or the show step would
    // end in an error box.
    test::PublishDescriptor(server, Offer(1));
    // Moves the main window away from its initial place, so that the check follows that window's
    // position.
    window.move(40, 30);
    dialog.show();
    EXPECT_FALSE(dialog.Label1->isHidden());
    EXPECT_TRUE(dialog.Label2->isHidden() && dialog.Label3->isHidden() && dialog.Label4->isHidden());
    // Frames are compared, not client areas, so the title bars are included. The two pixels
    // allowed are the sum of both axes and absorb the halving of odd sizes.
    const QPoint off = dialog.frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 2) << "centred over the main window";
    EXPECT_TRUE(dialog.Button1->isEnabled() && dialog.Button2->isEnabled());
}

}  // namespace
}  // namespace jorvip
