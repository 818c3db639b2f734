// The reader of DOS-style lines, as IIS and other Windows servers send them:
// "06-25-02  10:30AM       <DIR>          docs". Every field is checked
// strictly, so a line that only looks like one gives no entry.
#include <cstring>

#include "core/text.h"
#include "session/listing_entry.h"
#include "session/listing_formats.h"

namespace {

// IIS pads "<DIR>" to the right edge of the size column and one blank
// follows it: ten blanks in all. Blanks past those belong to the name.
constexpr size_t DIR_PADDING = 10;

struct Field {
    size_t start;
    size_t end;  // one past the last character
};

// The next run of non-blanks from *pos.
bool next_field(std::string_view line, size_t* pos, Field* field) {
    size_t p = *pos;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p >= line.size()) return false;
    field->start = p;
    while (p < line.size() && line[p] != ' ') ++p;
    field->end = p;
    *pos = p;
    return true;
}


enum class Shape { NONE, BAD, GOOD };

// MM-DD-YY, MM-DD-YYYY or YYYY-MM-DD. A two-digit year below 70 is in the
// 2000s, as other clients read these listings, so the same server's dates
// agree with theirs.
Shape read_date(std::string_view date, EntryFields* f) {
    int year = 0, month = 0, day = 0;
    if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
        if (!digits_at(date, 0, 4, &year) || !digits_at(date, 5, 2, &month) || !digits_at(date, 8, 2, &day))
            return Shape::NONE;
    } else if ((date.size() == 8 || date.size() == 10) && date[2] == '-' && date[5] == '-') {
        if (!digits_at(date, 0, 2, &month) || !digits_at(date, 3, 2, &day) ||
            !digits_at(date, 6, date.size() - 6, &year))
            return Shape::NONE;
        if (date.size() == 8) year += year < 70 ? 2000 : 1900;
    } else {
        return Shape::NONE;
    }
    return set_date(f, year, month, day) ? Shape::GOOD : Shape::BAD;
}

// hh:mmAM / hh:mmPM (hour 0-12, any case), or HH:MM on a 24-hour clock;
// written as HH:MM on the 24-hour clock.
Shape read_time(std::string_view time, EntryFields* f) {
    size_t colon = time.find(':');
    if (colon != 1 && colon != 2) return Shape::NONE;
    int hour = 0, minute = 0;
    if (!digits_at(time, 0, colon, &hour) || !digits_at(time, colon + 1, 2, &minute)) return Shape::NONE;
    std::string_view half = time.substr(colon + 3);
    if (half.empty()) {
        if (hour > 23) return Shape::BAD;
    } else {
        if (half.size() != 2 || ascii_upper(half[1]) != 'M') return Shape::NONE;
        char am_pm = ascii_upper(half[0]);
        if (am_pm != 'A' && am_pm != 'P') return Shape::NONE;
        if (hour > 12) return Shape::BAD;
        hour = hour % 12 + (am_pm == 'P' ? 12 : 0);
    }
    if (minute > 59) return Shape::BAD;
    set_time(f, hour, minute);
    return Shape::GOOD;
}

// Digits, or groups of three split by one kind of separator ("1,234,567",
// "1.234.567"); a size beyond 64 bits would be a wrong one, so it is none.
bool read_size(std::string_view text, uint64_t* size) {
    char separator = 0;
    size_t group = 0;  // digits since the last separator
    uint64_t v = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_digit(c)) {
            uint64_t digit = static_cast<uint64_t>(c - '0');
            if (v > (UINT64_MAX - digit) / 10) return false;
            v = v * 10 + digit;
            ++group;
            continue;
        }
        if (c != ',' && c != '.') return false;
        if (separator == 0 ? group == 0 || group > 3 : c != separator || group != 3) return false;
        separator = c;
        group = 0;
    }
    if (group == 0 || (separator != 0 && group != 3)) return false;
    *size = v;
    return true;
}

bool is_dir_mark(std::string_view text) {
    return ascii_same(text, "<DIR>");
}

std::string_view field_text(std::string_view line, Field f) { return line.substr(f.start, f.end - f.start); }

}  // namespace

// The layout is judged before the values: a line of the right shape with a
// month 13 or an hour 30 is BAD_DATE, one of any other shape NOT_AN_ENTRY.
ParsedLine parse_dos_line(std::string_view line, DirNode* entry) {
    size_t pos = 0;
    Field date{}, time{}, size{};
    if (!next_field(line, &pos, &date) || !next_field(line, &pos, &time) || !next_field(line, &pos, &size))
        return no_entry(LineVerdict::NOT_AN_ENTRY);
    EntryFields f{};
    clear_facts(&f);
    Shape date_shape = read_date(field_text(line, date), &f);
    Shape time_shape = read_time(field_text(line, time), &f);
    if (date_shape == Shape::NONE || time_shape == Shape::NONE) return no_entry(LineVerdict::NOT_AN_ENTRY);
    std::string_view size_text = field_text(line, size);
    size_t name_start = size.end + 1;
    if (is_dir_mark(size_text)) {
        f.type = 'D';
        size_t padding_end = size.end + DIR_PADDING;
        while (name_start < padding_end && name_start < line.size() && line[name_start] == ' ') ++name_start;
    } else {
        f.type = '-';
        if (!read_size(size_text, &f.size)) return no_entry(LineVerdict::NOT_AN_ENTRY);
    }

    // Windows drops trailing blanks from names, so blanks alone name nothing.
    if (line.find_first_not_of(' ', name_start) == std::string_view::npos) return no_entry(LineVerdict::NO_NAME);
    f.name = line.substr(name_start);
    if (LineVerdict verdict = name_verdict(f.name); verdict != LineVerdict::ENTRY) return ParsedLine{verdict, f.name};
    if (date_shape == Shape::BAD || time_shape == Shape::BAD) return no_entry(LineVerdict::BAD_DATE);
    return store_entry(f, entry);
}
