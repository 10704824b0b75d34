// A database file mapped rather than read, for a program that asks one
// question and goes: the pages it reads come from the page cache, and the
// rest of the file is never touched.
//
// A mapped file can change under the program. Renamed over (as an update
// installs), the mapping keeps the old file and stays sound. Cut short in
// place (a cp over it), its pages past the new end would raise SIGBUS: a
// guard maps zeros there instead, which every reader of an image treats as
// any damage, and the mapping remembers that it was cut. Rewritten in place,
// the bytes may mix two files. MappedImageChanged() tells both; the program
// then answers again from a copy read whole.
#pragma once

#include <cstddef>

namespace jorvip {

class IpDatabase;

// Maps `size` bytes of the open file `fd` (at least one) into `image`;
// the mapping keeps its own descriptor. False, with errno set, when the
// system refuses.
bool MapDatabaseFile(int fd, std::size_t size, IpDatabase& image);

// True when `image` is a mapping whose file was cut short or written since
// it was mapped: what was read from it may be wrong.
bool MappedImageChanged(const IpDatabase& image);

// For the large buffers (large_buffer.cpp): a mapping of `size` bytes of the
// open file `fd`, freed by FreeLarge, which hands its first page to
// ReleaseMappedFile; null with errno set when the system refuses.
void* MapFileLarge(int fd, std::size_t size);
void ReleaseMappedFile(void* mapping);

}  // namespace jorvip
