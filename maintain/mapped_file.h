// A source file's bytes, mapped read-only rather than read whole: a reader
// that stops early (a bad line near the start of a large file) touches only
// what it read, and what it has passed is given back as it goes on.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace jorvip::maintain {

class MappedFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MappedFile {
public:
    // Only a regular file: a FIFO or a device under the name would stall or
    // never end. Throws MappedFileError naming the file and why.
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Text() const { return {data_, size_}; }
    // The pages wholly before `offset` leave memory; read again, they come
    // from the file.
    void Release(std::size_t offset);

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

}  // namespace jorvip::maintain
