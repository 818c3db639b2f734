// The reader of VMS listings as the HP TCP/IP Services (UCX), MultiNet and
// TCPware servers send them: "NOTES.TXT;3  12/14  12-JAN-2003 10:11:12
// [SYSTEM]  (RWED,RWED,RE,)", the listing's "Directory" heading and its
// totals. The name comes first and every field after it is checked, so a
// line of another format, or an error text where the fields belong, gives
// no entry.
#include <cstring>

#include "core/text.h"
#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// The listing counts a file's size in blocks of 512 bytes (the first number
// of "used/allocated"): the size shown is the blocks in use times 512, up to
// 511 bytes more than the file holds, since the listing says no more.
constexpr uint64_t BLOCK_BYTES = 512;
// The highest version a VMS file can have.
constexpr uint64_t VERSION_MAX = 32767;

constexpr char MONTHS[12][4] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool rest_blank(std::string_view line, size_t pos) {
    return line.find_first_not_of(' ', pos) == std::string_view::npos;
}

// The characters of a file or directory name. ODS-5 disks allow more, each
// shown after a '^' (a blank as "^_", a dot inside a name as "^."), so a
// '^' takes the printable character after it, whichever it is.
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '$' || c == '-' || c == '_' || c == '~'; }

// "NAME.TYPE" up to the version, with at least the one dot before the type;
// *type_dot is where that dot is.
bool read_name_and_type(std::string_view text, size_t* type_dot) {
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '^') {
            if (++i >= text.size() || text[i] <= ' ' || text[i] > '~') return false;
        } else if (c == '.') {
            dot = i;
        } else if (!is_name_char(c)) {
            return false;
        }
    }
    *type_dot = dot;
    return dot != std::string_view::npos;
}

// "NOTES.TXT;3", or a CMU server's "[PUB.FILES]NOTES.TXT;3" whose leading
// directory is the listed one and no part of the name. A directory is a
// file of type DIR and version 1, named without either; a file keeps its
// version, which tells one version of it from another.
bool read_file_name(std::string_view token, std::string_view* name, bool* is_dir) {
    size_t start = 0;
    if (!token.empty() && token[0] == '[') {
        start = token.find(']');
        if (start == std::string_view::npos) return false;
        for (size_t i = 1; i < start; ++i) {
            if (token[i] != '.' && !is_name_char(token[i])) return false;
        }
        ++start;
    }
    size_t semicolon = token.rfind(';');
    if (semicolon == std::string_view::npos || semicolon < start) return false;
    std::string_view version_text = token.substr(semicolon + 1);
    uint64_t version = 0;
    if (version_text.size() > 5 || !read_decimal(version_text, &version) || version < 1 || version > VERSION_MAX)
        return false;
    std::string_view stem = token.substr(start, semicolon - start);
    size_t dot = 0;
    if (!read_name_and_type(stem, &dot)) return false;
    std::string_view type = stem.substr(dot + 1);
    *is_dir = version == 1 && ascii_same(type, "DIR");
    *name = *is_dir ? stem.substr(0, dot) : token.substr(start);
    return true;
}

// Blocks "12" or "12/14" (used/allocated).
bool read_blocks(std::string_view text, uint64_t* used) {
    size_t slash = text.find('/');
    uint64_t allocated = 0;
    if (slash != std::string_view::npos && !read_decimal(text.substr(slash + 1), &allocated)) return false;
    return read_decimal(text.substr(0, slash), used);
}

enum class Shape { NONE, BAD, GOOD };


// "12-JAN-2003" or "5-MAR-1999": the day in one or two digits, the month's
// letters in any case, the year in four digits.
Shape read_date(std::string_view date, EntryFields* f) {
    size_t dash = date.find('-');
    if ((dash != 1 && dash != 2) || date.size() != dash + 9 || date[dash + 4] != '-') return Shape::NONE;
    int year = 0, month = 0, day = 0;
    if (!digits_at(date, 0, dash, &day) || !digits_at(date, dash + 5, 4, &year)) return Shape::NONE;
    const char letters[3] = {ascii_upper(date[dash + 1]), ascii_upper(date[dash + 2]), ascii_upper(date[dash + 3])};
    for (int m = 0; m < 12; ++m) {
        if (letters[0] == MONTHS[m][0] && letters[1] == MONTHS[m][1] && letters[2] == MONTHS[m][2]) month = m + 1;
    }
    if (month == 0) {
        for (char c : letters) {
            if (!is_letter(c)) return Shape::NONE;
        }
        return Shape::BAD;
    }
    return set_date(f, year, month, day) ? Shape::GOOD : Shape::BAD;
}

// "10:11", "10:11:12" or "10:11:12.34" (hundredths), the hour in one or two
// digits; the entry keeps hours, minutes and seconds.
Shape read_time(std::string_view time, EntryFields* f) {
    size_t colon = time.find(':');
    if (colon != 1 && colon != 2) return Shape::NONE;
    const size_t after = time.size() - colon;
    if (after != 3 && after != 6 && after != 9) return Shape::NONE;
    int hour = 0, minute = 0, second = 0, hundredths = 0;
    if (!digits_at(time, 0, colon, &hour) || !digits_at(time, colon + 1, 2, &minute)) return Shape::NONE;
    if (after >= 6 && (time[colon + 3] != ':' || !digits_at(time, colon + 4, 2, &second))) return Shape::NONE;
    if (after == 9 && (time[colon + 6] != '.' || !digits_at(time, colon + 7, 2, &hundredths))) return Shape::NONE;
    if (hour > 23 || minute > 59 || second > 59) return Shape::BAD;
    set_time(f, hour, minute);
    if (after >= 6) f->second = second;
    return Shape::GOOD;
}

// "[SYSTEM]", "[GROUP,OWNER]", "[377,377]": the owner's identifier or UIC.
bool is_owner(std::string_view text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    return text.substr(1, text.size() - 2).find_first_of("[]") == std::string_view::npos;
}

// "(RWED,RWED,RE,)": what the system, the owner, the group and the world
// may do, each a part of "RWED" in that order.
bool is_protection(std::string_view text) {
    if (text.size() < 5 || text.front() != '(' || text.back() != ')') return false;
    int groups = 1;
    const char* rights = "RWED";
    for (char c : text.substr(1, text.size() - 2)) {
        if (c == ',') {
            ++groups;
            rights = "RWED";
            continue;
        }
        while (*rights != '\0' && *rights != c) ++rights;
        if (*rights == '\0') return false;
        ++rights;
    }
    return groups == 4;
}

// The text at *rest starts with `word`; *rest moves past it.
bool take(std::string_view* rest, std::string_view word) {
    if (rest->substr(0, word.size()) != word) return false;
    rest->remove_prefix(word.size());
    return true;
}

// A count at *rest ("12", or "90/176" blocks used and allocated where
// `blocks`), then one blank and `thing` or `things`.
bool take_count(std::string_view* rest, bool blocks, std::string_view thing, std::string_view things) {
    size_t end = 0;
    while (end < rest->size() && (is_digit((*rest)[end]) || (blocks && (*rest)[end] == '/'))) ++end;
    uint64_t count = 0;
    if (end == 0 || !read_blocks(rest->substr(0, end), &count)) return false;
    rest->remove_prefix(end);
    return take(rest, " ") && (take(rest, things) || take(rest, thing));
}

// "Total of 8 files, 90/176 blocks." and "Grand total of 2 directories,
// 12 files, 345/360 blocks.": the blocks, and the period, are not always
// there.
bool is_total(std::string_view line) {
    std::string_view rest = line;
    if (take(&rest, "Grand total of ")) {
        if (!take_count(&rest, false, "directory", "directories") || !take(&rest, ", ")) return false;
    } else if (!take(&rest, "Total of ")) {
        return false;
    }
    if (!take_count(&rest, false, "file", "files")) return false;
    if (take(&rest, ", ") && !take_count(&rest, true, "block", "blocks")) return false;
    take(&rest, ".");
    return rest_blank(rest, 0);
}

// "DISK$USER:[ANONYMOUS]", "ANONYMOUS_ROOT:[000000]", "SYS$ANONFTP:" (a
// device without a directory only when bracketed is false).
bool is_directory_path(std::string_view text, bool bracketed) {
    size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
        if (!is_name_char(text[i])) return false;
    }
    std::string_view dir = text.substr(colon + 1);
    if (dir.empty()) return !bracketed;
    if (dir.size() < 3 || dir.front() != '[' || dir.back() != ']') return false;
    for (char c : dir.substr(1, dir.size() - 2)) {
        if (c != '.' && !is_name_char(c)) return false;
    }
    return true;
}

// The heading a listing opens with, "Directory DISK$USER:[ANONYMOUS]", or
// some servers' directory path alone on its line.
bool is_heading(std::string_view line) {
    size_t pos = 0;
    std::string_view first = next_field(line, &pos);
    if (first == "Directory") {
        std::string_view path = next_field(line, &pos);
        return is_directory_path(path, false) && rest_blank(line, pos);
    }
    return is_directory_path(first, true) && rest_blank(line, pos);
}

}  // namespace

// The fields after the name come in one order: the blocks, the date, then
// the time, the owner and the protection where the server shows them. The
// layout is judged before the values: the right layout with a 31 April or
// an hour 25 is BAD_DATE, any other layout NOT_AN_ENTRY.
ParsedLine parse_vms_line(std::string_view line, DirNode* entry) {
    if (line.empty() || line[0] == ' ') return no_entry(LineVerdict::NOT_AN_ENTRY);
    size_t pos = 0;
    EntryFields f{};
    clear_facts(&f);
    bool is_dir = false;
    if (!read_file_name(next_field(line, &pos), &f.name, &is_dir)) {
        if (is_heading(line) || is_total(line)) return no_entry(LineVerdict::HEADER);
        return no_entry(LineVerdict::NOT_AN_ENTRY);
    }
    // An error text where the blocks belong ("%RMS-E-PRV, insufficient
    // privilege ...") and a count too wide for its column ("******") say
    // nothing of the size.
    uint64_t blocks = 0;
    if (!read_blocks(next_field(line, &pos), &blocks) || blocks > UINT64_MAX / BLOCK_BYTES)
        return no_entry(LineVerdict::NOT_AN_ENTRY);
    const Shape date_shape = read_date(next_field(line, &pos), &f);
    if (date_shape == Shape::NONE) return no_entry(LineVerdict::NOT_AN_ENTRY);

    std::string_view field = next_field(line, &pos);
    Shape time_shape = Shape::GOOD;
    if (!field.empty() && is_digit(field[0])) {
        time_shape = read_time(field, &f);
        if (time_shape == Shape::NONE) return no_entry(LineVerdict::NOT_AN_ENTRY);
        field = next_field(line, &pos);
    } else {
        clear_time(&f);
    }
    if (is_owner(field)) field = next_field(line, &pos);
    if (is_protection(field)) {
        f.perm = field;
        field = next_field(line, &pos);
    }
    if (!field.empty()) return no_entry(LineVerdict::NOT_AN_ENTRY);

    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};
    if (date_shape == Shape::BAD || time_shape == Shape::BAD) return no_entry(LineVerdict::BAD_DATE);
    f.type = is_dir ? 'D' : '-';
    f.size = blocks * BLOCK_BYTES;
    return store_entry(f, entry);
}

// Only a file name with its version and blanks after it: any other line,
// held back for the next, would take that line's entry with it.
bool vms_name_alone(std::string_view line) {
    if (line.empty() || line[0] == ' ') return false;
    size_t pos = 0;
    std::string_view name;
    bool is_dir = false;
    return read_file_name(next_field(line, &pos), &name, &is_dir) && rest_blank(line, pos);
}
