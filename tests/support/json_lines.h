// What the report tests read and make: a file's lines, a decoded string
// field of a JSON Lines object, and served files and trees.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vtest {

// The lines of a text, each without its LF or CR LF.
std::vector<std::string> lines_of(const std::string& text);
// A string field of an object line, decoded; "" when it has none (a field
// that does not decode is a test failure).
std::string text_field(const std::string& line, const char* key);
// A file of `size` bytes (sparse), made or replaced.
void make_file(const std::string& path, uint64_t size);
// Sets a file's (or a link's own) modification time (a test failure when it cannot).
void set_mtime(const std::string& path, time_t when);

// The served tree of the report and index tests: a file of 5,000,000,000
// bytes dated 2001 (/big), a UTF-8 directory and file, one file for every
// byte a name may hold on a listing line (/sub/deeper/b<N>-<byte>-, N bytes
// long) and a link to that directory (/link).
void make_every_byte_tree(const std::string& root);

}  // namespace vtest
