// INI files as the settings need them: read text and integers with defaults,
// write one key leaving every other line alone. Names match without regard to
// case; CR LF and LF files read alike, and a UTF-8 byte order mark at the
// start of the file is passed over.
#pragma once

// Copies the value (or the default when the file, section or key is missing),
// cut to size - 1 characters, into buffer. Returns the number of characters copied.
int pf_ini_get_string(const char* section, const char* key, const char* fallback, char* buffer, int size,
                      const char* path);
// 0 when the file can be read whole, else the errno of the failure (ENOENT
// when it is missing, EISDIR for a directory, EACCES ...). The getters take
// such a file as missing; start-up asks this to tell the user why.
int pf_ini_read_error(const char* path);
// The value as a decimal number, or the default when the file, section or key is
// missing. Blanks around the value are ignored, a leading '-' or '+' is honoured
// ("-1" gives -1), and reading stops at the first non-digit ("12abc" gives 12);
// an empty or non-numeric value gives 0. Digits beyond the range of int wrap
// modulo 2^32 rather than saturate.
int pf_ini_get_int(const char* section, const char* key, int fallback, const char* path);
// Creates the file (mode 0600) and the section when missing, replaces the key's
// value (keeping the key as spelled in the file) or adds the key at the end of its
// section; every other line stays byte for byte. The file is replaced through a
// temporary file in the same directory and keeps an existing file's mode. A null
// value removes the key. Section, key or value holding a line break (and a key
// with '=' or a section with ']') are refused. Returns nonzero on success.
int pf_ini_write_string(const char* section, const char* key, const char* value, const char* path);
