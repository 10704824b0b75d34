// Recording stand-ins for Memo1 and the message boxes, and small helpers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/gbk.h"
#include "support/sinks.h"

namespace jorvip::test {

class RecordingLines final : public LineSink {
public:
    void Clear() override {
        lines.clear();
        ++clears;
    }
    void Append(std::string_view line) override { lines.emplace_back(line); }
    std::size_t Count() const override { return lines.size(); }
    std::vector<std::string> lines;
    int clears = 0;
};

struct Box {
    bool error;
    std::string text;
    bool operator==(const Box&) const = default;
};

class RecordingBoxes final : public MessageSink {
public:
    void ShowError(std::string_view text) override { boxes.push_back({true, std::string(text)}); }
    void ShowInfo(std::string_view text) override { boxes.push_back({false, std::string(text)}); }
    std::vector<Box> boxes;
};

// GBK bytes of a UTF-8 test text.
inline std::string G(std::string_view utf8) { return Utf8ToGbk(utf8); }

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string Slash() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

// Changes the current directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& to);
    ~ScopedCwd();

private:
    std::filesystem::path old_;
};

// Sets an environment variable (or unsets it, for null) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace jorvip::test
