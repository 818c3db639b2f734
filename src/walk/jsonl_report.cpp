// The JSON Lines report's objects, written straight into the report's batch
// buffer as the text report's lines are, and the few readers the change
// report needs to take its own lines back.
#include "walk/jsonl_report.h"

#include <cstring>

#include "core/entry.h"

namespace {

const char HEX[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at p (at most `left` bytes), or 0:
// shortest forms only, no surrogates, nothing past U+10FFFF.
size_t utf8_sequence(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text is
    // refused without reading past it.
    auto cont = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    // C0 and C1 are left out because they could only start a two-byte form of an ASCII character;
    // they and the stray continuation bytes 80-BF fall through to the final 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        // After E0 a second byte below A0 would encode something under U+0800, which has a shorter
        // form.
        if (c == 0xE0 && p[1] < 0xA0) return 0;
        // ED 9F BF is U+D7FF, the last code point before the surrogates. Refusing ED A0 and up
        // sends surrogate bytes to the escape path one by one, so the reader gets the same bytes
        // back.
        if (c == 0xED && p[1] > 0x9F) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        // F4 8F BF BF is U+10FFFF; a larger second byte would go past the last code point.
        if (c == 0xF4 && p[1] > 0x8F) return 0;
        return 4;
    }
    return 0;
}

char* put_escape(char* out, unsigned high, unsigned char byte) {
    std::memcpy(out, high == 0 ? "\\u00" : "\\udc", 4);
    out[4] = HEX[byte >> 4];
    out[5] = HEX[byte & 0x0F];
    return out + 6;
}

char* put_raw(char* out, const char* text, size_t n) {
    std::memcpy(out, text, n);
    return out + n;
}

void append_uint(std::string& out, uint64_t value) {
    char digits[24];
    out.append(digits, static_cast<size_t>(json_put_uint(digits, value) - digits));
}

// The first character is tested before the second is read, so a text ending at p is refused
// without going past its terminator. On failure value keeps what it had.
bool two_digits(const char* p, int* value) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    *value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// The entry's time as ISO 8601 at the precision the listing gave, from the
// reports' texts ("MM/DD/YYYY", "HH:MM" or "  :  ") and the facts; false
// when the texts hold no date.
bool put_modified(const DirNode* node, char out[32], size_t* length, const char** precision) {
    const char* d = node->date_text;
    int month = 0, day = 0, century = 0, year = 0;
    // The length test comes first, so the fixed positions read after it are all inside the text.
    // The two halves of the year are parsed only to prove that they are digits; the year itself is
    // copied as text.
    if (strnlen(d, sizeof node->date_text) != 10 || d[2] != '/' || d[5] != '/' || !two_digits(d, &month) ||
        !two_digits(d + 3, &day) || !two_digits(d + 6, &century) || !two_digits(d + 8, &year) || month < 1 ||
        month > 12 || day < 1 || day > 31)
        return false;
    char* p = out;
    // The parts are copied in a new order: "04/05/2023" becomes "2023-04-05".
    p = put_raw(p, d + 6, 4);
    *p++ = '-';
    p = put_raw(p, d, 2);
    *p++ = '-';
    p = put_raw(p, d + 3, 2);
    *precision = "day";
    const char* t = node->time_text;
    int hour = 0, minute = 0;
    // A listing may leave the hour's first digit blank; " 6:15" is taken as "06:15" so that the
    // hour has two digits.
    const char hour_text[2] = {t[0] == ' ' ? '0' : t[0], t[1]};
    // The blank time "  :  " fails at t[1], an empty one at t[0]. Either way the date already
    // written stands alone, with the precision "day".
    if (t[0] != '\0' && t[1] != ' ' && t[2] == ':' && two_digits(hour_text, &hour) && two_digits(t + 3, &minute)) {
        *p++ = 'T';
        p = put_raw(p, hour_text, 2);
        *p++ = ':';
        p = put_raw(p, t + 3, 2);
        *precision = "minute";
        // 60 is let through for a leap second. The limit also keeps both characters below digits.
        if ((node->facts & NODE_SECOND) != 0 && node->second <= 60) {
            *p++ = ':';
            *p++ = static_cast<char>('0' + node->second / 10);
            *p++ = static_cast<char>('0' + node->second % 10);
            *precision = "second";
        }
        // A zone only makes sense with a time of day.
        const uint8_t zone = node->facts & NODE_ZONE_MASK;
        if (zone == NODE_ZONE_UTC) {
            *p++ = 'Z';
        } else if (zone == NODE_ZONE_OFFSET) {
            // Worked through for -330: the sign is '-', then 330 / 600 = 0, 330 / 60 % 10 = 5, 330
            // % 60 / 10 = 3 and 330 % 10 = 0 give "-05:30". The last step can skip the % 60
            // because 60 is a multiple of 10.
            int offset = node->zone_minutes;
            *p++ = offset < 0 ? '-' : '+';
            if (offset < 0) offset = -offset;
            // Two digits of hours are all there is room for; at 6000 minutes the first one would
            // already be 10 and no longer a digit.
            if (offset > 99 * 60 + 59) offset = 0;
            *p++ = static_cast<char>('0' + offset / 600);
            *p++ = static_cast<char>('0' + offset / 60 % 10);
            *p++ = ':';
            *p++ = static_cast<char>('0' + offset % 60 / 10);
            *p++ = static_cast<char>('0' + offset % 10);
        }
    }
    *length = static_cast<size_t>(p - out);
    return true;
}

// The order of the tests decides: a directory that is also flagged as a link is a "dir".
// jsonl_count must test in the same order, or the closing counts would disagree with the entries'
// types.
const char* type_name(const DirNode* node) {
    if (node->is_dir != 0) return "dir";
    if ((node->flags & NODE_LINK) != 0) return "link";
    if ((node->facts & NODE_OTHER) != 0) return "other";
    return "file";
}

// A text kept behind the name, or nullptr.
const char* behind_name(const DirNode* node, uint16_t at) {
    // Offset 0 is the name's own start, so it can stand for "no text"; the upper bound keeps the
    // pointer inside the name array.
    return at != 0 && at < sizeof node->name ? node->name + at : nullptr;
}

size_t text_length(const DirNode* node, const char* text) {
    // The count stops at the end of the name array even if no terminator is found before it. text
    // must point into this same node's name.
    return text == nullptr ? 0 : strnlen(text, sizeof node->name - static_cast<size_t>(text - node->name));
}

void skip_blanks(std::string_view s, size_t* p) {
    while (*p < s.size() && (s[*p] == ' ' || s[*p] == '\t' || s[*p] == '\r' || s[*p] == '\n')) ++*p;
}

// Past the string whose opening quote is at *p: false when it does not end.
bool skip_string(std::string_view s, size_t* p) {
    for (size_t i = *p + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            *p = i + 1;
            return true;
        }
    }
    return false;
}

// Past one value of any kind; nesting is followed by counting brackets
// outside strings.
bool skip_value(std::string_view s, size_t* p) {
    skip_blanks(s, p);
    if (*p >= s.size()) return false;
    if (s[*p] == '"') return skip_string(s, p);
    if (s[*p] == '{' || s[*p] == '[') {
        // Only the depth is followed, not whether a '{' is closed by a '}' or a ']'. For {"a":[1]}
        // it goes 1, 2, 1, 0 and the value ends at the last brace.
        int depth = 0;
        while (*p < s.size()) {
            const char c = s[*p];
            if (c == '"') {
                // A string is skipped whole, so brackets in a file name do not change the depth.
                if (!skip_string(s, p)) return false;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++*p;
            if (depth == 0) return true;
        }
        return false;
    }
    // A number or a word such as true runs up to the next delimiter and is not checked further; an
    // empty one, as in {"a":,}, is refused.
    const size_t start = *p;
    while (*p < s.size() && s[*p] != ',' && s[*p] != '}' && s[*p] != ']' && s[*p] != ' ') ++*p;
    return *p > start;
}

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    // One more than the largest digit, which read_hex4 takes as "not a hex digit".
    return 16;
}

bool read_hex4(std::string_view s, size_t at, unsigned* value) {
    if (at + 4 > s.size()) return false;
    unsigned v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const unsigned digit = hex_value(s[at + i]);
        if (digit > 15) return false;
        v = v << 4 | digit;
    }
    *value = v;
    return true;
}

bool read_uint(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

// The value must be one string and nothing else. out is cleared first because json_read_string
// appends, so a missing field leaves it empty.
bool read_text(std::string_view value, std::string* out) {
    size_t p = 0;
    out->clear();
    return !value.empty() && value[0] == '"' && json_read_string(value, &p, out) && p == value.size();
}

}  // namespace

// Each branch puts the top bits in the lead byte and six bits in every byte after it: U+00E9 gives
// C0 | 3 and 80 | 29, that is C3 A9. A surrogate is not refused here, so the caller has to sort
// those out before.
void json_append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

char* json_put_uint(char* out, uint64_t value) {
    char digits[24];
    size_t count = 0;
    // The digits come out lowest first and are then copied backwards. The test stands at the end
    // so that 0 still yields one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

char* json_put_string(char* out, const char* text, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    *out++ = '"';
    size_t i = 0;
    while (i < length) {
        // Most of a path is plain ASCII: copied a run at a time.
        size_t plain = i;
        while (plain < length && p[plain] >= 0x20 && p[plain] < 0x7F && p[plain] != '"' && p[plain] != '\\') ++plain;
        if (plain > i) {
            out = put_raw(out, text + i, plain - i);
            i = plain;
            continue;
        }
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = static_cast<char>(c);
            ++i;
        } else if (c < 0x80) {
            if (c == '\n') out = put_raw(out, "\\n", 2);
            else if (c == '\t') out = put_raw(out, "\\t", 2);
            else if (c == '\r') out = put_raw(out, "\\r", 2);
            else out = put_escape(out, 0, c);
            ++i;
        } else if (size_t n = utf8_sequence(p + i, length - i); n != 0) {
            out = put_raw(out, text + i, n);
            i += n;
        } else {
            out = put_escape(out, 1, c);
            ++i;
        }
    }
    *out++ = '"';
    return out;
}

void json_append_string(std::string& out, std::string_view text) {
    const size_t before = out.size();
    // Grown to the worst case first, then cut back to what was written. text must not point into
    // out, since growing may move its bytes.
    out.resize(before + 2 + JSON_STRING_GROWTH * text.size());
    char* end = json_put_string(out.data() + before, text.data(), text.size());
    out.resize(static_cast<size_t>(end - out.data()));
}

// Appends to out without clearing it. On failure *pos stays where it was, but out may already hold
// the part that was read.
bool json_read_string(std::string_view s, size_t* pos, std::string* out) {
    size_t i = *pos;
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                unsigned code = 0;
                if (!read_hex4(s, i + 1, &code)) return false;
                // i now stands on the last of the four digits, so a second escape, if there is
                // one, has its backslash at i + 1 and its digits from i + 3.
                i += 4;
                unsigned low = 0;
                if (code >= 0xD800 && code <= 0xDBFF && i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u' &&
                    read_hex4(s, i + 3, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                    json_append_utf8(*out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                    i += 6;
                } else if (code >= 0xDC80 && code <= 0xDCFF) {
                    // The way back from put_escape: DCC3 - DC00 is the byte C3, put in as it is
                    // and not as UTF-8.
                    out->push_back(static_cast<char>(code - 0xDC00));
                } else if (code >= 0xD800 && code <= 0xDFFF) {
                    // Any other lone surrogate stands for neither a character nor a byte.
                    return false;
                } else {
                    json_append_utf8(*out, code);
                }
                break;
            }
            default: return false;
        }
    }
    return false;
}

void jsonl_count(JsonlCounts* counts, const DirNode* node) {
    if (node->is_dir != 0) {
        ++counts->dirs;
    } else if ((node->flags & NODE_LINK) != 0) {
        ++counts->links;
    } else if ((node->facts & NODE_OTHER) != 0) {
        ++counts->others;
    } else {
        ++counts->files;
        // Only plain files add to bytes, though jsonl_put_entry also writes a size for links and
        // other entries.
        counts->bytes += node->size;
    }
}

size_t jsonl_entry_room(const DirNode* node, size_t length) {
    const size_t target = text_length(node, behind_name(node, node->target_at));
    const size_t perm = text_length(node, behind_name(node, node->perm_at));
    // The keys, the kind, a size of 20 digits, the time and its precision.
    constexpr size_t FIXED = 160;
    // The fixed parts come to at most 137 bytes, the quotes of all three strings included, so 160
    // covers them. A new key in jsonl_put_entry must be counted in here too. The target is counted
    // even for an entry that is no link, which only makes the room larger.
    return FIXED + (length + target + perm) * JSON_STRING_GROWTH;
}

// target and perm point into the node's own name array, so the facts must not be used after the
// node is changed or gone.
void jsonl_entry_facts(const DirNode* node, JsonlFacts* out) {
    out->type = type_name(node);
    if (!put_modified(node, out->modified, &out->modified_length, &out->precision)) {
        // put_modified sets neither the length nor the precision when it fails, so both are reset
        // here in case out was used before.
        out->modified_length = 0;
        out->precision = nullptr;
    }
    out->target = (node->flags & NODE_LINK) != 0 ? behind_name(node, node->target_at) : nullptr;
    out->target_length = out->target != nullptr ? text_length(node, out->target) : 0;
    out->perm = behind_name(node, node->perm_at);
    out->perm_length = out->perm != nullptr ? text_length(node, out->perm) : 0;
}

char* jsonl_put_entry(char* out, const DirNode* node, const char* path, size_t length) {
    JsonlFacts facts;
    jsonl_entry_facts(node, &facts);
    out = put_raw(out, "{\"path\":", 8);
    out = json_put_string(out, path, length);
    out = put_raw(out, ",\"type\":\"", 9);
    out = put_raw(out, facts.type, std::strlen(facts.type));
    *out++ = '"';
    if (node->is_dir == 0) {
        out = put_raw(out, ",\"size\":", 8);
        out = json_put_uint(out, node->size);
    }
    // The precision is the sign that there is a date; without it both keys are left out together.
    if (facts.precision != nullptr) {
        out = put_raw(out, ",\"modified\":\"", 13);
        out = put_raw(out, facts.modified, facts.modified_length);
        out = put_raw(out, "\",\"precision\":\"", 15);
        out = put_raw(out, facts.precision, std::strlen(facts.precision));
        *out++ = '"';
    }
    if (facts.target != nullptr) {
        out = put_raw(out, ",\"target\":", 10);
        out = json_put_string(out, facts.target, facts.target_length);
    }
    if (facts.perm != nullptr) {
        out = put_raw(out, ",\"perm\":", 8);
        out = json_put_string(out, facts.perm, facts.perm_length);
    }
    return put_raw(out, "}\n", 2);
}

void json_utc_time(time_t when, char out[21]) {
    struct tm t;
    // A year of more than four digits would overrun the fixed width.
    if (gmtime_r(&when, &t) == nullptr || t.tm_year + 1900 < 0 || t.tm_year + 1900 > 9999) std::memset(&t, 0, sizeof t);
    // The text takes 20 characters and the terminator the last of the 21. When strftime returns 0
    // the buffer's contents are undefined, hence the explicit empty string.
    if (strftime(out, 21, "%Y-%m-%dT%H:%M:%SZ", &t) == 0) out[0] = '\0';
}

void jsonl_append_run(std::string& out, const JsonlRun& run) {
    char when[21];
    out.append("{\"run\":{\"host\":");
    json_append_string(out, run.host);
    out.append(",\"address\":");
    json_append_string(out, run.address);
    out.append(",\"port\":");
    append_uint(out, run.port);
    out.append(",\"root\":");
    json_append_string(out, run.root);
    json_utc_time(run.start, when);
    // The start has to be appended before the next call, which writes the end into the same
    // buffer.
    out.append(",\"start\":\"").append(when);
    json_utc_time(run.end, when);
    out.append("\",\"end\":\"").append(when).append("\"");
    const JsonlCounts& c = run.counts;
    const std::pair<const char*, uint64_t> counts[] = {{"entries", c.files + c.dirs + c.links + c.others},
                                                       {"files", c.files}, {"dirs", c.dirs}, {"links", c.links},
                                                       {"others", c.others}, {"bytes", c.bytes}};
    for (const auto& [key, value] : counts) {
        out.append(",\"").append(key).append("\":");
        append_uint(out, value);
    }
    out.append(",\"refused\":[");
    for (size_t i = 0; i < run.refused.size(); ++i) {
        if (i > 0) out.push_back(',');
        json_append_string(out, run.refused[i]);
    }
    out.append("],\"completed\":").append(run.completed ? "true" : "false").append("}}\n");
}

// Walks the pairs of the outermost object only, as skip_value jumps over nested ones: a "host"
// inside "run" is found by asking for "run" first and then searching that value. The view returned
// points into line and lives no longer than it does.
std::string_view json_field(std::string_view line, std::string_view key) {
    size_t p = 0;
    skip_blanks(line, &p);
    if (p >= line.size() || line[p] != '{') return {};
    ++p;
    for (;;) {
        skip_blanks(line, &p);
        if (p >= line.size() || line[p] != '"') return {};
        const size_t key_start = p;
        if (!skip_string(line, &p)) return {};
        // p is already past the closing quote, so 2 is taken off for the two quotes. The name is
        // compared as written, its escapes not decoded.
        const std::string_view name = line.substr(key_start + 1, p - key_start - 2);
        skip_blanks(line, &p);
        if (p >= line.size() || line[p] != ':') return {};
        ++p;
        skip_blanks(line, &p);
        const size_t value_start = p;
        if (!skip_value(line, &p)) return {};
        // The first of two equal keys wins, and what comes after the match is not looked at.
        if (name == key) return line.substr(value_start, p - value_start);
        skip_blanks(line, &p);
        // The closing brace ends up here as well: the key was not in the object.
        if (p >= line.size() || line[p] != ',') return {};
        ++p;
    }
}

bool jsonl_read_run(std::string_view line, JsonlRunSeen* out) {
    const std::string_view run = json_field(line, "run");
    // out is reset only after this test, so an entry's line leaves it untouched. A failure further
    // down leaves it partly filled.
    if (run.empty() || run[0] != '{') return false;
    *out = JsonlRunSeen{};
    out->root = std::string(json_field(run, "root"));
    const std::string_view completed = json_field(run, "completed");
    out->completed = completed == "true";
    // Only an absent root is empty here; an empty path still has its two quotes. These two fields
    // and refused decide whether the line counts as a run.
    if (out->root.empty() || (completed != "true" && completed != "false")) return false;
    // The results of these reads are not looked at: a field that is absent leaves its text empty,
    // or the port 0, and the line is still accepted.
    read_text(json_field(run, "host"), &out->host);
    read_text(json_field(run, "address"), &out->address);
    read_text(json_field(run, "start"), &out->start);
    read_text(json_field(run, "end"), &out->end);
    read_uint(json_field(run, "port"), &out->port);
    const std::string_view refused = json_field(run, "refused");
    if (refused.size() < 2 || refused[0] != '[') return false;
    size_t p = 1;
    for (;;) {
        skip_blanks(refused, &p);
        if (p >= refused.size()) return false;
        if (refused[p] == ']') break;
        if (refused[p] == ',') {
            ++p;
            continue;
        }
        const size_t start = p;
        if (refused[p] != '"' || !skip_string(refused, &p)) return false;
        // The strings are kept with their quotes and escapes, so no decoding is needed to compare
        // them with the path field of an entry's line.
        out->refused.emplace_back(refused.substr(start, p - start));
    }
    return true;
}
