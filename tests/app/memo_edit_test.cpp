/*
 * Exercises the MemoEdit widget by itself through key, mouse and input method events, and reads
 * the result back as text, caret and selection. A fixture shows and focuses one memo per test, and
 * Append fills it with lines as a program would. Positions are a line and a column, both counted
 * from zero, and appended text ends with a break, so an empty line lies behind the last one. The
 * steps within a test build on the caret and the selection that the step before left behind.
 */
#include "app/memo_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTest>

#include "tests/app/qt_printers.h"

namespace jorvip {
namespace {

// Typing, also of characters that have no key of their own.
void Type(QWidget* w, const QString& text) {
    // The text travels in the event itself and the key code stays unknown. Each UTF-16 unit is
    // sent separately, so a character outside the basic plane would arrive as two halves.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

class MemoEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The size matters to the scrolling test, where a line of 300 characters has to be wider
        // than the view. Focus is set so that the memo is ready for typing.
        memo.resize(469, 303);
        memo.show();
        memo.setFocus();
    }
    void Append(std::initializer_list<const char*> lines) {
        std::vector<QString> v;
        for (const char* l : lines) v.push_back(QString::fromUtf8(l));
        memo.AppendLines(std::move(v));
    }
    MemoEdit memo;
};

TEST_F(MemoEditTest, AppendedLinesEndWithABreakAndTakeTheCaret) {
    EXPECT_EQ(memo.Text(), "");
    EXPECT_EQ(memo.LineCount(), 1);
    Append({"", "记录总数：3条"});
    EXPECT_EQ(memo.Text(), QStringLiteral("\n记录总数：3条\n"));
    // Two appended lines and the empty one behind the last break. The caret goes to that empty
    // line, hence {2, 0}.
    EXPECT_EQ(memo.LineCount(), 3);
    EXPECT_EQ(memo.Caret(), (MemoEdit::Position{2, 0}));

    // Text typed behind the last break is kept; the next line goes behind it.
    QTest::keyClicks(&memo, "ab");
    Append({"x"});
    // "ab" was typed without a break, so appending "x" first had to end that line.
    EXPECT_EQ(memo.Text(), QStringLiteral("\n记录总数：3条\nab\nx\n"));

    memo.Clear();
    EXPECT_EQ(memo.Text(), "");
    EXPECT_EQ(memo.Caret(), (MemoEdit::Position{0, 0}));
}

TEST_F(MemoEditTest, TheUserEditsTheText) {
    Append({"1.0.0.0", "2.0.0.0"});
    memo.SetCaret({0, 7});
    Type(&memo, QStringLiteral(" 中国"));
    QTest::keyClick(&memo, Qt::Key_Return);
    QTest::keyClicks(&memo, "x");
    EXPECT_EQ(memo.Text(), QStringLiteral("1.0.0.0 中国\nx\n2.0.0.0\n"));

    QTest::keyClick(&memo, Qt::Key_Backspace);
    QTest::keyClick(&memo, Qt::Key_Backspace);  // joins the lines again
    EXPECT_EQ(memo.Text(), QStringLiteral("1.0.0.0 中国\n2.0.0.0\n"));

    QTest::keyClick(&memo, Qt::Key_Delete);  // at the end of a line: joins the next one
    EXPECT_EQ(memo.Text(), QStringLiteral("1.0.0.0 中国2.0.0.0\n"));

    QTest::keyClick(&memo, Qt::Key_Home);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    // The selection from Home to End leaves out the line break, so cutting empties the line but
    // keeps it.
    QTest::keyClick(&memo, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1.0.0.0 中国2.0.0.0"));
    EXPECT_EQ(memo.Text(), QStringLiteral("\n"));

    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    // The caret moves behind the pasted text, so the second copy follows the first instead of
    // landing in front of it.
    EXPECT_EQ(memo.Text(), QStringLiteral("1.0.0.0 中国2.0.0.01.0.0.0 中国2.0.0.0\n"));

    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(memo.SelectedText(), memo.Text());
}

TEST_F(MemoEditTest, SelectsAcrossLinesWithShiftAndCopies) {
    Append({"abc", "def", "ghi"});
    memo.SetCaret({0, 1});
    QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_Right, Qt::ShiftModifier);
    // Down leads from {0, 1} to {1, 1} and Right to {1, 2}, which selects "bc", the break and
    // "de". Typing "Z" then replaces all of it and joins what is left, "a" and "f", into one line.
    EXPECT_EQ(memo.SelectedText(), QStringLiteral("bc\nde"));
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bc\nde"));
    QTest::keyClicks(&memo, "Z");
    EXPECT_EQ(memo.Text(), QStringLiteral("aZf\nghi\n"));
}

TEST_F(MemoEditTest, AClickPlacesTheCaretAndADragSelects) {
    Append({"1.0.0.0         1.0.0.255", "2.0.0.0"});
    const int lh = memo.fontMetrics().height();
    // The text starts 2 pixels from the left edge, so this is the boundary behind the seventh
    // character. Heights of lh / 2 and lh + lh / 2 hit the middle of the first and second line.
    const int x = 2 + memo.fontMetrics().horizontalAdvance(QStringLiteral("1.0.0.0"));
    QWidget* view = memo.viewport();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(x, lh / 2));
    EXPECT_EQ(memo.Caret(), (MemoEdit::Position{0, 7}));
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(x, lh + lh / 2));
    // The plain click set the anchor at {0, 7}; the Shift click moves just the other end.
    EXPECT_EQ(memo.SelectedText(), QStringLiteral("         1.0.0.255\n2.0.0.0"));
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(x + 200, lh / 2));
    // A double-click takes the run between spaces, so the dots do not split an address.
    EXPECT_EQ(memo.SelectedText(), QStringLiteral("1.0.0.255"));
}

TEST_F(MemoEditTest, TakesTextFromTheInputMethod) {
    EXPECT_TRUE(memo.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(memo.inputMethodQuery(Qt::ImEnabled).toBool());
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(&memo, &composing);
    EXPECT_EQ(memo.PreeditText(), QStringLiteral("zhong"));
    // Text still being composed is kept apart and enters the memo's text only with the commit,
    // which also clears it.
    EXPECT_EQ(memo.Text(), "");

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("中国"));
    QApplication::sendEvent(&memo, &commit);
    EXPECT_EQ(memo.PreeditText(), "");
    EXPECT_EQ(memo.Text(), QStringLiteral("中国"));
    EXPECT_EQ(memo.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("中国"));
    // The position counts characters, not bytes: two for "中国".
    EXPECT_EQ(memo.inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
}

TEST_F(MemoEditTest, NeverWrapsAndShowsBothScrollBars) {
    EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(memo.horizontalScrollBar()->isVisible());
    EXPECT_TRUE(memo.verticalScrollBar()->isVisible());

    const QString wide(300, QLatin1Char('x'));
    memo.AppendLines({wide});
    EXPECT_EQ(memo.Line(0), wide);  // one line, however wide
    // The line is wider than the view and is not wrapped, so there must be room to scroll
    // sideways.
    EXPECT_GT(memo.horizontalScrollBar()->maximum(), 0);

    std::vector<QString> many;
    for (int i = 0; i < 1000; ++i) many.push_back(QString::number(i));
    memo.AppendLines(std::move(many));
    // The view follows the appended lines.
    EXPECT_EQ(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
    // The wide line, 1000 numbers and the empty line make 1002 lines, and the last of them is at
    // the bottom of the view.
    EXPECT_EQ(memo.FirstVisibleLine() + memo.VisibleLineCount(), memo.LineCount());
    // The caret ends at column 0 of the empty line, so following it leaves the view at the left
    // edge despite the wide line.
    EXPECT_EQ(memo.horizontalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace jorvip
