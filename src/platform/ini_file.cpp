// INI files read and written line by line. A write rewrites only the one line
// it concerns (or adds one) and replaces the file atomically, so a crash never
// leaves a half-written settings file and hand edits elsewhere survive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fd_io.h"

#include "platform/ini_file.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// 1 read, 0 missing, -1 present but unreadable; errno says why for 0 and -1.
int read_file(const char* path, std::string* content) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    if (!pf_read_all(fd, SIZE_MAX, content)) {
        int error = errno;  // a directory opens, and fails here with EISDIR
        close(fd);
        errno = error;
        return -1;
    }
    close(fd);
    return 1;
}

// One line: its text without the line end, and where the next line starts.
struct Line {
    size_t begin;
    size_t end;   // before "\r\n" or "\n"
    size_t next;  // after the line end
};

bool next_line(const std::string& s, size_t at, Line* line) {
    if (at >= s.size()) return false;
    size_t nl = s.find('\n', at);
    line->begin = at;
    line->next = nl == std::string::npos ? s.size() : nl + 1;
    size_t end = nl == std::string::npos ? s.size() : nl;
    if (end > at && s[end - 1] == '\r') --end;
    line->end = end;
    return true;
}

// The section name when the line is a header, else an empty view.
bool header_name(std::string_view text, std::string_view* name) {
    text = trim(text);
    if (text.size() < 2 || text.front() != '[') return false;
    size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    *name = trim(text.substr(1, close - 1));
    return true;
}

// The key and value of a "key = value" line (comments and other lines: false).
bool key_line(std::string_view text, std::string_view* key, size_t* eq) {
    std::string_view t = trim(text);
    if (t.empty() || t.front() == ';' || t.front() == '[') return false;
    size_t at = text.find('=');
    if (at == std::string_view::npos) return false;
    *key = trim(text.substr(0, at));
    *eq = at;
    return true;
}

// Where a section and a key sit in the content.
struct Place {
    bool section_found = false;
    size_t section_body_end = 0;  // after the last non-blank line of the section
    bool body_ends_without_newline = false;
    bool key_found = false;
    Line key{};
    size_t eq = 0;  // offset of '=' within the key line
};

// Windows editors start a UTF-8 file with a byte order mark, which would
// otherwise make the first line (usually "[General]") unrecognisable. It is
// kept as it is when the file is written.
size_t text_start(const std::string& content) {
    static const char BOM[] = "\xEF\xBB\xBF";
    return content.compare(0, sizeof BOM - 1, BOM) == 0 ? sizeof BOM - 1 : 0;
}

Place locate(const std::string& content, std::string_view section, std::string_view key) {
    Place place;
    bool inside = false;
    Line line;
    for (size_t at = text_start(content); next_line(content, at, &line); at = line.next) {
        std::string_view text(content.data() + line.begin, line.end - line.begin);
        std::string_view name;
        if (header_name(text, &name)) {
            if (inside) break;  // the first section of that name is the one used
            if (same_name(name, section)) {
                inside = true;
                place.section_found = true;
                place.section_body_end = line.next;
                place.body_ends_without_newline = content[line.next - 1] != '\n';
            }
            continue;
        }
        if (!inside) continue;
        if (!trim(text).empty()) {
            place.section_body_end = line.next;
            place.body_ends_without_newline = content[line.next - 1] != '\n';
        }
        std::string_view k;
        size_t eq;
        if (!place.key_found && key_line(text, &k, &eq) && same_name(k, key)) {
            place.key_found = true;
            place.key = line;
            place.eq = eq;
        }
    }
    return place;
}

int find_value(const char* section, const char* key, const char* path, std::string* content,
               std::string_view* value) {
    if (!section || !key || !path) return 0;
    if (read_file(path, content) != 1) return 0;
    Place place = locate(*content, trim(section), trim(key));
    if (!place.key_found) return 0;
    const Line& l = place.key;
    *value = trim(std::string_view(content->data() + l.begin + place.eq + 1, l.end - l.begin - place.eq - 1));
    return 1;
}

bool has_line_break(const char* s) { return s && strpbrk(s, "\r\n") != nullptr; }

int replace_file(const char* path, const std::string& content, bool existed, mode_t mode) {
    std::string temp(path);
    temp += ".XXXXXX";
    int fd = mkstemp(temp.data());  // created 0600
    if (fd < 0) return 0;
    bool ok = !existed || fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(temp.c_str(), path) != 0) ok = false;
    if (!ok) unlink(temp.c_str());
    return ok ? 1 : 0;
}

}  // namespace

int pf_ini_get_string(const char* section, const char* key, const char* fallback, char* buffer, int size,
                      const char* path) {
    if (!buffer || size <= 0) return 0;
    std::string content;
    std::string_view value;
    if (!find_value(section, key, path, &content, &value)) value = fallback ? fallback : "";
    size_t n = value.size() < static_cast<size_t>(size - 1) ? value.size() : static_cast<size_t>(size - 1);
    memcpy(buffer, value.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int pf_ini_read_error(const char* path) {
    if (path == nullptr) return EINVAL;
    std::string content;
    return read_file(path, &content) == 1 ? 0 : errno;
}

int pf_ini_get_int(const char* section, const char* key, int fallback, const char* path) {
    std::string content;
    std::string_view value;
    if (!find_value(section, key, path, &content, &value)) return fallback;
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
    // Unsigned arithmetic wraps where an int would overflow.
    uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number * 10u + static_cast<uint32_t>(value[i] - '0');
    if (negative) number = 0u - number;
    return static_cast<int>(number);
}

int pf_ini_write_string(const char* section, const char* key, const char* value, const char* path) {
    if (!section || !key || !path) return 0;
    std::string_view sec = trim(section);
    std::string_view k = trim(key);
    // A line break would smuggle extra lines (keys, sections) into the file.
    if (sec.empty() || k.empty() || has_line_break(section) || has_line_break(key) || has_line_break(value))
        return 0;
    if (sec.find(']') != std::string_view::npos || k.find('=') != std::string_view::npos || k.front() == '[' ||
        k.front() == ';')
        return 0;

    std::string content;
    int got = read_file(path, &content);
    if (got < 0) return 0;
    bool existed = got == 1;
    mode_t mode = 0600;
    if (existed) {
        struct stat st;
        if (stat(path, &st) != 0) return 0;
        mode = st.st_mode & 07777;
    }
    size_t first_nl = content.find('\n');
    const char* eol = first_nl != std::string::npos && first_nl > 0 && content[first_nl - 1] == '\r' ? "\r\n" : "\n";

    Place place = locate(content, sec, k);
    std::string out;
    out.reserve(content.size() + sec.size() + k.size() + (value ? strlen(value) : 0) + 8);
    if (place.key_found) {
        const Line& l = place.key;
        if (!value) {
            out.append(content, 0, l.begin);
            out.append(content, l.next, std::string::npos);
        } else {
            // Keep the key as written and the blanks around the '='.
            size_t keep = l.begin + place.eq + 1;
            while (keep < l.end && blank(content[keep])) ++keep;
            out.append(content, 0, keep);
            out.append(value);
            out.append(content, l.end, std::string::npos);
        }
    } else if (!value) {
        return 1;  // nothing to remove
    } else if (place.section_found) {
        size_t at = place.section_body_end;
        out.append(content, 0, at);
        // A last line that ends in a lone CR only needs its LF.
        if (place.body_ends_without_newline) out.append(content[at - 1] == '\r' ? "\n" : eol);
        out.append(k).append("=").append(value).append(eol);
        out.append(content, at, std::string::npos);
    } else {
        out = content;
        if (!out.empty() && out.back() != '\n') out.append(out.back() == '\r' ? "\n" : eol);
        out.append("[").append(sec).append("]").append(eol);
        out.append(k).append("=").append(value).append(eol);
    }
    return replace_file(path, out, existed, mode);
}
