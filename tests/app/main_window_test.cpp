/*
 * Drives the main window, TForm1, with simulated clicks and keys, and checks what reaches Memo1,
 * the message boxes, the disk and the link hook. A test usually writes a small made-up database
 * into a temporary working directory, calls Show and then acts on the window's public controls.
 * The database has to be on disk before Show, because showing the form loads it. Many expected
 * texts come from CoreLines, which runs the same core function on the window's own database with
 * recording fakes, while other tests pin the literal text. The exception, link and save dialog
 * hooks are set outside the form, so the fixture clears them again after a test.
 */
#include "app/unit1.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/application.h"
#include "app/memo_edit.h"
#include "database/writer.h"
#include "query/export.h"
#include "query/operations.h"
#include "support/gbk.h"
#include "support/program_path.h"
#include "support/settings.h"
#include "tests/app/qt_printers.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

// The first part goes into the top byte, so numeric order is address order: Ip(1, 0, 1, 0) is
// 0x01000100, or 16777472. Parts must stay within 0 to 255, since higher bits would run into the
// neighbouring part.
constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

std::vector<std::uint8_t> SmallDatabase(int day = 6) {
    const std::vector<WriterRecord> records = {
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("澳大利亚"), "Australia", {}},
        {Ip(1, 0, 1, 0), Ip(1, 0, 3, 255), G("中国"), G("福建省"), {}},
        {Ip(1, 0, 4, 0), Ip(1, 0, 7, 255), G("中国"), "", {}},
        {Ip(2, 0, 0, 0), Ip(2, 255, 255, 255), G("法国"), "France", {}},
        {Ip(218, 0, 0, 0), Ip(218, 10, 255, 255), G("中国"), G("辽宁省"), {}},
    };
    return BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 5, day, G("IP数据"))});
}

// Many records, so that a listing of all of them runs for a while.
std::vector<std::uint8_t> LargeDatabase(std::uint32_t count) {
    std::vector<WriterRecord> records;
    records.reserve(count);
    const std::string names[] = {G("中国"), G("日本"), G("澳大利亚"), "Elsewhere"};
    for (std::uint32_t i = 0; i < count; ++i)
        records.push_back({i * 256, i * 256 + 255, names[i % 4], names[(i / 4) % 4], {}});
    return BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 5, 6)});
}

// The core's strings are GBK bytes, while QString::fromStdString reads UTF-8, so the text has to
// be converted first. Passed in directly, Chinese text would be garbled.
QString U(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

class MainWindowTest : public ::testing::Test {
protected:
    // The database location is reset first so that a choice made by an earlier test cannot carry
    // over. Program directory and working directory are two separate temporary directories, which
    // lets a test put different files in each. The hooks capture this fixture and therefore have
    // to be removed before it goes away.
    void SetUp() override {
        ResetDatabaseLocation();
        OverrideProgramDirectory(programDir.Slash());
        cwd = std::make_unique<test::ScopedCwd>(work.Path());
        SetExceptionReportHook([this](const QString& caption, const QString& message) {
            reports.push_back({caption, message});
        });
        SetOpenUrlHook([this](const QString& url) { urls.push_back(url); });
    }
    // The form goes first, while the hooks and the working directory it may use are still in
    // place. The hooks follow because their lambdas point into this fixture. cwd is dropped here,
    // before the member destructors get to the directory it refers to.
    void TearDown() override {
        form.reset();
        SetExceptionReportHook({});
        SetOpenUrlHook({});
        TSaveDialog::SetRunnerForTests({});
        cwd.reset();
        OverrideProgramDirectory("");
        ResetDatabaseLocation();
    }

    // The image lands in the working directory, not the program directory. An existing file of
    // that name gets the new image, which is how the tests imitate an installed update.
    void WriteDatabase(const std::vector<std::uint8_t>& image, const char* name = "Ovelt.DAT") {
        test::WriteFile(work.Path() / name, image);
    }

    // Loading happens inside show(), so Memo1 already holds the summary or the open error when
    // this returns. On a second call the new window is constructed before the old one is
    // destroyed, and references from the earlier call then dangle.
    TForm1& Show() {
        form = std::make_unique<TForm1>(&boxes);
        form->show();
        return *form;
    }

    // Memo1's lines as the user sees them, without the empty line behind the final break.
    QStringList MemoLines() const {
        // "a\nb\n" splits into "a", "b" and "", and the last one is dropped. Just one is removed,
        // so a blank line that was really written at the end survives. An empty memo splits into a
        // single "" and gives an empty list.
        QStringList lines = form->Memo1->Text().split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
        return lines;
    }

    // What the core writes for the same action, in Unicode.
    template <typename Action>
    QStringList CoreLines(Action action) {
        // The core gets its own boxes, so errors from this second run do not mix with those in the
        // fixture. It shares the window's database, so this can be called only once a form exists,
        // and the result reflects the image loaded at that moment.
        test::RecordingLines lines;
        test::RecordingBoxes coreBoxes;
        MainWindowCore core(lines, coreBoxes);
        core.Database = form->Database();
        action(core);
        QStringList result;
        for (const std::string& line : lines.lines) result << U(line);
        return result;
    }

    QStringList SummaryLines() {
        return CoreLines([](MainWindowCore& core) { ShowDatabaseSummary(core); });
    }

    QString ModeText() const {
        // A checked button prints as 1 and an unchecked one as 0, so mode 2 reads "010". Comparing
        // the whole string also catches no button or two buttons being checked.
        return QStringLiteral("%1%2%3")
            .arg(form->RadioButton1->isChecked())
            .arg(form->RadioButton2->isChecked())
            .arg(form->RadioButton3->isChecked());
    }

    test::TempDir work;
    test::TempDir programDir;
    test::TempDir home;
    // Members are initialised in the order of declaration and this initialiser reads home, so home
    // has to stay above it.
    test::ScopedEnv data{"XDG_DATA_HOME", (home.Slash() + "data").c_str()};
    std::unique_ptr<test::ScopedCwd> cwd;
    test::RecordingBoxes boxes;
    std::vector<std::pair<QString, QString>> reports;
    QStringList urls;
    // Declared last so that it is destroyed first: the window holds a pointer to boxes, which must
    // outlive it.
    std::unique_ptr<TForm1> form;
};

// This window is built but not shown. It therefore has no database yet, and its title and Label2
// carry the site name instead of the texts that showing the form puts there.
TEST_F(MainWindowTest, HasEveryControlByNameWithCaptionHintAndGeometry) {
    TForm1 window(&boxes);
    struct Control {
        const char* name;
        const char* parent;
        QRect geometry;
        const char* caption;  // null: none
        const char* hint;     // null: none
        bool hand;
    };
    // Positions are relative to the named parent. The parts of the form stack without gaps: Panel1
    // ends at 57, Memo1 at 57 + 303 = 360, Panel3 at 388 and Panel2 at 411, the height of the
    // client area. A change to one height has to be carried through the rows below it.
    const Control table[] = {
        {"Panel1", "Form1", {0, 0, 469, 57}, nullptr, nullptr, false},
        {"RadioButton1", "Panel1", {8, 8, 85, 17}, "IP=>地址", "输入单个IP，查询IP地址。", true},
        {"RadioButton2", "Panel1", {168, 8, 97, 17}, "地址=>IP段", "输入地址，显示包含该地址的IP段。", true},
        {"RadioButton3", "Panel1", {348, 8, 85, 17}, "查询IP段", "查询IP段所包含的地址(输入格式：218.0.0.0-218.10.0.0)",
         true},
        {"Edit2", "Panel1", {80, 32, 305, 22}, "", nullptr, false},
        {"Edit2Label", "Panel1", {7, 36, 70, 14}, "查询字段：", nullptr, false},
        {"BitBtn3", "Panel1", {396, 32, 65, 21}, "查询", "查询输入的数据。", true},
        {"Panel2", "Form1", {0, 388, 469, 23}, nullptr, nullptr, false},
        {"Label2", "Panel2", {356, 1, 112, 21}, settings::kSiteName, "", true},
        {"Label1", "Panel2", {1, 1, 355, 21}, "请告知我们错误的IP地址、新IP地址，以便及时更新，谢谢！", "", true},
        {"Panel3", "Form1", {0, 360, 469, 28}, nullptr, nullptr, false},
        {"BitBtn5", "Panel3", {12, 4, 65, 21}, "本机IP", "显示本机IP。", true},
        {"BitBtn4", "Panel3", {128, 3, 65, 21}, "在线升级", "在线升级IP数据库。", true},
        {"BitBtn1", "Panel3", {260, 4, 65, 21}, "解压", "解压数据库，以TXT格式保存。", true},
        {"BitBtn2", "Panel3", {392, 4, 65, 21}, "退出", "退出本程序。", true},
        {"Memo1", "Form1", {0, 57, 469, 303}, "", nullptr, false},
    };
    for (const Control& c : table) {
        SCOPED_TRACE(c.name);
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(c.name));
        // A missing control ends the whole test here, because the lines below dereference the
        // pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        EXPECT_EQ(w->geometry(), c.geometry);
        QString caption;
        // The class decides where the caption is read. Radio buttons and push buttons share the
        // first branch as QAbstractButton. Panels match no branch, and their null caption skips
        // the comparison.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w)) caption = e->text();
        else if (auto* m = qobject_cast<MemoEdit*>(w)) caption = m->Text();
        if (c.caption) {
            EXPECT_EQ(caption, QString::fromUtf8(c.caption));
        }
        // A hint "" stands for a text of our own: present, whatever it says.
        const QString hint = c.hint && !*c.hint ? w->toolTip() : QString::fromUtf8(c.hint);
        // For the hint "" the expected text is the tooltip itself, so this comparison holds by
        // construction and the next one does the work by demanding a non-empty tooltip. A null
        // hint becomes an empty string here and must go with no tooltip.
        EXPECT_EQ(w->toolTip(), hint);
        EXPECT_EQ(w->toolTip().isEmpty(), c.hint == nullptr);
        // Compared both ways: a hand cursor on a control whose row says false fails as well.
        EXPECT_EQ(w->cursor().shape() == Qt::PointingHandCursor, c.hand);
    }
    EXPECT_TRUE(window.RadioButton1->isChecked());
    EXPECT_FALSE(window.RadioButton2->isChecked() || window.RadioButton3->isChecked());
    EXPECT_EQ(window.Edit2Label->buddy(), window.Edit2);
    EXPECT_FALSE(window.BitBtn3->icon().isNull());
    EXPECT_FALSE(window.BitBtn1->icon().isNull());
    EXPECT_FALSE(window.BitBtn2->icon().isNull());
    EXPECT_TRUE(window.BitBtn4->icon().isNull());
    EXPECT_TRUE(window.BitBtn5->icon().isNull());

    // Client area 469 x 411, fixed; minimise box but no maximise box.
    EXPECT_EQ(window.size(), QSize(469, 411));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    // This is the title before the form is shown; afterwards it is TForm1::Caption().
    EXPECT_EQ(window.windowTitle(), QStringLiteral("JorvIP地址数据库 （") + QString::fromUtf8(settings::kSiteName) +
                                        QStringLiteral("）"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.Database());

    // Tab order: Panel1's controls, Panel3's, Memo1.
    const QWidget* order[] = {window.RadioButton1, window.RadioButton2, window.RadioButton3, window.Edit2,
                              window.BitBtn3,      window.BitBtn1,      window.BitBtn2,      window.BitBtn5,
                              window.BitBtn4,      window.Memo1};
    // The focus chain also runs through panels and labels, so widgets that take no focus are
    // skipped before comparing. The chain is a ring that contains the starting control, which
    // accepts focus, so the inner loop ends. The expected order is not the order on screen:
    // BitBtn5 is leftmost in Panel3 but comes third there.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const QWidget* next = order[i - 1]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus) next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << i;
    }

    // The save dialog's settings.
    EXPECT_EQ(window.SaveDialog.Filter, QStringLiteral("Txt Files|*.txt|All Files|*.*"));
    // Filter holds description and pattern pairs separated by bars, and NameFilters turns them
    // into Qt's form. "*.*" becomes "*", which also matches names without a dot.
    EXPECT_EQ(window.SaveDialog.NameFilters(), QStringList({"Txt Files (*.txt)", "All Files (*)"}));
    EXPECT_EQ(window.SaveDialog.DefaultExt, QStringLiteral("txt"));
    EXPECT_TRUE(window.SaveDialog.FileName.isEmpty());
}

TEST_F(MainWindowTest, ItsFaceMakesByteColumnsLineUp) {
    TForm1 window(&boxes);
    const QFont memoFont = window.Memo1->font();
    EXPECT_EQ(memoFont.families(), FormFontFamilies());
    EXPECT_EQ(memoFont.pixelSize(), 14);
    EXPECT_EQ(window.Label1->font().pixelSize(), 13);
    EXPECT_FALSE(window.Label1->font().bold());
    EXPECT_EQ(window.Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(window.Label2->font().pixelSize(), 13);
    EXPECT_TRUE(window.Label2->font().bold());
    const QString face = QFontInfo(memoFont).family();
    // QFontInfo tells which face is really in use, not which was asked for. The width checks below
    // need a Chinese character to be exactly two digits wide, so the test is skipped unless one of
    // the first four families was found.
    if (!FormFontFamilies().mid(0, 4).contains(face)) GTEST_SKIP() << "no half/full-width face installed: " << qPrintable(face);
    const QFontMetrics fm(memoFont);
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("中")), 2 * fm.horizontalAdvance(QLatin1Char('0')));
    // Byte columns 16 and 32 of a range line sit at the same pixels in every line.
    const QString a = U(FormatRangeLine(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北京")));
    const QString b = U(FormatRangeLine(Ip(255, 255, 255, 0), Ip(255, 255, 255, 255), G("澳大利亚"), "Sydney"));
    EXPECT_EQ(fm.horizontalAdvance(a.left(32)), fm.horizontalAdvance(b.left(32)));
    // "中国" fills four half-width columns and the space after it one, so "北京" begins at column 32 +
    // 5 = 37.
    EXPECT_EQ(fm.horizontalAdvance(a.left(a.indexOf(QStringLiteral("北京")))),
              fm.horizontalAdvance(QString(32 + 5, QLatin1Char('0'))));
}

TEST_F(MainWindowTest, ShowLoadsTheDatabaseAndWritesTheSummary) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    ASSERT_TRUE(window.Database());
    EXPECT_EQ(RecordCount(*window.Database()), 6u);
    EXPECT_EQ(MemoLines(), SummaryLines());
    // The line above compares the window with the core and would pass if both were wrong in the
    // same way. The literal text pins the content and its conversion from GBK.
    EXPECT_EQ(MemoLines(), QStringList({"", "记录总数：6条", "更新日期：2024年5月6日", "数据库版本：Jorv"}));
    EXPECT_EQ(window.Label2->text(), QString::fromUtf8(settings::kCreditText));
    EXPECT_EQ(window.windowTitle(), TForm1::Caption());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindowTest, WithoutADatabaseTheOpenErrorIsShownAndNoQueryRuns) {
    TForm1& window = Show();
    const QStringList openError = {"", "打开IP数据库Ovelt.DAT错误！", "请把本程序和IP数据库Ovelt.DAT放置在同一个目录下。"};
    EXPECT_EQ(MemoLines(), openError);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0], (test::Box{true, G("打开IP数据库Ovelt.DAT错误！")}));
    ASSERT_TRUE(window.Database());  // present, without records

    window.Edit2->setText(QStringLiteral("1.2.3.4"));
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), openError);
    // The click adds one box to the one from Show and leaves Memo1 as it was; it is not even
    // cleared.
    EXPECT_EQ(boxes.boxes.size(), 2u);

    // The links work without a database.
    QTest::mouseClick(window.Label1, Qt::LeftButton);
    QTest::mouseClick(window.Label2, Qt::LeftButton);
    EXPECT_EQ(urls, QStringList({QString::fromUtf8(settings::kReportUrl), QString::fromUtf8(settings::kSiteUrl)}));
}

// `jorvip ADDRESS`: the text in Edit2, and its query once the window is up.
TEST_F(MainWindowTest, AQueryGivenAtStartRunsOnceTheDatabaseIsLoaded) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    window.QueryOnStart(QStringLiteral("1.0.1.7"));
    EXPECT_EQ(window.Edit2->text(), QStringLiteral("1.0.1.7"));
    EXPECT_EQ(MemoLines(), SummaryLines()) << "not before the window is painted";
    // QueryOnStart fills Edit2 at once but leaves the query to the event loop, so the result
    // appears only after events have been processed.
    QTest::qWait(0);
    EXPECT_EQ(MemoLines(), QStringList({"", " IP ： 1.0.1.7", "地址： 中国 福建省"}));
    EXPECT_TRUE(ModeText() == QStringLiteral("100")) << qPrintable(ModeText());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindowTest, AQueryGivenAtStartWithoutADatabaseRepeatsNoError) {
    TForm1& window = Show();
    window.QueryOnStart(QStringLiteral("1.0.1.7"));
    QTest::qWait(0);
    EXPECT_EQ(window.Edit2->text(), QStringLiteral("1.0.1.7"));
    EXPECT_EQ(MemoLines().value(1), QStringLiteral("打开IP数据库Ovelt.DAT错误！"));
    // Still just the box from Show. A click on the query button in the same state would add a
    // second one.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// JORVIP_DB names the file: nothing else is read, and the open error still
// names the file name alone.
TEST_F(MainWindowTest, ANamedDatabaseFileIsTheOnlyOneRead) {
    // Valid files lie in both the working and the program directory, so the open error below
    // proves that neither was used in place of the named one.
    WriteDatabase(SmallDatabase());
    test::WriteFile(programDir.Path() / "Ovelt.DAT", SmallDatabase());
    const std::string named = (home.Path() / "mine.DAT").string();
    UseDatabaseFile(named);
    TForm1& window = Show();
    EXPECT_EQ(MemoLines(), QStringList({"", "打开IP数据库mine.DAT错误！", "请把本程序和IP数据库mine.DAT放置在同一个目录下。"}));
    test::WriteFile(named, SmallDatabase(9));
    // Showing again retries the named file, which exists by now. Day 9 tells it apart from the two
    // files with day 6.
    window.FormShow();
    EXPECT_EQ(MemoLines().value(2), QStringLiteral("更新日期：2024年5月9日"));
}

TEST_F(MainWindowTest, QueryButtonRunsTheCheckedModeAndShowsTheCoresLines) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    struct Case {
        int mode;
        const char* query;
    };
    // Besides plain hits and misses these cover blanks, a reversed range, and a range that starts
    // inside a record and ends in a gap. None of them may raise a box, as the check after the loop
    // shows: a blank query is not treated like an empty one.
    const Case cases[] = {
        {1, "1.0.1.7"},  {1, "9.9.9.9"},  {1, "   "},          {2, "中国"},
        {2, "France"},   {2, "nothing"},  {3, "1.0.0.0-2.0.0.0"}, {3, "218.0.0.0 - 218.10.0.0"},
        {3, "2.0.0.0-1.0.0.0"}, {3, "1.0.0.5-100.0.0.0"},
    };
    QRadioButton* buttons[] = {window.RadioButton1, window.RadioButton2, window.RadioButton3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        QTest::mouseClick(buttons[c.mode - 1], Qt::LeftButton);
        window.Edit2->setText(QString::fromUtf8(c.query));
        QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
        ModeButtons modes{c.mode == 1, c.mode == 2, c.mode == 3};
        const QStringList expected = CoreLines([&](MainWindowCore& core) {
            NullPump pump;
            jorvip::BitBtn3Click(core, modes, G(c.query), pump);
        });
        // Without this, a core that wrote nothing and a window that showed nothing would agree.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(MemoLines(), expected);
        EXPECT_EQ(window.Memo1Lines().Count(), static_cast<std::size_t>(expected.size()));
    }
    EXPECT_TRUE(boxes.boxes.empty());

    // The core's GBK lines arrive as the same text in Unicode.
    QTest::mouseClick(window.RadioButton1, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("1.0.1.7"));
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), QStringList({"", " IP ： 1.0.1.7", "地址： 中国 福建省"}));
    QTest::mouseClick(window.RadioButton3, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("1.0.0.9-1.0.1.0"));
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), QStringList({"1.0.0.0         1.0.0.255       澳大利亚 Australia",
                                        "1.0.1.0         1.0.3.255       中国 福建省", "",
                                        "-----------------------------------------",
                                        "数据库记录总数： 6  匹配记录： 2"}));

    // An empty query: only the mode's error box; Memo1 stays empty.
    window.Edit2->clear();
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_EQ(MemoLines(), QStringList());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // Mode 3 is still checked from the query above, hence the message about an IP range.
    EXPECT_EQ(boxes.boxes[0], (test::Box{true, G("请输入IP段数据！")}));
}

TEST_F(MainWindowTest, EnterInTheQueryFieldRunsTheQueryWhateverTheShiftKeys) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    const QStringList expected = CoreLines([](MainWindowCore& core) { ShowAddressLocation(core, "1.0.1.7"); });
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {{Qt::Key_Return, Qt::NoModifier},      {Qt::Key_Enter, Qt::KeypadModifier},
                          {Qt::Key_Return, Qt::ShiftModifier},   {Qt::Key_Return, Qt::ControlModifier},
                          {Qt::Key_Return, Qt::AltModifier},
                          {Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.modifiers));
        // The expected lines are the same in every round, so Memo1 is emptied first. Otherwise a
        // key that did nothing would pass on the result of the round before.
        window.Memo1Lines().Clear();
        window.Edit2->clear();
        QTest::keyClicks(window.Edit2, QStringLiteral("1.0.1.7"));
        EXPECT_EQ(MemoLines(), QStringList());  // other keys only edit the field
        QTest::keyClick(window.Edit2, c.key, c.modifiers);
        EXPECT_EQ(MemoLines(), expected);
        EXPECT_EQ(window.Edit2->text(), QStringLiteral("1.0.1.7"));
    }
}

TEST_F(MainWindowTest, ModeButtonsKeepExactlyOneCheckedAndLeaveEdit2AndMemo1Alone) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    window.Edit2->setText(QStringLiteral("中国"));
    const QString memo = window.Memo1->Text();
    QRadioButton* buttons[] = {window.RadioButton1, window.RadioButton2, window.RadioButton3};
    // The repeated 3 and 1 click a button that is already checked, which must leave it checked.
    for (int i : {2, 3, 3, 1, 3, 2, 1, 1}) {
        QTest::mouseClick(buttons[i - 1], Qt::LeftButton);
        EXPECT_EQ(ModeText(), QStringLiteral("%1%2%3").arg(i == 1).arg(i == 2).arg(i == 3)) << i;
        EXPECT_EQ(window.Edit2->text(), QStringLiteral("中国"));
        EXPECT_EQ(window.Memo1->Text(), memo);
    }
    // The keyboard moves through the group the same way.
    window.activateWindow();
    // Arrow keys move through the group by moving the focus, and that needs an active window. The
    // loop ended on button 1, so Right leads to button 2.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.RadioButton1->setFocus();
    QTest::keyClick(window.RadioButton1, Qt::Key_Right);
    EXPECT_EQ(ModeText(), QStringLiteral("010"));
}

TEST_F(MainWindowTest, ShowRunAgainReplacesMemo1AndKeepsEdit2AndTheMode) {
    WriteDatabase(SmallDatabase(6));
    TForm1& window = Show();
    QTest::mouseClick(window.RadioButton3, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("1.0.0.0-2.0.0.0"));
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    // A weak pointer watches the old image without keeping it alive. Its expiry after FormShow
    // shows that nothing still holds the replaced database.
    const std::weak_ptr<IpDatabase> old = window.Database();

    WriteDatabase(SmallDatabase(9));  // as after an installed update
    window.FormShow();
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(MemoLines(), QStringList({"", "记录总数：6条", "更新日期：2024年5月9日", "数据库版本：Jorv"}));
    EXPECT_EQ(window.Edit2->text(), QStringLiteral("1.0.0.0-2.0.0.0"));
    EXPECT_EQ(ModeText(), QStringLiteral("001"));
    EXPECT_EQ(window.windowTitle(), TForm1::Caption());
    EXPECT_EQ(window.Label2->text(), QString::fromUtf8(settings::kCreditText));

    // The candidate names are chosen anew at each show.
    WriteDatabase(SmallDatabase(11), "ip.dat");
    // Ovelt.DAT with day 9 is still there, so day 11 shows that ip.dat is preferred when both
    // exist.
    window.FormShow();
    EXPECT_EQ(DatabaseFileName, "ip.dat");
    EXPECT_EQ(MemoLines()[2], QStringLiteral("更新日期：2024年5月11日"));
}

TEST_F(MainWindowTest, LocalAddressButtonShowsTheCoresLines) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    QTest::mouseClick(window.BitBtn5, Qt::LeftButton);
    // The addresses depend on the machine, so they are taken from the core and just the heading is
    // pinned as text.
    const QStringList expected = CoreLines([](MainWindowCore& core) { jorvip::BitBtn5Click(core); });
    EXPECT_EQ(MemoLines(), expected);
    EXPECT_EQ(MemoLines().value(1), QStringLiteral("        本机当前IP"));
}

TEST_F(MainWindowTest, ExportWritesTheChosenFileAndProposesItAgain) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    const QString memo = window.Memo1->Text();
    std::vector<TSaveDialog> seen;
    const QString target = QString::fromStdString((work.Path() / "out.txt").string());
    // Takes the place of the modal dialog, which would block the test. The copy is made before
    // FileName is set, so seen holds what was proposed, not what was chosen. Returning true means
    // accepted.
    TSaveDialog::SetRunnerForTests([&](TSaveDialog& dialog) {
        seen.push_back(dialog);
        dialog.FileName = target;
        return true;
    });
    QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
    // Changed between the two exports to show that the click sets the directory anew, while
    // FileName is carried over.
    window.SaveDialog.InitialDir = "elsewhere";
    QTest::mouseClick(window.BitBtn1, Qt::LeftButton);

    ASSERT_EQ(seen.size(), 2u);
    for (const TSaveDialog& d : seen) EXPECT_EQ(d.InitialDir, QString::fromStdString(ProgramDirectory()));
    EXPECT_TRUE(seen[0].FileName.isEmpty());
    EXPECT_EQ(seen[1].FileName, target);  // the last choice is proposed again
    EXPECT_EQ(test::ReadFile(work.Path() / "out.txt"), BuildExportText(*window.Database()));
    // The flag is true for error boxes and false for plain messages such as this one.
    EXPECT_EQ(boxes.boxes, (std::vector<test::Box>{{false, G("解压完成")}, {false, G("解压完成")}}));
    EXPECT_EQ(window.Memo1->Text(), memo);

    // Cancelled: nothing written, nothing shown.
    std::filesystem::remove(work.Path() / "out.txt");
    TSaveDialog::SetRunnerForTests([](TSaveDialog&) { return false; });
    QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "out.txt"));
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(MainWindowTest, ExportWithoutADatabaseShowsBothBoxesAndNoDialog) {
    TForm1& window = Show();
    bool asked = false;
    TSaveDialog::SetRunnerForTests([&](TSaveDialog&) { return asked = true; });
    // Removes the open error that Show raised, so both boxes below come from the click.
    boxes.boxes.clear();
    QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(asked);
    EXPECT_EQ(boxes.boxes, (std::vector<test::Box>{{true, G("打开IP数据库Ovelt.DAT错误！")},
                                                   {true, G("打开Vemko IP数据库错误！")}}));
}

TEST_F(MainWindowTest, AnExceptionFromAHandlerReachesTheReportAndTheProgramGoesOn) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    // The parent directory does not exist, so opening the file fails whatever rights the user
    // running the tests has.
    const std::string unwritable = (work.Path() / "no such directory" / "out.txt").string();
    TSaveDialog::SetRunnerForTests([&](TSaveDialog& dialog) {
        dialog.FileName = QString::fromStdString(unwritable);
        return true;
    });
    QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
    // Qt does not support exceptions that pass through its event dispatch, so the handler's
    // exception has to be caught and handed to the report hook before it gets there.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, QStringLiteral("JorvIP地址数据库查询程序"));
    EXPECT_TRUE(reports[0].second.contains(QString::fromStdString(unwritable))) << qPrintable(reports[0].second);
    EXPECT_TRUE(boxes.boxes.empty());  // no completion box

    // The window goes on working.
    window.Edit2->setText(QStringLiteral("1.0.1.7"));
    QTest::keyClick(window.Edit2, Qt::Key_Return);
    EXPECT_EQ(MemoLines(), CoreLines([](MainWindowCore& core) { ShowAddressLocation(core, "1.0.1.7"); }));
}

TEST_F(MainWindowTest, QuitCloseBoxAndAltF4AllReleaseTheImage) {
    WriteDatabase(SmallDatabase());
    // Each round needs a new form, since the previous one has been closed.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        TForm1& window = Show();
        const std::weak_ptr<IpDatabase> image = window.Database();
        ASSERT_FALSE(image.expired());
        if (way == 0) QTest::mouseClick(window.BitBtn2, Qt::LeftButton);
        else if (way == 1) window.close();  // the close box
        else window.windowHandle()->close();  // what the window system does on Alt+F4
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.Database());
        // The form object still exists here, so the image was released by the closing itself and
        // not by the window's destructor.
        EXPECT_TRUE(image.expired());
    }
}

TEST_F(MainWindowTest, ClosingDuringALongListingEndsItCleanly) {
    WriteDatabase(LargeDatabase(200000));
    TForm1& window = Show();
    const std::weak_ptr<IpDatabase> image = window.Database();
    QTest::mouseClick(window.RadioButton3, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("0.0.0.0-255.255.255.255"));
    bool closedDuringListing = false;
    // The click on BitBtn3 below returns only when the listing has ended, so this timer can fire
    // in time only because the listing lets events through. A positive line count proves that it
    // had already begun when the window was closed.
    QTimer::singleShot(1, &window, [&] {
        closedDuringListing = window.Memo1Lines().Count() > 0;
        window.close();
        // The running listing still holds the image; the window does not.
        EXPECT_FALSE(window.Database());
        EXPECT_FALSE(image.expired());
    });
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_TRUE(closedDuringListing);
    // With the click handler finished, the listing has given up the last reference to the image.
    EXPECT_TRUE(image.expired());
    EXPECT_FALSE(window.isVisible());
    // The listing stopped: fewer lines than records, and no summary.
    EXPECT_LT(window.Memo1Lines().Count(), 200000u);
    const QStringList lines = MemoLines();
    EXPECT_FALSE(lines.contains(QStringLiteral("-----------------------------------------")));
    EXPECT_TRUE(reports.empty());
}

TEST_F(MainWindowTest, ANewCommandDuringAListingEndsTheListing) {
    WriteDatabase(LargeDatabase(200000));
    TForm1& window = Show();
    QTest::mouseClick(window.RadioButton2, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("中国"));
    bool nested = false;
    // The second command runs inside the first one's click handler. Once it is done, control
    // returns to the listing, which must notice that it was replaced and stop without appending to
    // the new result.
    QTimer::singleShot(1, &window, [&] {
        nested = true;
        QTest::mouseClick(window.RadioButton1, Qt::LeftButton);
        window.Edit2->setText(QStringLiteral("0.0.1.9"));
        QTest::keyClick(window.Edit2, Qt::Key_Return);
    });
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_TRUE(nested);
    // Only the second command's lines: the first listing wrote nothing more.
    EXPECT_EQ(MemoLines(), CoreLines([](MainWindowCore& core) { ShowAddressLocation(core, "0.0.1.9"); }));
}

TEST_F(MainWindowTest, AnExportDuringAListingEndsTheListing) {
    WriteDatabase(LargeDatabase(200000));
    TForm1& window = Show();
    QTest::mouseClick(window.RadioButton2, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("中国"));
    // The export ends in a refusal, so what stops the listing is the click on the button and not a
    // written file.
    TSaveDialog::SetRunnerForTests([](TSaveDialog&) { return false; });  // cancelled: no file
    bool nested = false;
    QTimer::singleShot(1, &window, [&] {
        nested = true;
        QTest::mouseClick(window.BitBtn1, Qt::LeftButton);
    });
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    EXPECT_TRUE(nested);
    EXPECT_LT(window.Memo1Lines().Count(), 200000u);
    // This line opens the summary that a completed listing writes, so its absence shows that the
    // listing was cut short.
    EXPECT_FALSE(MemoLines().contains(QStringLiteral("-----------------------------------------")));
}

TEST_F(MainWindowTest, LinksOpenTheirPageOncePerClick) {
    TForm1& window = Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWindow* handle = window.windowHandle();
    for (QLabel* link : {window.Label1, window.Label2}) {
        urls.clear();
        const QPoint at = link->mapTo(&window, link->rect().center());
        // The events go to the native window in its own coordinates, so Qt itself finds the widget
        // under the pointer and handles the mouse grab, as with a real mouse.
        QTest::mouseClick(handle, Qt::LeftButton, {}, at);
        EXPECT_EQ(urls.size(), 1) << qPrintable(link->objectName());
        // Press, release, press (a double-click), release: one page more.
        QTest::mouseDClick(handle, Qt::LeftButton, {}, at);
        EXPECT_EQ(urls.size(), 2) << qPrintable(link->objectName());
        // Pressed on the link, released elsewhere: no click.
        QTest::mousePress(handle, Qt::LeftButton, {}, at, 600);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, window.Memo1->geometry().center());
        EXPECT_EQ(urls.size(), 2) << qPrintable(link->objectName());
    }
}

TEST_F(MainWindowTest, EnterOnAFocusedButtonClicksIt) {
    WriteDatabase(SmallDatabase());
    TForm1& window = Show();
    window.Edit2->setText(QStringLiteral("1.0.1.7"));
    int dialogs = 0;
    // Returning false cancels the export, so the count shows how often the button was clicked
    // without a file being written.
    TSaveDialog::SetRunnerForTests([&](TSaveDialog&) {
        ++dialogs;
        return false;
    });
    window.BitBtn3->setFocus();
    QTest::keyClick(window.BitBtn3, Qt::Key_Return);
    EXPECT_EQ(MemoLines(), QStringList({"", " IP ： 1.0.1.7", "地址： 中国 福建省"}));
    window.BitBtn5->setFocus();
    QTest::keyClick(window.BitBtn5, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(MemoLines().value(1), QStringLiteral("        本机当前IP"));
    window.BitBtn1->setFocus();
    QTest::keyClick(window.BitBtn1, Qt::Key_Return);
    EXPECT_EQ(dialogs, 1);
    // Held down, Enter clicks once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(window.BitBtn1, &repeat);
    EXPECT_EQ(dialogs, 1);
    window.BitBtn2->setFocus();
    QTest::keyClick(window.BitBtn2, Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
}

// Texts from outside are never markup, and a database text with a raw line
// break stays on its own listing line.
TEST_F(MainWindowTest, TextsArePlainAndLinesStayWhole) {
    const std::vector<WriterRecord> records = {
        {Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), G("中国"), G("北") + "\n" + G("京"), {}},
        {Ip(1, 0, 1, 0), Ip(1, 0, 1, 255), "<b>x</b>", G("上") + "\r" + G("海") + "\r\n", {}},
    };
    WriteDatabase(BuildDatabase(records, VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2024, 5, 6)}));
    TForm1& window = Show();
    // A QLabel left at its default guesses whether its text is markup, so the plain format has to
    // be set explicitly.
    for (QLabel* label : {window.Label1, window.Label2, window.Edit2Label})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->objectName());
    QTest::mouseClick(window.RadioButton3, Qt::LeftButton);
    window.Edit2->setText(QStringLiteral("1.0.0.0-1.0.1.0"));
    QTest::mouseClick(window.BitBtn3, Qt::LeftButton);
    // The five lines are two records, a blank one, the separator and the counts. LineCount and
    // Line are used because MemoLines splits at "\n" and would break the first record in two.
    ASSERT_EQ(window.Memo1->LineCount(), 5 + 1);  // two records, the summary, the empty line behind
    EXPECT_EQ(window.Memo1->Line(0), QStringLiteral("1.0.0.0         1.0.0.255       中国 北\n京"));
    EXPECT_EQ(window.Memo1->Line(1), QStringLiteral("1.0.1.0         1.0.1.255       <b>x</b> 上\r海\r\n"));
    EXPECT_EQ(window.Memo1->Line(4), QStringLiteral("数据库记录总数： 3  匹配记录： 2"));
}

// Centred with its frame: the title bar and borders count.
TEST_F(MainWindowTest, TheWindowIsCentredWithItsFrame) {
    TForm1& window = Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    const QPoint screenCentre = window.screen()->availableGeometry().center();
    // Frame and screen centres are rounded to whole pixels, so a distance of one is accepted. The
    // frame's size is known only once the window is exposed, hence the wait above.
    EXPECT_LE((frame.center() - screenCentre).manhattanLength(), 1)
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(window.size(), QSize(469, 411));
}

}  // namespace
}  // namespace jorvip
