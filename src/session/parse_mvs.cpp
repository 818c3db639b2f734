// The reader of MVS (z/OS) listing lines: the datasets of a qualifier
// ("WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  MY.FILE"), the
// members of a partitioned dataset with their statistics, and both headings.
#include <cstring>

#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// A dataset line has ten fields and a member line nine; load library
// members have a few more, and a line with more than this is none of them.
constexpr size_t MOST_FIELDS = 12;

struct Fields {
    std::string_view at[MOST_FIELDS];
    size_t count;
};

// Blanks and tabs both part the fields: no dataset or member name holds one.
bool split(std::string_view line, Fields* out) {
    out->count = 0;
    size_t p = 0;
    while (true) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (p == line.size()) return true;
        if (out->count == MOST_FIELDS) return false;
        size_t start = p;
        while (p < line.size() && line[p] != ' ' && line[p] != '\t') ++p;
        out->at[out->count++] = line.substr(start, p - start);
    }
}

bool all_digits(std::string_view text) {
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return !text.empty();
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Letters, digits and the national characters @ # $, as volume serials and
// unit names are spelt.
bool is_serial(std::string_view text, size_t most) {
    if (text.empty() || text.size() > most) return false;
    for (char c : text) {
        if (!is_upper(c) && !is_digit(c) && c != '@' && c != '#' && c != '$') return false;
    }
    return true;
}

int number(std::string_view text, size_t at, size_t count) {
    int v = 0;
    for (size_t i = at; i < at + count; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

enum class Shape { NONE, BAD, GOOD };

// YYYY/MM/DD, or MM/DD/YY from servers of the 1990s ("07/16/97"), a
// two-digit year below 70 in the 2000s as the other readers take them.
Shape read_date(std::string_view date, EntryFields* f) {
    int year = 0, month = 0, day = 0;
    if (date.size() == 10 && date[4] == '/' && date[7] == '/' && all_digits(date.substr(0, 4)) &&
        all_digits(date.substr(5, 2)) && all_digits(date.substr(8))) {
        year = number(date, 0, 4);
        month = number(date, 5, 2);
        day = number(date, 8, 2);
    } else if (date.size() == 8 && date[2] == '/' && date[5] == '/' && all_digits(date.substr(0, 2)) &&
               all_digits(date.substr(3, 2)) && all_digits(date.substr(6))) {
        month = number(date, 0, 2);
        day = number(date, 3, 2);
        year = number(date, 6, 2);
        year += year < 70 ? 2000 : 1900;
    } else {
        return Shape::NONE;
    }
    return set_date(f, year, month, day) ? Shape::GOOD : Shape::BAD;
}

// The extents and the tracks used: two numbers, or one field where the
// tracks overflow their column ("1+++++", "213000"). The tracks alone may
// be "++++" or "????" when the server cannot show them.
bool read_space(const std::string_view* field, size_t count) {
    if (count == 1) {
        size_t digits = 0;
        while (digits < field[0].size() && is_digit(field[0][digits])) ++digits;
        if (digits == 0) return false;
        for (size_t i = digits; i < field[0].size(); ++i) {
            if (field[0][i] != '+') return false;
        }
        return true;
    }
    const std::string_view used = field[1];
    bool marks = !used.empty() && (used.find_first_not_of('+') == std::string_view::npos ||
                                   used.find_first_not_of('?') == std::string_view::npos);
    return all_digits(field[0]) && field[0].size() <= 3 && (all_digits(used) || marks);
}

bool is_record_format(std::string_view text) {
    if (text.empty() || text.size() > 4) return false;
    for (char c : text) {
        if (!is_upper(c)) return false;
    }
    return true;
}

// "PS", "PO", "DA", ... and the extended "PO-E"; only a partitioned dataset
// holds members, so only PO and PO-E are directories.
bool read_organisation(std::string_view text, char* type) {
    if (text.size() != 2 && !(text.size() == 4 && text[2] == '-' && text[3] == 'E')) return false;
    if (!is_upper(text[0]) || !is_upper(text[1])) return false;
    *type = text.substr(0, 2) == "PO" ? 'D' : '-';
    return true;
}

// Volume [Unit] Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname: the unit
// is left out by servers set to LISTLEVEL 2.
Shape read_dataset(const Fields& fields, EntryFields* f) {
    const std::string_view* field = fields.at;
    size_t count = fields.count;
    if (count < 8 || !is_serial(field[0], 6)) return Shape::NONE;
    size_t at = 1;
    if (field[1].find('/') == std::string_view::npos) {
        if (!is_serial(field[1], 8)) return Shape::NONE;
        at = 2;
    }
    Shape date = read_date(field[at], f);
    if (date == Shape::NONE) return Shape::NONE;
    size_t space = count - at - 1 - 5;  // the fields left for the extents and tracks
    if (space < 1 || space > 2 || !read_space(field + at + 1, space)) return Shape::NONE;
    size_t next = at + 1 + space;
    if (!is_record_format(field[next]) || !all_digits(field[next + 1]) || !all_digits(field[next + 2]) ||
        !read_organisation(field[next + 3], &f->type))
        return Shape::NONE;
    f->name = field[next + 4];
    return date;
}

// HH:MM on the 24-hour clock.
Shape read_time(std::string_view time, EntryFields* f) {
    if (time.size() != 5 || time[2] != ':' || !all_digits(time.substr(0, 2)) || !all_digits(time.substr(3)))
        return Shape::NONE;
    if (number(time, 0, 2) > 23 || number(time, 3, 2) > 59) return Shape::BAD;
    std::memcpy(f->time, time.data(), 5);
    f->time[5] = '\0';
    return Shape::GOOD;
}

// Name VV.MM Created Changed(date time) Size Init Mod [Id]: the entry is
// dated when it was changed. Size counts lines, not bytes, so it is no size.
Shape read_member(const Fields& fields, EntryFields* f) {
    const std::string_view* field = fields.at;
    if (fields.count < 8 || fields.count > 9 || field[0].size() > 8) return Shape::NONE;
    const std::string_view version = field[1];
    if (version.size() != 5 || version[2] != '.' || !all_digits(version.substr(0, 2)) ||
        !all_digits(version.substr(3)))
        return Shape::NONE;
    EntryFields created{};
    Shape created_shape = read_date(field[2], &created);
    Shape date = read_date(field[3], f);
    Shape time = read_time(field[4], f);
    if (created_shape == Shape::NONE || date == Shape::NONE || time == Shape::NONE) return Shape::NONE;
    if (!all_digits(field[5]) || !all_digits(field[6]) || !all_digits(field[7])) return Shape::NONE;
    if (fields.count == 9 && field[8].size() > 8) return Shape::NONE;
    f->type = '-';
    f->name = field[0];
    return date == Shape::BAD || time == Shape::BAD ? Shape::BAD : Shape::GOOD;
}

bool is_heading(const Fields& fields) {
    const std::string_view* field = fields.at;
    if (fields.count >= 2 && field[0] == "Volume" && field[fields.count - 1] == "Dsname") return true;
    if (fields.count >= 2 && field[0] == "Name" && field[1] == "VV.MM") return true;
    return fields.count >= 3 && field[0] == "Name" && field[1] == "Size" && field[2] == "TTR";
}

}  // namespace

// An entry needs a date, so lines that give none are no entries: migrated
// and archived datasets, "Pseudo Directory" qualifiers, datasets never
// referred to ("**NONE**"), VSAM and tape datasets, members without
// statistics and the members of load libraries. They are NOT_AN_ENTRY, not
// BAD_DATE: each names something the report will lack, and only lines no
// reader takes are counted as such. A month 13 in a line of the right
// shape is BAD_DATE, as in the other readers.
ParsedLine parse_mvs_line(std::string_view line, DirNode* entry) {
    Fields fields;
    if (!split(line, &fields) || fields.count == 0) return no_entry(LineVerdict::NOT_AN_ENTRY);
    if (is_heading(fields)) return no_entry(LineVerdict::HEADER);
    EntryFields f{};
    clear_facts(&f);
    clear_time(&f);
    Shape shape = read_dataset(fields, &f);
    if (shape == Shape::NONE) shape = read_member(fields, &f);
    if (shape == Shape::NONE) return no_entry(LineVerdict::NOT_AN_ENTRY);
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};
    if (shape == Shape::BAD) return no_entry(LineVerdict::BAD_DATE);
    return store_entry(f, entry);
}
