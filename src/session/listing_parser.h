// Reads the lines of a directory listing: an entry, or the reason a line is
// none. One function per listing format (listing_formats.h) behind one
// dispatch, which remembers the run's format and counts the lines none takes.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/entry.h"
#include "session/listing_date.h"

// What a line turned out to be. Only NAME_TOO_LONG leaves a hole in the
// listing (the caller counts it); the others name nothing to walk.
enum class LineVerdict : uint8_t {
    ENTRY,
    NOT_AN_ENTRY,   // no entry's layout this reader knows
    HEADER,         // a format's heading, total or blank line: nothing lost
    DOT_NAME,       // "." or "..": the directory itself or its parent
    NO_NAME,        // nothing follows the date
    NAME_TOO_LONG,  // over NODE_NAME_MAX bytes: a cut name would name another file
    BAD_DATE,       // fixed layout: no month, or a signed day, where the date belongs
};
// A line that gave no entry although it may have been one: no layout any
// reader knows, an entry's layout with a date no calendar has, or nothing
// after the date. (A name too long is counted apart, and said so.)
bool line_lost(LineVerdict verdict);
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
    UNKNOWN,        // the server type says nothing: found by trying the readers
    UNIX,           // the long Unix format with columns of any width
    FIXED_COLUMNS,  // the same fields already in fixed columns
    DOS,
    EPLF,
    VMS,
    MVS,
    OS2,
    AS400,
    MLSD,  // the machine format of MLSD: no other reader applies
};
const char* listing_format_name(ListingFormat format);
// The format a server type's LIST sends, UNKNOWN when the type does not say.
ListingFormat listing_format(uint8_t server_type);

// A VMS name alone on its line waits here for the line with its details.
constexpr size_t LISTING_HELD_MAX = 512;

// What the dispatch keeps over a run's listings.
struct ListingReader {
    ListingFormat format;  // tried first on every line; UNKNOWN until a line shows it
    bool machine;          // this listing is MLSD's
    uint32_t unreadable;   // lines of this listing no reader took
    uint16_t held_length;
    char held[LISTING_HELD_MAX];
    // The held name, a blank and the next line, read as one.
    char joined[LISTING_HELD_MAX + 1 + 4100];
};

// A new listing: the format learned so far stays, the count and any held
// name go. `machine` for an MLSD listing.
void listing_reader_start(ListingReader* reader, bool machine);
// Reads one line, without its line end. Lines the chosen format refuses are
// offered to the others (listings mix formats); one none takes is counted
// in reader->unreadable. An ENTRY is written as parse_listing_line says.
ParsedLine listing_read_line(ListingReader* reader, std::string_view line, const ListingDate& today, DirNode* entry);
// The end of a listing: a name still held had no details, and is counted.
void listing_reader_finish(ListingReader* reader);

// Reads one line alone, without its line end, as server_type's listings are
// laid out (no name is held for a following line, nothing is counted). An ENTRY is written whole into *entry (chain links cleared; a
// symbolic link is an ENTRY with NODE_LINK, named without its " -> target");
// on any other verdict *entry is left as it was.
ParsedLine parse_listing_line(std::string_view line, uint8_t server_type, const ListingDate& today, DirNode* entry);
