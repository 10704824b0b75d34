// The multi-line edit of the main window. It keeps its text as a list of lines,
// so that hundreds of thousands of appended lines cost little, and paints only
// the lines in view. Lines are never wrapped; both scroll bars are always
// shown; the user may edit the text, also through an input method.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <compare>
#include <deque>
#include <vector>

namespace jorvip {

class MemoEdit : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Position {
        int line = 0;
        int column = 0;  // UTF-16 units into the line
        auto operator<=>(const Position&) const = default;
    };

    explicit MemoEdit(QWidget* parent = nullptr);

    // The text, lines joined by '\n'.
    QString Text() const;
    void SetText(const QString& text);
    void Clear();

    // Adds each line behind the text followed by a line break, and moves the
    // caret behind them into view, as appending to a memo does.
    void AppendLines(std::vector<QString>&& lines);

    // Lines of the editor; after a final line break the empty line behind it counts.
    int LineCount() const { return static_cast<int>(lines_.size()); }
    const QString& Line(int index) const { return lines_[static_cast<std::size_t>(index)]; }

    Position Caret() const { return caret_; }
    void SetCaret(Position position, bool extendSelection = false);
    bool HasSelection() const { return caret_ != anchor_; }
    QString SelectedText() const;
    void SelectAll();

    // Replaces the selection by `text` ('\n', "\r\n" or '\r' break lines).
    void InsertText(const QString& text);
    void DeleteSelection();
    void Copy() const;
    void Cut();
    void Paste();

    // The text being composed by the input method, shown at the caret.
    QString PreeditText() const { return preedit_; }
    int FirstVisibleLine() const;
    int VisibleLineCount() const;
    // Widest line known so far, in pixels.
    int ContentWidth() const { return maxWidth_; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

private:
    int LineHeight() const;
    int TextX(int line, int column) const;  // from the start of the line, in pixels
    Position PositionAt(const QPoint& viewportPoint) const;
    int ColumnAtX(const QString& line, int x) const;
    std::pair<Position, Position> Selection() const;
    Position Clamp(Position p) const;
    Position Moved(Position p, int key, Qt::KeyboardModifiers modifiers) const;
    void NoteWidth(const QString& line);
    void NoteEstimatedWidth(const QString& line);
    void RemeasureAll();
    void UpdateScrollBars();
    void EnsureCaretVisible();
    void RestartBlink();
    void Changed();
    // Freeing a few hundred thousand lines takes a while: the lines of a
    // cleared text are freed in batches while the event loop runs.
    static constexpr std::size_t kReleaseBatch = 16384;
    void ReleaseLater(std::deque<QString>&& lines);
    void ReleaseSome();

    std::deque<QString> lines_{QString()};  // a deque: growing never moves the lines
    Position caret_;
    Position anchor_;
    int preferredX_ = -1;  // kept while moving up and down
    QString preedit_;
    int preeditCursor_ = 0;
    int maxWidth_ = 0;
    int halfWidth_ = 7;
    bool caretShown_ = false;
    bool dragging_ = false;
    QBasicTimer blink_;
    std::vector<std::deque<QString>> released_;
    bool releaseQueued_ = false;
};

}  // namespace jorvip
