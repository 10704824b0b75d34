/*
 * Draws and edits plain multi-line text on a scroll area. The text is a deque of strings, one per
 * line, and the caret and anchor are line and column positions whose span is the selection. Keys,
 * mouse, clipboard and input method all end in SetCaret, InsertText or DeleteSelection, or set the
 * two positions themselves. An edit changes the lines first, then the scroll bar ranges, then
 * scrolls to the caret and asks for a repaint. The widest line is estimated when text is loaded in
 * bulk and corrected from exact widths as lines are painted.
 */
#include "app/memo_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>

namespace jorvip {
namespace {

constexpr int kMargin = 2;  // left of the text, as in a system edit control

// True when index i falls between the two halves of a surrogate pair, where the caret must not
// stand.
bool IsLowSurrogate(const QString& s, int i) { return i > 0 && i < s.size() && s[i].isLowSurrogate(); }

// Columns a character takes in a face whose Chinese is twice as wide as ASCII.
int Columns(QChar c) { return c.unicode() < 0x1100 ? 1 : 2; }

// Empty text and text with a control character are refused, so the text of Escape (0x1B) or Tab
// (0x09) is not typed into the memo.
bool IsPrintable(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    return true;
}

QString NormalizeBreaks(QString text) {
    // The pair has to go first: replacing single carriage returns first would turn each CRLF into
    // two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

MemoEdit::MemoEdit(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Bars that stay visible keep the viewport's size independent of the text, so setting their
    // ranges cannot change the space the ranges are computed from.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    RemeasureAll();
}

QString MemoEdit::Text() const {
    qsizetype size = 0;
    // One break is counted per line, one more than the join needs, so the reserved space covers
    // the whole result.
    for (const QString& line : lines_) size += line.size() + 1;
    QString text;
    text.reserve(size);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) text += QLatin1Char('\n');
        text += lines_[i];
    }
    return text;
}

void MemoEdit::SetText(const QString& text) {
    std::deque<QString> old;
    // The old lines are swapped out instead of cleared, so replacing a very long text does not
    // wait for every string to be freed.
    old.swap(lines_);
    ReleaseLater(std::move(old));
    // split keeps empty pieces: "a\n" gives "a" and an empty line, and an empty text gives one
    // empty line.
    for (const QString& line : NormalizeBreaks(text).split(QLatin1Char('\n'))) lines_.push_back(line);
    if (lines_.empty()) lines_.emplace_back();
    caret_ = anchor_ = {};
    preedit_.clear();
    RemeasureAll();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    Changed();
}

void MemoEdit::Clear() { SetText(QString()); }

// Takes over a large deque and frees it in batches from the event loop. A small one is not moved
// from, so it dies with the caller's variable.
void MemoEdit::ReleaseLater(std::deque<QString>&& lines) {
    if (lines.size() <= kReleaseBatch) return;  // cheap enough to free at once
    released_.push_back(std::move(lines));
    // The flag keeps a single timer pending however many deques are queued.
    if (!releaseQueued_) {
        releaseQueued_ = true;
        QTimer::singleShot(0, this, &MemoEdit::ReleaseSome);
    }
}

// Frees up to kReleaseBatch strings and then queues itself again while some are left, so other
// events are handled in between. The budget carries over from one deque to the next.
void MemoEdit::ReleaseSome() {
    releaseQueued_ = false;
    std::size_t budget = kReleaseBatch;
    while (budget > 0 && !released_.empty()) {
        std::deque<QString>& lines = released_.back();
        for (; budget > 0 && !lines.empty(); --budget) lines.pop_back();
        if (lines.empty()) released_.pop_back();
    }
    if (!released_.empty()) {
        releaseQueued_ = true;
        QTimer::singleShot(0, this, &MemoEdit::ReleaseSome);
    }
}

// Adds whole lines at the end and puts the caret on the empty line after them. Lines "a" and ""
// with "b" appended become "a", "b" and "".
void MemoEdit::AppendLines(std::vector<QString>&& lines) {
    if (lines.empty()) return;
    // The widths are noted before the move below, which leaves the strings without their contents.
    for (const QString& line : lines) NoteEstimatedWidth(line);
    // The empty line behind a final break stays last.
    if (lines_.back().isEmpty()) lines_.pop_back();
    std::move(lines.begin(), lines.end(), std::back_inserter(lines_));
    lines_.emplace_back();
    caret_ = anchor_ = {LineCount() - 1, 0};
    preferredX_ = -1;
    // The ranges must grow before the caret is scrolled to, because a scroll bar clamps its value
    // to its range.
    UpdateScrollBars();
    EnsureCaretVisible();
    Changed();
}

// The line is clamped first since the column's limit is that line's length. A column inside a
// surrogate pair moves back to the start of the pair.
MemoEdit::Position MemoEdit::Clamp(Position p) const {
    p.line = std::clamp(p.line, 0, LineCount() - 1);
    p.column = std::clamp(p.column, 0, static_cast<int>(Line(p.line).size()));
    if (IsLowSurrogate(Line(p.line), p.column)) --p.column;
    return p;
}

// Without extendSelection the anchor follows the caret and the selection collapses. preferredX_ is
// left as it is; resetting it is up to the caller.
void MemoEdit::SetCaret(Position position, bool extendSelection) {
    caret_ = Clamp(position);
    if (!extendSelection) anchor_ = caret_;
    EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
}

// Returns the ends in text order; the caret comes first when the user selected backwards.
std::pair<MemoEdit::Position, MemoEdit::Position> MemoEdit::Selection() const {
    return caret_ < anchor_ ? std::pair{caret_, anchor_} : std::pair{anchor_, caret_};
}

// Lines are joined with a plain \n, whatever breaks the text had when it was set.
QString MemoEdit::SelectedText() const {
    auto [from, to] = Selection();
    if (from.line == to.line) return Line(from.line).mid(from.column, to.column - from.column);
    QString text = Line(from.line).mid(from.column);
    for (int i = from.line + 1; i < to.line; ++i) {
        text += QLatin1Char('\n');
        text += Line(i);
    }
    text += QLatin1Char('\n');
    text += Line(to.line).left(to.column);
    return text;
}

void MemoEdit::SelectAll() {
    anchor_ = {};
    caret_ = {LineCount() - 1, static_cast<int>(lines_.back().size())};
    EnsureCaretVisible();
    viewport()->update();
}

void MemoEdit::DeleteSelection() {
    if (!HasSelection()) return;
    auto [from, to] = Selection();
    QString& first = lines_[static_cast<std::size_t>(from.line)];
    // The tail is copied before the truncation, since within one line both ends refer to the same
    // string: "abcdef" cut from 1 to 4 keeps "ef" and becomes "aef".
    const QString tail = Line(to.line).mid(to.column);
    first.truncate(from.column);
    first += tail;
    lines_.erase(lines_.begin() + from.line + 1, lines_.begin() + to.line + 1);
    caret_ = anchor_ = from;
    preferredX_ = -1;
    UpdateScrollBars();
    EnsureCaretVisible();
    Changed();
}

void MemoEdit::InsertText(const QString& text) {
    DeleteSelection();
    const QStringList pieces = NormalizeBreaks(text).split(QLatin1Char('\n'));
    QString& line = lines_[static_cast<std::size_t>(caret_.line)];
    const QString tail = line.mid(caret_.column);
    line.truncate(caret_.column);
    line += pieces.front();
    // The first and last lines are measured here; lines between them are measured when they are
    // painted.
    NoteWidth(line);
    std::vector<QString> added;
    for (qsizetype i = 1; i < pieces.size(); ++i) added.push_back(pieces[i]);
    // The end is computed before the tail is joined, so the caret lands between the inserted text
    // and the tail.
    Position end{caret_.line, static_cast<int>(line.size())};
    if (!added.empty()) {
        end = {caret_.line + static_cast<int>(added.size()), static_cast<int>(added.back().size())};
        lines_.insert(lines_.begin() + caret_.line + 1, std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
    }
    // The line is looked up again because inserting into a deque invalidates references such as
    // the one above.
    QString& last = lines_[static_cast<std::size_t>(end.line)];
    last += tail;
    NoteWidth(last);
    caret_ = anchor_ = end;
    preferredX_ = -1;
    UpdateScrollBars();
    EnsureCaretVisible();
    RestartBlink();
    Changed();
}

void MemoEdit::Copy() const {
    // Without a selection the clipboard keeps what it had.
    if (HasSelection()) QApplication::clipboard()->setText(SelectedText());
}

void MemoEdit::Cut() {
    Copy();
    DeleteSelection();
}

void MemoEdit::Paste() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) InsertText(text);
}

// At least 1, because the result is used as a divisor for visible lines and mouse positions.
int MemoEdit::LineHeight() const { return std::max(1, fontMetrics().height()); }

// The vertical bar counts lines, while the horizontal bar counts pixels.
int MemoEdit::FirstVisibleLine() const { return verticalScrollBar()->value(); }

// Counts whole lines; one cut off at the bottom edge is painted but not counted here.
int MemoEdit::VisibleLineCount() const { return std::max(1, viewport()->height() / LineHeight()); }

// The result is measured from the start of the text; callers add the margin and the horizontal
// scroll offset.
int MemoEdit::TextX(int line, int column) const {
    if (column <= 0) return 0;
    return fontMetrics().horizontalAdvance(Line(line), column);
}

// Binary search over prefix widths, followed by rounding to the nearer edge of the character hit.
// With characters 8 pixels wide, x = 13 finds column 1 (left edge 8) and rounds to 2, as 16 is
// nearer; x = 12 is a tie and stays at 1.
int MemoEdit::ColumnAtX(const QString& line, int x) const {
    const QFontMetrics fm = fontMetrics();
    int lo = 0;
    int hi = static_cast<int>(line.size());
    // Last column whose left edge is at or before x.
    while (lo < hi) {
        // Rounding the middle up makes the loop end: with hi = lo + 1, rounding down would test lo
        // again without progress.
        int mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(line, mid) <= x) lo = mid;
        else hi = mid - 1;
    }
    if (lo < line.size()) {
        int next = lo + (line[lo].isHighSurrogate() && lo + 1 < line.size() ? 2 : 1);
        int left = fm.horizontalAdvance(line, lo);
        int right = fm.horizontalAdvance(line, next);
        if (x - left > right - x) lo = next;
    }
    // The search steps by code units and can stop inside a surrogate pair.
    if (IsLowSurrogate(line, lo)) --lo;
    return lo;
}

MemoEdit::Position MemoEdit::PositionAt(const QPoint& p) const {
    // Division truncates towards zero, so negative y needs the shift to round down: with height
    // 16, y = -1 and -16 both give one line up and -17 gives two. A drag above the view thereby
    // reaches earlier lines.
    int line = FirstVisibleLine() + (p.y() < 0 ? (p.y() - LineHeight() + 1) / LineHeight() : p.y() / LineHeight());
    line = std::clamp(line, 0, LineCount() - 1);
    int x = p.x() - kMargin + horizontalScrollBar()->value();
    return {line, ColumnAtX(Line(line), x)};
}

// maxWidth_ grows here and does not shrink when a wide line goes; RemeasureAll starts it afresh.
void MemoEdit::NoteWidth(const QString& line) {
    maxWidth_ = std::max(maxWidth_, fontMetrics().horizontalAdvance(line));
}

// Spares long texts a font measurement per line. No character counts for more than two columns, so
// a line whose length times two fits the current maximum is skipped without counting. With
// halfWidth_ 8, "ab中" takes 4 columns, or 32 pixels.
void MemoEdit::NoteEstimatedWidth(const QString& line) {
    // Columns times the width of a half-width character: exact for the form's
    // face; painted lines correct it for any other.
    if (line.size() * 2 * halfWidth_ <= maxWidth_) return;
    int columns = 0;
    for (QChar c : line) columns += Columns(c);
    maxWidth_ = std::max(maxWidth_, columns * halfWidth_);
}

void MemoEdit::RemeasureAll() {
    // This comes first because the estimates below multiply by it.
    halfWidth_ = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
    maxWidth_ = 0;
    for (const QString& line : lines_) NoteEstimatedWidth(line);
    UpdateScrollBars();
}

void MemoEdit::UpdateScrollBars() {
    const int visible = VisibleLineCount();
    QScrollBar* v = verticalScrollBar();
    // With 100 lines and 20 visible the range is 0 to 80; a text that fits gives 0 to 0.
    v->setRange(0, std::max(0, LineCount() - visible));
    v->setPageStep(visible);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    const int width = viewport()->width();
    // Beyond the two margins, one pixel is left for the caret behind the widest line.
    h->setRange(0, std::max(0, maxWidth_ + 2 * kMargin + 1 - width));
    h->setPageStep(std::max(1, width));
    h->setSingleStep(2 * halfWidth_);
}

void MemoEdit::EnsureCaretVisible() {
    QScrollBar* v = verticalScrollBar();
    const int visible = VisibleLineCount();
    if (caret_.line < v->value()) v->setValue(caret_.line);
    else if (caret_.line >= v->value() + visible) v->setValue(caret_.line - visible + 1);

    QScrollBar* h = horizontalScrollBar();
    const int x = TextX(caret_.line, caret_.column);
    const int width = viewport()->width() - 2 * kMargin - 1;
    // The range may rest on an estimate smaller than the exact x, and setValue would stop at the
    // old maximum.
    if (x > h->maximum() + width) h->setMaximum(x - width);
    // Leaving the view sideways aims the caret a third of the width from the left edge, or two
    // thirds when it left on the right, so that typing on does not scroll at each character.
    if (x < h->value()) h->setValue(std::max(0, x - width / 3));
    else if (x > h->value() + width) h->setValue(x - width * 2 / 3);
}

void MemoEdit::RestartBlink() {
    // The caret is lit at once and the period starts over, so it stays visible while it is being
    // moved.
    caretShown_ = hasFocus();
    if (!hasFocus()) {
        blink_.stop();
        return;
    }
    const int flash = QApplication::cursorFlashTime();
    // The flash time covers one on and off cycle, hence half per toggle. Below 2 the half would be
    // 0, so blinking stops and the caret stays lit.
    if (flash >= 2) blink_.start(flash / 2, this);
    else blink_.stop();
}

void MemoEdit::Changed() { viewport()->update(); }

void MemoEdit::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFontMetrics fm = fontMetrics();
    const QPalette& pal = palette();
    const int lh = LineHeight();
    const int first = FirstVisibleLine();
    // The extra line covers one cut off at the bottom edge.
    const int last = std::min(LineCount() - 1, first + viewport()->height() / lh + 1);
    const int left = kMargin - horizontalScrollBar()->value();
    const auto [from, to] = Selection();
    const bool selection = HasSelection();
    // Exact widths of the visible lines replace low estimates. The bars are updated after the
    // drawing, as first and left were already taken from their current values.
    const bool widthChanged = [&] {
        int before = maxWidth_;
        for (int i = first; i <= last; ++i) NoteWidth(Line(i));
        return maxWidth_ != before;
    }();
    painter.setPen(pal.color(QPalette::Text));
    for (int i = first; i <= last; ++i) {
        const int y = (i - first) * lh;
        QString text = Line(i);
        int preeditStart = -1;
        // Unfinished input method text is inserted into a copy for display and underlined; the
        // stored line changes when the text is committed.
        if (!preedit_.isEmpty() && i == caret_.line) {
            preeditStart = caret_.column;
            text.insert(preeditStart, preedit_);
        }
        painter.setPen(pal.color(QPalette::Text));
        painter.drawText(left, y + fm.ascent(), text);
        if (preeditStart >= 0) {
            int x0 = left + fm.horizontalAdvance(text, preeditStart);
            int x1 = left + fm.horizontalAdvance(text, preeditStart + static_cast<int>(preedit_.size()));
            painter.drawLine(x0, y + fm.ascent() + 1, x1, y + fm.ascent() + 1);
        }
        // The whole line is drawn again in the highlight colours, clipped to the selected band, so
        // the glyphs keep the positions of the first pass.
        if (selection && i >= from.line && i <= to.line) {
            int c0 = i == from.line ? from.column : 0;
            int c1 = i == to.line ? to.column : static_cast<int>(Line(i).size());
            int x0 = left + TextX(i, c0);
            // A selected line break shows as an extra half-width strip, which also makes selected
            // empty lines visible.
            int x1 = left + TextX(i, c1) + (i != to.line ? halfWidth_ : 0);
            QRect band(x0, y, x1 - x0, lh);
            painter.fillRect(band, pal.color(QPalette::Highlight));
            painter.save();
            painter.setClipRect(band);
            painter.setPen(pal.color(QPalette::HighlightedText));
            painter.drawText(left, y + fm.ascent(), text);
            painter.restore();
        }
    }
    if (caretShown_ && hasFocus() && caret_.line >= first && caret_.line <= last) {
        int x = left + TextX(caret_.line, caret_.column);
        // During composition the caret stands inside the unfinished text, where the input method
        // put it.
        if (!preedit_.isEmpty()) x += fm.horizontalAdvance(preedit_, preeditCursor_);
        painter.fillRect(QRect(x, (caret_.line - first) * lh, 1, lh), pal.color(QPalette::Text));
    }
    if (widthChanged) UpdateScrollBars();
}

void MemoEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Both ranges and page steps depend on the viewport's size.
    UpdateScrollBars();
}

// Painting reads its offsets from the bars, so a repaint is all that scrolling needs.
void MemoEdit::scrollContentsBy(int, int) { viewport()->update(); }

// Computes where a key leads without changing any state; Backspace and Delete use it as well to
// find the character to remove. At either end of the text the position comes back unchanged.
MemoEdit::Position MemoEdit::Moved(Position p, int key, Qt::KeyboardModifiers modifiers) const {
    const bool ctrl = modifiers & Qt::ControlModifier;
    const QString& line = Line(p.line);
    auto isSpace = [](QChar c) { return c.isSpace(); };
    switch (key) {
    case Qt::Key_Left:
        if (ctrl) {
            if (p.column == 0) return p.line > 0 ? Position{p.line - 1, static_cast<int>(Line(p.line - 1).size())} : p;
            // Blanks before the caret are skipped first, then the word: in "ab cd" column 5 leads
            // to 3, and 3 leads to 0.
            int c = p.column;
            while (c > 0 && isSpace(line[c - 1])) --c;
            while (c > 0 && !isSpace(line[c - 1])) --c;
            return {p.line, c};
        }
        // A surrogate pair is crossed as one character.
        if (p.column > 0) return {p.line, p.column - (IsLowSurrogate(line, p.column - 1) ? 2 : 1)};
        return p.line > 0 ? Position{p.line - 1, static_cast<int>(Line(p.line - 1).size())} : p;
    case Qt::Key_Right:
        if (ctrl) {
            if (p.column >= line.size()) return p.line + 1 < LineCount() ? Position{p.line + 1, 0} : p;
            // The word goes first and the blanks after it next, so in "ab cd" column 0 leads to 3,
            // the start of the next word.
            int c = p.column;
            while (c < line.size() && !isSpace(line[c])) ++c;
            while (c < line.size() && isSpace(line[c])) ++c;
            return {p.line, c};
        }
        if (p.column < line.size())
            return {p.line, p.column + (line[p.column].isHighSurrogate() && p.column + 1 < line.size() ? 2 : 1)};
        return p.line + 1 < LineCount() ? Position{p.line + 1, 0} : p;
    case Qt::Key_Home:
        return ctrl ? Position{} : Position{p.line, 0};
    case Qt::Key_End:
        return ctrl ? Position{LineCount() - 1, static_cast<int>(lines_.back().size())}
                    : Position{p.line, static_cast<int>(line.size())};
    default:
        return p;
    }
}

bool MemoEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Editing keys belong to the edit, not to shortcuts of the window.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll) ||
            ((key->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier && IsPrintable(key->text()))) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void MemoEdit::keyPressEvent(QKeyEvent* event) {
    // The standard sequences are tested before the plain keys: where Shift+Delete means Cut, the
    // Delete case below would otherwise remove the text without copying it.
    if (event->matches(QKeySequence::SelectAll)) return SelectAll();
    if (event->matches(QKeySequence::Copy)) return Copy();
    if (event->matches(QKeySequence::Cut)) return Cut();
    if (event->matches(QKeySequence::Paste)) return Paste();

    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int key = event->key();
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        preferredX_ = -1;
        SetCaret(Moved(caret_, key, event->modifiers()), shift);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The x of the first vertical move is remembered in pixels, so a caret that passes through
        // a short line returns to its old place on a longer one.
        if (preferredX_ < 0) preferredX_ = TextX(caret_.line, caret_.column);
        const int page = VisibleLineCount();
        const int step = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : key == Qt::Key_PageUp ? -page : page;
        const int line = std::clamp(caret_.line + step, 0, LineCount() - 1);
        // The view moves by the same step as the caret, which keeps its row on screen except near
        // the ends of the text.
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        const int keepX = preferredX_;
        SetCaret({line, ColumnAtX(Line(line), keepX)}, shift);
        preferredX_ = keepX;
        return;
    }
    case Qt::Key_Backspace:
        // With nothing selected, the previous character is selected through the anchor and then
        // deleted. At column 0 that is the line break, so the two lines join.
        if (!HasSelection()) {
            if (caret_ == Position{}) return;
            anchor_ = Moved(caret_, Qt::Key_Left, Qt::NoModifier);
        }
        DeleteSelection();
        RestartBlink();
        return;
    case Qt::Key_Delete:
        if (!HasSelection()) {
            // At the end of the text Moved returns the same position and there is nothing to
            // delete.
            Position next = Moved(caret_, Qt::Key_Right, Qt::NoModifier);
            if (next == caret_) return;
            anchor_ = next;
        }
        DeleteSelection();
        RestartBlink();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        InsertText(QStringLiteral("\n"));
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Text that comes with Ctrl, Alt or Meta held is not typed; Shift is allowed.
    if (IsPrintable(text) && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        InsertText(text);
        return;
    }
    // An ignored key, such as Escape, goes on to the parent widget.
    event->ignore();
}

void MemoEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    preferredX_ = -1;
    // With Shift the old anchor stays and the selection extends to the click.
    SetCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    dragging_ = true;
}

void MemoEdit::mouseMoveEvent(QMouseEvent* event) {
    // The flag limits dragging to presses that began here, and the button test covers a release
    // this widget did not see.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    SetCaret(PositionAt(event->position().toPoint()), true);
}

void MemoEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void MemoEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A run of non-blank characters (an address, a name) or of blanks.
    const Position p = PositionAt(event->position().toPoint());
    const QString& line = Line(p.line);
    if (line.isEmpty()) return SetCaret(p);
    // A click past the end yields the column after the last character, so the index is pulled back
    // onto a character.
    const int at = std::min(p.column, static_cast<int>(line.size()) - 1);
    // The run grows both ways while its characters are of the same kind: in "foo  bar" index 4 is
    // blank and columns 3 to 5 are selected.
    const bool blank = line[at].isSpace();
    int start = at;
    int end = at;
    while (start > 0 && line[start - 1].isSpace() == blank) --start;
    while (end < line.size() && line[end].isSpace() == blank) ++end;
    anchor_ = {p.line, start};
    caret_ = {p.line, end};
    EnsureCaretVisible();
    viewport()->update();
}

void MemoEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool selection = HasSelection();
    menu.addAction(QStringLiteral("剪切(&T)"), this, &MemoEdit::Cut)->setEnabled(selection);
    menu.addAction(QStringLiteral("复制(&C)"), this, &MemoEdit::Copy)->setEnabled(selection);
    menu.addAction(QStringLiteral("粘贴(&P)"), this, &MemoEdit::Paste)
        ->setEnabled(!QApplication::clipboard()->text().isEmpty());
    menu.addAction(QStringLiteral("删除(&D)"), this, &MemoEdit::DeleteSelection)->setEnabled(selection);
    menu.addSeparator();
    menu.addAction(QStringLiteral("全选(&A)"), this, &MemoEdit::SelectAll);
    // exec runs its own event loop until the menu closes, so a menu on the stack lives long
    // enough.
    menu.exec(event->globalPos());
}

void MemoEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void MemoEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The caret is hidden without focus, while the selection stays painted.
    blink_.stop();
    caretShown_ = false;
    viewport()->update();
}

void MemoEdit::timerEvent(QTimerEvent* event) {
    // Timers other than the blink timer are left to the base class.
    if (event->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(event);
    caretShown_ = !caretShown_;
    viewport()->update();
}

void MemoEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // halfWidth_ and maxWidth_ hold pixels of the old font.
    if (event->type() == QEvent::FontChange) RemeasureAll();
}

// The order matters: the selection goes first, then the range to be replaced, then the committed
// text is inserted, and what is still being composed is kept for painting at the new caret.
void MemoEdit::inputMethodEvent(QInputMethodEvent* event) {
    if ((!event->commitString().isEmpty() || !event->preeditString().isEmpty()) && HasSelection()) DeleteSelection();
    if (event->replacementLength() > 0) {
        const int size = static_cast<int>(Line(caret_.line).size());
        // The start is relative to the caret: at column 5, a start of -2 and a length of 2 remove
        // columns 3 and 4 and leave the caret at 3.
        const int start = std::clamp(caret_.column + event->replacementStart(), 0, size);
        const int end = std::clamp(start + event->replacementLength(), start, size);
        lines_[static_cast<std::size_t>(caret_.line)].remove(start, end - start);
        caret_ = anchor_ = {caret_.line, start};
    }
    if (!event->commitString().isEmpty()) InsertText(event->commitString());
    preedit_ = event->preeditString();
    // The cursor stands behind the composed text unless an attribute places it elsewhere.
    preeditCursor_ = static_cast<int>(preedit_.size());
    for (const QInputMethodEvent::Attribute& a : event->attributes())
        if (a.type == QInputMethodEvent::Cursor) preeditCursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
    EnsureCaretVisible();
    viewport()->update();
    event->accept();
}

QVariant MemoEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const int x = kMargin - horizontalScrollBar()->value() + TextX(caret_.line, caret_.column);
        const int y = (caret_.line - FirstVisibleLine()) * LineHeight();
        // The rectangle is computed in viewport coordinates and moved into those of the widget.
        return QRect(x, y, 1, LineHeight()).translated(viewport()->pos());
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return caret_.column;
    case Qt::ImAnchorPosition:
        // The surrounding text given below is the caret's line alone, so an anchor on another line
        // has no column in it and is reported as no selection.
        return anchor_.line == caret_.line ? anchor_.column : caret_.column;
    case Qt::ImSurroundingText:
        return Line(caret_.line);
    case Qt::ImCurrentSelection:
        return anchor_.line == caret_.line ? SelectedText() : QString();
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace jorvip
