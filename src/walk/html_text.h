// Making remote names safe for the HTML report: character references for the
// page text and percent-encoding for the path inside an ftp:// link.
#pragma once
#include <string>

// Appends text with & < > " replaced by their character references.
void html_append_escaped(std::string& out, const char* text);
// Appends text with every byte outside A-Z a-z 0-9 - . _ ~ and "/" written as
// %XX (upper-case hex), so names with blanks, "#", "?" or UTF-8 still link.
void url_append_encoded(std::string& out, const char* text);
