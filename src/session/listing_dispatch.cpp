// The one dispatch to the listing formats' readers: the run's format first,
// then every other, so a mixed listing or a server type worked out wrongly
// loses no entry; the format found by trial when the type says nothing; VMS
// names alone on their line joined to the next; and the count of the lines
// no reader takes.
#include "session/listing_parser.h"

#include <cstring>
#include <iterator>

#include "session/codes.h"
#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// The order of trial: the commonest first, and each reader strict enough
// that no other format's line passes for one of its own.
constexpr ListingFormat TRIAL_ORDER[] = {
    ListingFormat::UNIX, ListingFormat::DOS, ListingFormat::EPLF,  ListingFormat::VMS,
    ListingFormat::MVS,  ListingFormat::OS2, ListingFormat::AS400,
};

ParsedLine read_as(ListingFormat format, std::string_view line, const ListingDate& today, DirNode* entry) {
    switch (format) {
        case ListingFormat::UNIX: return parse_unix_line(line, today, entry);
        case ListingFormat::FIXED_COLUMNS: return parse_fixed_line(line, today, entry);
        case ListingFormat::DOS: return parse_dos_line(line, entry);
        case ListingFormat::EPLF: return parse_eplf_line(line, entry);
        case ListingFormat::VMS: return parse_vms_line(line, entry);
        case ListingFormat::MVS: return parse_mvs_line(line, entry);
        case ListingFormat::OS2: return parse_os2_line(line, entry);
        case ListingFormat::AS400: return parse_as400_line(line, entry);
        case ListingFormat::MLSD: return parse_mlsd_line(line, entry);
        case ListingFormat::UNKNOWN: break;
    }
    return no_entry(LineVerdict::NOT_AN_ENTRY);
}

bool blank(std::string_view line) {
    for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') return false;
    }
    return true;
}

// The chosen format first, then the others in trial order. The first reader
// that reads the line (an entry, or a name that is none: "." or one too
// long) has it; the chosen format's heading is its own. A line some reader
// takes for one of its own but cannot read (a date no calendar has) is
// offered on, and keeps that verdict only when no reader reads it.
// *taken_by says which reader gave the verdict.
ParsedLine read_any(ListingFormat chosen, std::string_view line, const ListingDate& today, DirNode* entry,
                    ListingFormat* taken_by) {
    ParsedLine unread = no_entry(LineVerdict::NOT_AN_ENTRY);
    ListingFormat unread_by = ListingFormat::UNKNOWN;
    bool header = false;
    for (size_t i = 0; i <= std::size(TRIAL_ORDER); ++i) {
        // Turn 0 is the chosen format's; the trial order follows without it.
        const ListingFormat format = i == 0 ? chosen : TRIAL_ORDER[i - 1];
        if (format == ListingFormat::UNKNOWN || (i > 0 && format == chosen)) continue;
        const ParsedLine parsed = read_as(format, line, today, entry);
        if (parsed.verdict == LineVerdict::NOT_AN_ENTRY) continue;
        if (parsed.verdict == LineVerdict::HEADER) {
            if (i == 0) {
                *taken_by = format;
                return parsed;
            }
            // Another format's heading says nothing about this listing's
            // format, but it is no lost entry either.
            header = true;
            continue;
        }
        if (line_lost(parsed.verdict)) {
            if (unread_by == ListingFormat::UNKNOWN) {
                unread = parsed;
                unread_by = format;
            }
            continue;
        }
        *taken_by = format;
        return parsed;
    }
    *taken_by = unread_by;
    if (unread_by != ListingFormat::UNKNOWN) return unread;
    return no_entry(header ? LineVerdict::HEADER : LineVerdict::NOT_AN_ENTRY);
}

}  // namespace

bool line_lost(LineVerdict verdict) {
    return verdict == LineVerdict::NOT_AN_ENTRY || verdict == LineVerdict::BAD_DATE || verdict == LineVerdict::NO_NAME;
}

const char* line_verdict_name(LineVerdict verdict) {
    switch (verdict) {
        case LineVerdict::ENTRY: return "ENTRY";
        case LineVerdict::NOT_AN_ENTRY: return "NOT_AN_ENTRY";
        case LineVerdict::HEADER: return "HEADER";
        case LineVerdict::DOT_NAME: return "DOT_NAME";
        case LineVerdict::NO_NAME: return "NO_NAME";
        case LineVerdict::NAME_TOO_LONG: return "NAME_TOO_LONG";
        case LineVerdict::BAD_DATE: return "BAD_DATE";
    }
    return "?";
}

const char* listing_format_name(ListingFormat format) {
    switch (format) {
        case ListingFormat::UNKNOWN: return "unknown";
        case ListingFormat::UNIX: return "Unix";
        case ListingFormat::FIXED_COLUMNS: return "Unix (fixed columns)";
        case ListingFormat::DOS: return "DOS/IIS";
        case ListingFormat::EPLF: return "EPLF";
        case ListingFormat::VMS: return "VMS";
        case ListingFormat::MVS: return "MVS";
        case ListingFormat::OS2: return "OS/2";
        case ListingFormat::AS400: return "AS/400";
        case ListingFormat::MLSD: return "MLSD";
    }
    return "?";
}

ListingFormat listing_format(uint8_t server_type) {
    switch (server_type) {
        case OS_WINDOWS_NT: return ListingFormat::FIXED_COLUMNS;
        case OS_MVS: return ListingFormat::MVS;
        case OS_VMS_UCX:
        case OS_MULTINET: return ListingFormat::VMS;
        case OS_OS2: return ListingFormat::OS2;
        case OS_OS400: return ListingFormat::AS400;
        case OS_UNKNOWN:
        case 0: return ListingFormat::UNKNOWN;
        default: return ListingFormat::UNIX;
    }
}

ParsedLine parse_listing_line(std::string_view line, uint8_t server_type, const ListingDate& today, DirNode* entry) {
    ListingFormat taken_by;
    return read_any(listing_format(server_type), line, today, entry, &taken_by);
}

void listing_reader_start(ListingReader* reader, bool machine) {
    reader->machine = machine;
    reader->unreadable = 0;
    reader->held_length = 0;
}

void listing_reader_finish(ListingReader* reader) {
    if (reader->held_length > 0) ++reader->unreadable;
    reader->held_length = 0;
}

ParsedLine listing_read_line(ListingReader* reader, std::string_view line, const ListingDate& today, DirNode* entry) {
    if (reader->machine) {
        ParsedLine parsed = parse_mlsd_line(line, entry);
        if (parsed.verdict == LineVerdict::NOT_AN_ENTRY && blank(line)) return no_entry(LineVerdict::HEADER);
        if (line_lost(parsed.verdict)) ++reader->unreadable;
        return parsed;
    }
    if (reader->held_length > 0) {
        // The details of the name held: read the two as one line.
        size_t n = reader->held_length;
        reader->held_length = 0;
        if (n + 1 + line.size() <= sizeof reader->joined) {
            memcpy(reader->joined, reader->held, n);
            reader->joined[n] = ' ';
            memcpy(reader->joined + n + 1, line.data(), line.size());
            ListingFormat taken_by;
            ParsedLine parsed =
                read_any(ListingFormat::VMS, std::string_view(reader->joined, n + 1 + line.size()), today, entry, &taken_by);
            if (parsed.verdict != LineVerdict::NOT_AN_ENTRY && parsed.verdict != LineVerdict::HEADER) {
                if (reader->format == ListingFormat::UNKNOWN && parsed.verdict == LineVerdict::ENTRY)
                    reader->format = ListingFormat::VMS;
                if (line_lost(parsed.verdict)) ++reader->unreadable;
                return parsed;
            }
        }
        // The held line was no name after all: it is lost, this one is not.
        ++reader->unreadable;
    }
    if ((reader->format == ListingFormat::VMS || reader->format == ListingFormat::UNKNOWN) && vms_name_alone(line) &&
        line.size() <= sizeof reader->held) {
        memcpy(reader->held, line.data(), line.size());
        reader->held_length = static_cast<uint16_t>(line.size());
        return no_entry(LineVerdict::HEADER);
    }
    ListingFormat taken_by;
    ParsedLine parsed = read_any(reader->format, line, today, entry, &taken_by);
    if (parsed.verdict == LineVerdict::ENTRY && reader->format == ListingFormat::UNKNOWN) reader->format = taken_by;
    if (parsed.verdict == LineVerdict::NOT_AN_ENTRY && blank(line)) return no_entry(LineVerdict::HEADER);
    if (line_lost(parsed.verdict)) ++reader->unreadable;
    return parsed;
}
