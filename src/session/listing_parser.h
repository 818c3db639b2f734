// Reads one line of a directory listing: an entry, or the reason it is none.
// One function per listing format behind parse_listing_line; they see only
// the line and the date they are given, and write only the entry.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/entry.h"
#include "session/listing_date.h"

// What a line turned out to be. Only NAME_TOO_LONG leaves a hole in the
// listing (the caller counts it); the others name nothing to walk.
enum class LineVerdict : uint8_t {
    ENTRY,
    NOT_AN_ENTRY,   // no entry's layout: a total, a status line, junk
    LINK,           // a symbolic link a format gives no entry for
    DOT_NAME,       // "." or "..": the directory itself or its parent
    NO_NAME,        // nothing follows the date
    NAME_TOO_LONG,  // over NODE_NAME_MAX bytes: a cut name would name another file
    BAD_DATE,       // fixed layout: no month, or a signed day, where the date belongs
};
// "ENTRY", "NOT_AN_ENTRY", ...: for trace lines and test failures.
const char* line_verdict_name(LineVerdict verdict);

struct ParsedLine {
    LineVerdict verdict;
    // Bytes of the line where a name was found: the entry's, or the one
    // refused (DOT_NAME, NAME_TOO_LONG); empty for the other verdicts.
    std::string_view name;
};

// The layouts listings come in, each read by its own function.
enum class ListingFormat : uint8_t {
    UNIX,           // the long Unix format with columns of any width
    FIXED_COLUMNS,  // the same fields already in fixed columns
};
ListingFormat listing_format(uint8_t server_type);

// Reads one line, without its line end, as server_type's listings are laid
// out. An ENTRY is written whole into *entry (chain links cleared; a
// symbolic link is an ENTRY with NODE_LINK, named without its " -> target");
// on any other verdict *entry is left as it was.
ParsedLine parse_listing_line(std::string_view line, uint8_t server_type, const ListingDate& today, DirNode* entry);
