// The three small interfaces through which the core talks to whoever shows
// its results: the window, the command-line tool or a test.
#pragma once

#include <cstddef>
#include <string_view>

namespace jorvip {

// Stands for Memo1: an ordered list of GBK lines.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Clear() = 0;
    virtual void Append(std::string_view gbkLine) = 0;
    // Lines appended since the last Clear().
    virtual std::size_t Count() const = 0;
};

// Stands for the two modal message boxes (caption "错误" / "信息").
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void ShowError(std::string_view gbkText) = 0;
    virtual void ShowInfo(std::string_view gbkText) = 0;
};

// Called by long loops after every step so that a window can breathe.
// Returning false asks the loop to stop at once.
class Pump {
public:
    virtual ~Pump() = default;
    virtual bool Breathe() = 0;
};

// A pump for callers with nothing to process between steps.
class NullPump final : public Pump {
public:
    bool Breathe() override { return true; }
};

}  // namespace jorvip
