// INI files as the settings need them: read text and integers with defaults,
// write one key leaving every other line alone. Names match without regard to
// case; CR LF and LF files read alike.
#pragma once

// Copies the value (or the default when the file, section or key is missing),
// cut to size - 1 characters, into buffer. Returns the number of characters copied.
int pf_ini_get_string(const char* section, const char* key, const char* fallback, char* buffer, int size,
                      const char* path);
// The value as a decimal number (optional blanks and sign, then digits; parsing
// stops at the first non-digit; an empty or non-numeric value gives 0), or the
// default when the file, section or key is missing.
int pf_ini_get_int(const char* section, const char* key, int fallback, const char* path);
// Creates the file (mode 0600) and the section when missing, replaces the key's
// value or adds the key. Returns nonzero on success.
int pf_ini_write_string(const char* section, const char* key, const char* value, const char* path);
