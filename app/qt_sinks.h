// The core's sinks and pump on Qt: Memo1 over the memo widget, the message
// boxes, and the pump that lets the window breathe during long listings.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <string>

#include "support/sinks.h"

class QWidget;

namespace jorvip {

class MemoEdit;

// Buffers the GBK lines and hands them to the widget in batches, decoded to
// Unicode (invalid bytes become U+FFFD): at the pump, before a box, when the
// handler ends, and otherwise as soon as the event loop runs.
class MemoLineSink final : public QObject, public LineSink {
public:
    explicit MemoLineSink(MemoEdit& memo);

    void Clear() override;
    void Append(std::string_view gbkLine) override;
    std::size_t Count() const override { return count_; }

    void Flush();
    std::size_t PendingLines() const { return pendingLines_; }

    // A closed sink still counts lines but no longer touches the widget.
    void SetClosed(bool closed);
    bool Closed() const { return closed_; }

private:
    MemoEdit& memo_;
    std::string pending_;  // GBK lines, each followed by NUL
    std::size_t pendingLines_ = 0;
    std::size_t count_ = 0;
    bool flushQueued_ = false;
    bool closed_ = false;
};

// Modal boxes owned by the main window: caption "错误" with the critical icon,
// caption "信息" with the information icon. Lines waiting for Memo1 are shown first.
class BoxMessageSink final : public MessageSink {
public:
    BoxMessageSink(QWidget* owner, MemoLineSink* memo);
    void ShowError(std::string_view gbkText) override;
    void ShowInfo(std::string_view gbkText) override;

private:
    void Show(bool error, std::string_view gbkText);
    QPointer<QWidget> owner_;
    MemoLineSink* memo_;
};

// What tells a running listing to stop: every new command moves the
// generation on, and closing the window sets Closing.
struct ListingGate {
    std::uint64_t Generation = 0;
    bool Closing = false;
    std::chrono::steady_clock::time_point LastBreath = std::chrono::steady_clock::now();

    // Starts a command: any running listing ends at its next breath.
    std::uint64_t Begin() {
        LastBreath = std::chrono::steady_clock::now();
        return ++Generation;
    }
};

// Lets Qt process its events at most every kSlice, and hands buffered lines to
// the memo in bounded batches in between, so that neither the listing nor the
// window waits long. False once a newer command started or the window closes.
class WindowPump final : public Pump {
public:
    static constexpr std::chrono::milliseconds kSlice{15};
    static constexpr std::size_t kBatchLines = 4096;

    WindowPump(ListingGate& gate, MemoLineSink& memo);
    bool Breathe() override;

private:
    ListingGate& gate_;
    MemoLineSink& memo_;
    std::uint64_t generation_;
    unsigned calls_ = 0;
};

}  // namespace jorvip
