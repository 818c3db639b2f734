// Making remote names safe for the HTML report: character references for the
// page text and percent-encoding for the path inside an ftp:// link.
#pragma once
#include <cstddef>
#include <string>

// The most bytes one input byte can become: "&quot;" and "%XX".
constexpr size_t HTML_ESCAPE_GROWTH = 6;
constexpr size_t URL_ENCODE_GROWTH = 3;

// Appends text with & < > " replaced by their character references.
void html_append_escaped(std::string& out, const char* text);
// Appends text with every byte outside A-Z a-z 0-9 - . _ ~ and "/" written as
// %XX (upper-case hex), so names with blanks, "#", "?" or UTF-8 still link.
void url_append_encoded(std::string& out, const char* text);

// The same for length bytes of text into out, which has room for
// length * HTML_ESCAPE_GROWTH (or URL_ENCODE_GROWTH) bytes; returns the end of
// what was written. No terminator is written.
char* html_put_escaped(char* out, const char* text, size_t length);
char* url_put_encoded(char* out, const char* text, size_t length);
