// The one way a listing format's fields become an entry record.
#include "session/listing_entry.h"

#include <cstring>

// A cut name would name another file, so a longer one is refused instead.
LineVerdict name_verdict(std::string_view name) {
    // A link whose line has nothing before its " -> " names nothing.
    if (name.empty()) return LineVerdict::NO_NAME;
    if (name == "." || name == "..") return LineVerdict::DOT_NAME;
    if (name.size() > NODE_NAME_MAX) return LineVerdict::NAME_TOO_LONG;
    return LineVerdict::ENTRY;
}

void put_two_digits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

bool read_decimal(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

int days_in_month(int year, int month) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

bool set_date(EntryFields* f, int year, int month, int day) {
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    f->month = month;
    f->day = day;
    put_two_digits(f->year, year / 100);
    put_two_digits(f->year + 2, year % 100);
    f->year[4] = '\0';
    return true;
}

void set_time(EntryFields* f, int hour, int minute) {
    put_two_digits(f->time, hour);
    f->time[2] = ':';
    put_two_digits(f->time + 3, minute);
    f->time[5] = '\0';
    f->second = -1;
}

void clear_time(EntryFields* f) {
    std::memcpy(f->time, "  :  ", 6);
    f->second = -1;
    f->zone = NODE_ZONE_LOCAL;
    f->zone_minutes = 0;
}

void clear_facts(EntryFields* f) {
    f->second = -1;
    f->zone = NODE_ZONE_LOCAL;
    f->zone_minutes = 0;
    f->other = false;
    f->perm = {};
}

bool digits_at(std::string_view text, size_t at, size_t count, int* value) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

std::string_view next_field(std::string_view line, size_t* pos) {
    size_t p = *pos;
    while (p < line.size() && line[p] == ' ') ++p;
    const size_t start = p;
    while (p < line.size() && line[p] != ' ') ++p;
    *pos = p;
    return line.substr(start, p - start);
}

ParsedLine store_entry(const EntryFields& f, DirNode* entry) {
    // Field by field: clearing the whole record would cost a name buffer's
    // worth of writes per entry, and every field is written below.
    entry->parent = nullptr;
    entry->next = nullptr;
    entry->prev = nullptr;
    entry->flags = f.type == 'L' ? NODE_LINK : 0;
    entry->is_dir = f.type == 'D' ? 1 : 0;
    entry->size = entry->is_dir ? 0 : f.size;
    put_two_digits(entry->date_text, f.month);
    entry->date_text[2] = '/';
    put_two_digits(entry->date_text + 3, f.day);
    entry->date_text[5] = '/';
    memcpy(entry->date_text + 6, f.year, 5);
    memcpy(entry->time_text, f.time, 6);
    memcpy(entry->name, f.name.data(), f.name.size());
    entry->name[f.name.size()] = '\0';
    const bool second = f.second >= 0 && f.second <= 60 && f.time[1] != ' ';
    entry->second = second ? static_cast<uint8_t>(f.second) : 0;
    entry->facts = static_cast<uint8_t>((f.zone & NODE_ZONE_MASK) | (f.other ? NODE_OTHER : 0) | (second ? NODE_SECOND : 0));
    entry->zone_minutes = f.zone == NODE_ZONE_OFFSET ? f.zone_minutes : 0;
    // Behind the name's terminator: a link's target or a directory's unique
    // fact, then the permission text. One that does not fit is left out: a
    // cut one would name another directory or say other rights.
    entry->target_at = 0;
    entry->unique_at = 0;
    entry->perm_at = 0;
    size_t at = f.name.size() + 1;
    auto keep = [&](std::string_view text, uint16_t* place) {
        if (text.empty() || at + text.size() > NODE_NAME_MAX) return;
        memcpy(entry->name + at, text.data(), text.size());
        entry->name[at + text.size()] = '\0';
        *place = static_cast<uint16_t>(at);
        at += text.size() + 1;
    };
    if (f.type == 'L') keep(f.target, &entry->target_at);
    else if (f.type == 'D') keep(f.unique, &entry->unique_at);
    keep(f.perm, &entry->perm_at);
    return ParsedLine{LineVerdict::ENTRY, f.name};
}

ParsedLine no_entry(LineVerdict verdict) { return ParsedLine{verdict, {}}; }

std::string_view link_name(std::string_view name) {
    // The first arrow: a target may hold one of its own.
    const size_t arrow = name.find(" -> ");
    return arrow == std::string_view::npos ? name : name.substr(0, arrow);
}


std::string_view link_target(std::string_view name) {
    const size_t arrow = name.find(" -> ");
    return arrow == std::string_view::npos ? std::string_view() : name.substr(arrow + 4);
}
