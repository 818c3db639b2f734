// Small text helpers every layer above core shares: upper-casing for
// comparisons without regard to case, and a copy that always fits.
#pragma once
#include <cstddef>
#include <cstring>

// Letters a to z only: server replies, names and settings compare the same
// whatever the locale, and bytes of UTF-8 stay as they are.
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies source into dest (size > 0 bytes), cut to fit and always terminated.
inline void copy_bounded(char* dest, size_t size, const char* source) {
    size_t length = strnlen(source, size - 1);
    memcpy(dest, source, length);
    dest[length] = '\0';
}
