#include "app/qt_sinks.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <vector>

#include "app/memo_edit.h"
#include "support/gbk.h"

namespace jorvip {

MemoLineSink::MemoLineSink(MemoEdit& memo) : memo_(memo) {}

void MemoLineSink::Clear() {
    pending_.clear();
    pendingLines_ = 0;
    count_ = 0;
    if (!closed_) memo_.Clear();
}

void MemoLineSink::Append(std::string_view gbkLine) {
    ++count_;
    if (closed_) return;
    // A line is a C string to the memo. NUL separates the pending lines, so
    // that a raw LF or CR byte of a database text stays inside its line.
    pending_.append(gbkLine.substr(0, gbkLine.find('\0')));
    pending_.push_back('\0');
    ++pendingLines_;
    if (!flushQueued_) {
        flushQueued_ = true;
        QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
    }
}

void MemoLineSink::Flush() {
    flushQueued_ = false;
    if (pendingLines_ == 0 || closed_) return;
    const std::string utf8 = GbkToUtf8(pending_);
    pending_.clear();
    std::vector<QString> lines;
    lines.reserve(pendingLines_);
    pendingLines_ = 0;
    std::size_t start = 0;
    while (start < utf8.size()) {
        std::size_t end = utf8.find('\0', start);
        if (end == std::string::npos) end = utf8.size();
        lines.push_back(QString::fromUtf8(utf8.data() + start, static_cast<qsizetype>(end - start)));
        start = end + 1;
    }
    memo_.AppendLines(std::move(lines));
}

void MemoLineSink::SetClosed(bool closed) {
    closed_ = closed;
    if (closed) {
        pending_.clear();
        pendingLines_ = 0;
    }
}

BoxMessageSink::BoxMessageSink(QWidget* owner, MemoLineSink* memo) : owner_(owner), memo_(memo) {}

void BoxMessageSink::ShowError(std::string_view gbkText) { Show(true, gbkText); }
void BoxMessageSink::ShowInfo(std::string_view gbkText) { Show(false, gbkText); }

void BoxMessageSink::Show(bool error, std::string_view gbkText) {
    if (memo_) memo_->Flush();
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information,
                    error ? QStringLiteral("错误") : QStringLiteral("信息"), QString::fromStdString(GbkToUtf8(gbkText)),
                    QMessageBox::Ok, owner_.data());
    box.setTextFormat(Qt::PlainText);  // paths and database texts are never markup
    box.exec();
}

WindowPump::WindowPump(ListingGate& gate, MemoLineSink& memo)
    : gate_(gate), memo_(memo), generation_(gate.Generation) {}

bool WindowPump::Breathe() {
    if (memo_.PendingLines() >= kBatchLines) memo_.Flush();
    // The clock is read every few steps only; a step takes well under a microsecond.
    if ((++calls_ & 15) == 0 && std::chrono::steady_clock::now() - gate_.LastBreath >= kSlice) {
        memo_.Flush();
        QCoreApplication::processEvents();
        gate_.LastBreath = std::chrono::steady_clock::now();
    }
    return generation_ == gate_.Generation && !gate_.Closing;
}

}  // namespace jorvip
