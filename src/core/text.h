// Small text helpers every layer above core shares: upper-casing for
// comparisons without regard to case, and a copy that always fits.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

// Letters a to z only: server replies, names and settings compare the same
// whatever the locale, and bytes of UTF-8 stay as they are.
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The same text whatever the case of its letters a to z (fact names, feature
// names, "<DIR>" marks).
inline bool ascii_same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}
inline bool ascii_starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_same(text.substr(0, prefix.size()), prefix);
}

// Copies source into dest (size > 0 bytes), cut to fit and always terminated.
inline void copy_bounded(char* dest, size_t size, const char* source) {
    size_t length = strnlen(source, size - 1);
    memcpy(dest, source, length);
    dest[length] = '\0';
}
