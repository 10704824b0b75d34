/*
 * Drives the text sink, the message boxes, the exception reports and the listing pump against real
 * Qt widgets. Appended lines wait in a MemoLineSink until the event loop, a Flush, a message box
 * or the pump hands them to the MemoEdit, so counts, pending lines and widget text are checked at
 * separate moments. A modal box blocks its caller, so a timer that inspects and closes it is armed
 * before the box is opened. The report owner and the report hook outlive a single call, so each
 * test that sets one resets it before its locals go away.
 */
#include "app/qt_sinks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "app/memo_edit.h"
#include "tests/app/qt_printers.h"
#include "tests/common/fakes.h"

namespace jorvip {
namespace {

using test::G;

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    bool modal = false;
    Qt::TextFormat format = Qt::AutoText;
};

// Closes the next modal message box as soon as it runs and tells what it was.
void CloseNextBox(SeenBox& seen) {
    // The zero timer fires inside the box's own modal loop, so this must be called before the call
    // that shows the box; called afterwards, it would never be reached. The lambda keeps a
    // reference, so `seen` must live until the box has closed. A failed ASSERT_NE leaves just the
    // lambda, and `seen` keeps its defaults.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = {box->windowTitle(), box->text(), box->icon(), box->parentWidget(), box->isModal(), box->textFormat()};
        box->accept();
    });
}

TEST(MemoLineSinkTest, HandsDecodedLinesToTheWidgetInBatches) {
    MemoEdit memo;
    MemoLineSink sink(memo);
    sink.Append("");
    sink.Append(G("中国 北京"));
    // 0x81 opens a two-byte GBK character, but 0x20 cannot be its second byte. The bad byte alone
    // becomes U+FFFD and the space survives, which is why two spaces follow it in the expected
    // text.
    sink.Append(std::string("bad \x81\x20 byte") + G("日"));
    EXPECT_EQ(sink.Count(), 3u);
    EXPECT_EQ(sink.PendingLines(), 3u);
    EXPECT_EQ(memo.Text(), "");  // not yet: the lines wait for a batch

    QApplication::processEvents();  // the event loop hands them over
    EXPECT_EQ(sink.PendingLines(), 0u);
    EXPECT_EQ(memo.Text(), QStringLiteral("\n中国 北京\nbad \uFFFD  byte日\n"));

    sink.Clear();
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(memo.Text(), "");
    sink.Append("a");
    sink.Flush();
    EXPECT_EQ(memo.Text(), "a\n");
    EXPECT_EQ(sink.Count(), 1u);

    // A raw LF or CR byte stays inside its line; a line ends at a NUL byte.
    sink.Append("x\ny");
    sink.Append("z\r");
    // The explicit length 7 (3 + 1 + 3) carries the NUL and "off" into the sink; a plain literal
    // would already end at the NUL.
    sink.Append(std::string_view("cut\0off", 7));
    sink.Flush();
    // Five lines: "a", the three just appended, and the empty one behind the last line end.
    ASSERT_EQ(memo.LineCount(), 5);
    EXPECT_EQ(memo.Line(1), QStringLiteral("x\ny"));
    EXPECT_EQ(memo.Line(2), QStringLiteral("z\r"));
    EXPECT_EQ(memo.Line(3), QStringLiteral("cut"));
    sink.Clear();
    sink.Append("a");
    sink.Flush();

    // Once closed, lines are still counted but never reach the widget.
    sink.SetClosed(true);
    sink.Append("b");
    sink.Clear();
    sink.Append("c");
    sink.Flush();
    QApplication::processEvents();
    // "b" raises the count to 1, Clear takes it back to 0 and "c" makes it 1 again, while the
    // widget keeps the "a" it had before closing.
    EXPECT_EQ(sink.Count(), 1u);
    EXPECT_EQ(memo.Text(), "a\n");
}

TEST(BoxMessageSinkTest, ShowsModalBoxesOwnedByTheWindowWithCaptionAndIcon) {
    QWidget owner;
    MemoEdit memo(&owner);
    MemoLineSink lines(memo);
    BoxMessageSink boxes(&owner, &lines);
    struct Case {
        bool error;
        const char* caption;
        QMessageBox::Icon icon;
    };
    for (const Case& c : {Case{true, "错误", QMessageBox::Critical}, Case{false, "信息", QMessageBox::Information}}) {
        // No Flush follows on purpose: the box sink was given `lines` and has to hand over what is
        // pending before it blocks.
        lines.Append(G("先显示的行"));
        SeenBox seen;
        CloseNextBox(seen);
        if (c.error) boxes.ShowError(G("打开IP数据库Ovelt.DAT错误！"));
        else boxes.ShowInfo(G("解压完成"));
        EXPECT_EQ(seen.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.text, c.error ? QStringLiteral("打开IP数据库Ovelt.DAT错误！") : QStringLiteral("解压完成"));
        EXPECT_EQ(seen.parent, &owner);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
    // Lines written before a box are on screen when it appears.
    EXPECT_EQ(memo.Text(), QStringLiteral("先显示的行\n先显示的行\n"));

    // A text that looks like markup is shown as it is.
    SeenBox seen;
    CloseNextBox(seen);
    boxes.ShowError("<img src=x> <b>x</b>");
    EXPECT_EQ(seen.text, QStringLiteral("<img src=x> <b>x</b>"));
    EXPECT_EQ(seen.format, Qt::PlainText);
}

TEST(ExceptionReportTest, ShowsTheCriticalBoxWithTheApplicationTitle) {
    QWidget owner;
    SetReportOwner(&owner);
    SeenBox seen;
    CloseNextBox(seen);
    ReportException(QStringLiteral("Cannot create file /x/y.txt"));
    EXPECT_EQ(seen.caption, QStringLiteral("JorvIP地址数据库查询程序"));
    EXPECT_EQ(seen.text, QStringLiteral("Cannot create file /x/y.txt"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.parent, &owner);
    EXPECT_EQ(seen.format, Qt::PlainText);
    // `owner` is a local widget, so the report owner is reset before it is destroyed.
    SetReportOwner(nullptr);
}

// An object whose event handler fails.
class Throwing : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        // An int has no what(), so this stands for exceptions that carry no readable message.
        if (e->type() == QEvent::User + 1) throw 42;
        return QObject::event(e);
    }
};

TEST(ExceptionReportTest, AnExceptionThatEscapesAnEventHandlerIsReportedAndTheProgramGoesOn) {
    std::vector<std::pair<QString, QString>> reports;
    // The hook takes the place of the modal box, so nothing blocks here. It captures `reports` by
    // reference and must be removed before that vector dies.
    SetExceptionReportHook([&](const QString& caption, const QString& message) { reports.push_back({caption, message}); });
    Throwing object;
    QEvent failing(QEvent::User);
    EXPECT_FALSE(QApplication::sendEvent(&object, &failing));
    QEvent odd(static_cast<QEvent::Type>(QEvent::User + 1));
    QApplication::sendEvent(&object, &odd);
    // postEvent takes ownership and deletes the event later, so it needs a heap object; sendEvent
    // above runs the handler at once and works with one on the stack.
    QApplication::postEvent(&object, new QEvent(QEvent::User));
    QApplication::processEvents();
    SetExceptionReportHook({});
    const QString title = QStringLiteral("JorvIP地址数据库查询程序");
    // An exception of another kind is reported with an empty message.
    const std::vector<std::pair<QString, QString>> expected = {
        {title, "handler failed"}, {title, ""}, {title, "handler failed"}};
    EXPECT_EQ(reports, expected);
}

TEST(WindowPumpTest, StopsWhenANewerCommandStartsOrTheWindowCloses) {
    MemoEdit memo;
    MemoLineSink lines(memo);
    ListingGate gate;
    gate.Begin();
    WindowPump pump(gate, lines);
    EXPECT_TRUE(pump.Breathe());
    // A second Begin makes the first pump outdated, though it was working a moment ago. A pump
    // built after it belongs to the newer command and may go on.
    gate.Begin();
    EXPECT_FALSE(pump.Breathe());

    WindowPump second(gate, lines);
    EXPECT_TRUE(second.Breathe());
    gate.Closing = true;
    EXPECT_FALSE(second.Breathe());
}

TEST(WindowPumpTest, LetsQtProcessEventsOncePerTimeSliceAndFlushesBoundedBatches) {
    MemoEdit memo;
    MemoLineSink lines(memo);
    ListingGate gate;
    gate.Begin();
    WindowPump pump(gate, lines);
    int timerRuns = 0;
    QTimer::singleShot(0, [&] { ++timerRuns; });

    for (int i = 0; i < 64; ++i) pump.Breathe();
    EXPECT_EQ(timerRuns, 0);  // within the slice nothing else runs

    std::this_thread::sleep_for(WindowPump::kSlice + std::chrono::milliseconds(5));
    // The timer has been due since before the first loop, but it needs the slice to pass. Up to 16
    // calls are allowed for the pump to notice that, and a single-shot timer then counts exactly
    // once.
    for (int i = 0; i < 16; ++i) pump.Breathe();
    EXPECT_EQ(timerRuns, 1);

    // A full batch must be gone after one more Breathe. The widget then has one line more than was
    // appended, because the text ends with a line end.
    for (std::size_t i = 0; i < WindowPump::kBatchLines; ++i) lines.Append("x");
    pump.Breathe();
    EXPECT_EQ(lines.PendingLines(), 0u);
    EXPECT_EQ(memo.LineCount(), static_cast<int>(WindowPump::kBatchLines) + 1);
}

}  // namespace
}  // namespace jorvip
