// Whole reads and writes on a file descriptor: the loops around read(2) and
// write(2) that retry after a signal and go on after a short count.
#pragma once
#include <cstddef>
#include <string>

// Writes all `size` bytes; false (errno set, or 0 for a write that took
// nothing) when that cannot be done.
bool pf_write_all(int fd, const char* data, size_t size);
// Appends what the descriptor holds to `text`, at most `limit` bytes; false
// (errno set) on a read error.
bool pf_read_all(int fd, size_t limit, std::string* text);
