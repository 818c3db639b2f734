// The report files: their paths under WorkDir/DAVIR, created before the
// connection, headers, one line per entry or passed-over directory, the
// completion trailer and the HTML footer. Lines collect in one bounded buffer
// per file and go out in one write(2) per batch of entries.
#include "walk/reports.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "app/status_panel.h"
#include "platform/message_loop.h"
#include "platform/shell_open.h"
#include "session/session.h"
#include "settings/settings.h"
#include "walk/dir_tree.h"
#include "walk/html_text.h"

std::string TextReportPath;
std::string HtmlReportPath;
std::string RefusedReportPath;

int report_max_lag_ms = 100;

static time_t system_clock() { return time(nullptr); }
time_t (*report_clock)() = system_clock;

namespace {

// A batch is written once it passes this size, so a huge listing never holds
// more than about this much per file between two flushes.
constexpr size_t FLUSH_AT = 64 * 1024;
// Room for a full batch and the line that tips it over, in the common case.
constexpr size_t FIRST_CAPACITY = FLUSH_AT + 16 * 1024;
// The fixed parts of one entry's lines: the text line's columns and line end,
// and the HTML line's markup, size text, date and time (escaped) and line end.
constexpr size_t TEXT_LINE_FIXED = 64;
constexpr size_t HTML_LINE_FIXED = 160;

struct ReportFile {
    int fd;
    char* data;  // lines not yet written
    size_t used;
    size_t capacity;
};

ReportFile Text{-1, nullptr, 0, 0};
ReportFile Html{-1, nullptr, 0, 0};
ReportFile Refused{-1, nullptr, 0, 0};
unsigned RefusedCount = 0;
bool WriteFailed = false;
// When the oldest line not yet written was collected (coarse monotonic
// milliseconds), or -1 when every line is written.
int64_t PendingSince = -1;

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The host as the headers show it and as the links give it (with the port
// when it is not FTP's own), already escaped for the page, copied at open so
// entries never need the session (and shutdown may free it before the footer
// is written).
std::string HtmlHostName;
std::string HtmlHostAddress;
std::string LinkHostName;
std::string LinkHostAddress;
// Set by a successful report_prepare: report_open then finds the files made.
bool Prepared = false;

// Reused for the header lines: no allocation per entry once it has grown.
std::string Line;

void write_all(int fd, const char* data, size_t left) {
    while (left > 0) {
        ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            WriteFailed = true;
            return;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

void flush(ReportFile& f) {
    if (f.used == 0) return;
    if (f.fd >= 0) write_all(f.fd, f.data, f.used);
    f.used = 0;
}

// Where the next n bytes of f go, or nullptr when f is not open (the line is
// lost, as any write to a closed report) or no memory can hold the line.
char* room(ReportFile& f, size_t n) {
    if (f.fd < 0) return nullptr;
    if (f.used + n <= f.capacity) return f.data + f.used;
    flush(f);
    if (n > f.capacity) {
        size_t capacity = n > FIRST_CAPACITY ? n : FIRST_CAPACITY;
        char* fresh = static_cast<char*>(std::realloc(f.data, capacity));
        if (fresh == nullptr) {
            WriteFailed = true;
            return nullptr;
        }
        f.data = fresh;
        f.capacity = capacity;
    }
    return f.data + f.used;
}

void commit(ReportFile& f, const char* end) {
    // One clock read per batch, not per line.
    if (f.used == 0 && PendingSince < 0) PendingSince = now_ms();
    f.used = static_cast<size_t>(end - f.data);
    if (f.used >= FLUSH_AT) flush(f);
}

void put(ReportFile& f, const char* text, size_t n) {
    char* at = room(f, n);
    if (at == nullptr) return;
    std::memcpy(at, text, n);
    commit(f, at + n);
}

void put_line(ReportFile& f, const std::string& text) { put(f, text.data(), text.size()); }

void close_report(ReportFile& f) {
    flush(f);
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    std::free(f.data);
    f.data = nullptr;
    f.capacity = 0;
}

char* put_text(char* out, const char* text, size_t n) {
    std::memcpy(out, text, n);
    return out + n;
}

char* put_right(char* out, const char* text, size_t width) {
    size_t length = std::strlen(text);
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    return put_text(out, text, length);
}

// Decimal digits of value, terminated; returns their count.
size_t uint_text(uint64_t value, char out[24]) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    out[count] = '\0';
    return count;
}

void append_uint(std::string& out, uint64_t value) {
    char digits[24];
    out.append(digits, uint_text(value, digits));
}

// The files are binary on Linux, so the line ends the reports promise are
// written here rather than left to a text-mode layer.
void append_crlf_text(std::string& out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') out.push_back('\r');
        out.push_back(*p);
    }
}

// A field of the .refused report: bytes below the space, DEL and the
// backslash escaped, so neither a tab nor a line end can come from the text.
void append_escaped_field(std::string& out, const char* text) {
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if (*p == '\\') {
            out.append("\\\\");
        } else if (*p < 0x20 || *p == 0x7F) {
            out.append("\\x");
            out.push_back(hex[*p >> 4]);
            out.push_back(hex[*p & 0x0F]);
        } else {
            out.push_back(static_cast<char>(*p));
        }
    }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// FindWord is stored upper-cased, but comparing both sides folded keeps the
// search right whoever set it.
bool contains_word(const char* text, const char* word) {
    if (*word == '\0') return true;
    for (const char* start = text; *start != '\0'; ++start) {
        const char* t = start;
        const char* w = word;
        while (*t != '\0' && *w != '\0' && upper(*t) == upper(*w)) {
            ++t;
            ++w;
        }
        if (*w == '\0') return true;
        if (*t == '\0') return false;
    }
    return false;
}

// ":port" for a port other than 21, else empty: two servers on one host
// must not share a report, and a link must reach the one crawled.
std::string port_suffix(uint16_t port) {
    if (port == 0 || port == 21) return {};
    std::string out(":");
    append_uint(out, port);
    return out;
}

// The port Host names (21 when it names none).
uint16_t host_port() {
    const char* colon = std::strchr(Host, ':');
    return colon != nullptr ? settings_port(colon + 1) : 21;
}

// The reports' name: the host part of Host and port_suffix, or false when it
// could name a file outside DAVIR.
bool report_name(std::string& out) {
    out.clear();
    for (const char* p = Host; *p != '\0' && *p != ':'; ++p) out.push_back(*p);
    if (out.empty() || out == "." || out == "..") return false;
    if (out.find('/') != std::string::npos) return false;
    out.append(port_suffix(host_port()));
    return true;
}

int create_report(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int refuse(char* why, size_t size, const std::string& path, int error) {
    if (why != nullptr && size > 0) snprintf(why, size, "%s: %s", path.c_str(), strerror(error));
    return 0;
}

ReportFile* const Files[] = {&Text, &Html, &Refused};
std::string* const Paths[] = {&TextReportPath, &HtmlReportPath, &RefusedReportPath};

// What report_prepare made, so a run that ends before the login takes it
// away again and leaves an earlier run's reports as they were.
bool MadeDavir = false;
bool Made[3] = {false, false, false};

void reset_reports() {
    for (ReportFile* f : Files) close_report(*f);
    WriteFailed = false;
    PendingSince = -1;
    RefusedCount = 0;
    Prepared = false;
    MadeDavir = false;
    for (bool& made : Made) made = false;
}

// Makes DAVIR (if needed) and sets the three paths.
int name_reports(char* why, size_t size) {
    for (std::string* path : Paths) path->clear();
    std::string directory(WorkDir);
    directory.append("DAVIR");
    if (mkdir(directory.c_str(), 0755) == 0) {
        MadeDavir = true;
    } else {
        if (errno != EEXIST) return refuse(why, size, directory, errno);
        struct stat info;
        if (stat(directory.c_str(), &info) != 0) return refuse(why, size, directory, errno);
        if (!S_ISDIR(info.st_mode)) return refuse(why, size, directory, ENOTDIR);
    }

    std::string name;
    if (!report_name(name)) {
        if (why != nullptr && size > 0) snprintf(why, size, "Host %s cannot name a report file", Host);
        return 0;
    }
    TextReportPath = directory + "/" + name;
    HtmlReportPath = TextReportPath + ".htm";
    // Always written, empty when every directory was listed: one left from
    // an earlier run must not speak for this one.
    RefusedReportPath = TextReportPath + ".refused";
    return 1;
}

// Replaces the file at Paths[i] with a new empty one: an earlier run's is
// removed first, so no link in its place is followed and no other name of
// it is cut.
int replace_report(size_t i) {
    unlink(Paths[i]->c_str());
    Files[i]->fd = create_report(*Paths[i]);
    return Files[i]->fd >= 0;
}

}  // namespace

int report_prepare(char* why, size_t size) {
    reset_reports();
    if (name_reports(why, size) == 0) return 0;
    // A missing report is created now; one that is there stays untouched
    // until the login, so a wrong password costs no earlier report. Either
    // way the cause of a failure is known before anything is connected.
    for (size_t i = 0; i < 3; ++i) {
        const std::string& path = *Paths[i];
        struct stat info;
        if (lstat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) return refuse(why, size, path, EISDIR);
            std::string directory = path.substr(0, path.rfind('/'));
            if (access(directory.c_str(), W_OK | X_OK) != 0) return refuse(why, size, path, errno);
            continue;
        }
        if (errno != ENOENT) return refuse(why, size, path, errno);
        Files[i]->fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (Files[i]->fd < 0) return refuse(why, size, path, errno);
        Made[i] = true;
    }
    Prepared = true;
    return 1;
}

void report_open(CfSession* session) {
    if (Prepared) {
        // What prepare made is new and empty; the rest is replaced now.
        for (size_t i = 0; i < 3; ++i) {
            if (!Made[i]) replace_report(i);
        }
    } else {
        reset_reports();
        if (name_reports(nullptr, 0) != 0) {
            for (size_t i = 0; i < 3; ++i) {
                if (!replace_report(i)) break;
            }
        }
    }
    Prepared = false;
    MadeDavir = false;
    for (bool& made : Made) made = false;
    RefusedCount = 0;

    const char* host_name = session != nullptr ? session->Resolver.host_name : "";
    const char* host_address = session != nullptr ? session->Resolver.host_address : "";
    const char* user = session != nullptr ? session->LoginUser : "";
    const char* system = os_display_name(session != nullptr ? session->OperatingSystem : 0);
    HtmlHostName.clear();
    html_append_escaped(HtmlHostName, host_name);
    HtmlHostAddress.clear();
    html_append_escaped(HtmlHostAddress, host_address);
    // The port connected to: the lookup has taken it out of Host by now.
    const std::string port =
        port_suffix(session != nullptr ? ntohs(session->Resolver.address.sin_port) : host_port());
    LinkHostName = HtmlHostName + port;
    LinkHostAddress = HtmlHostAddress + port;

    if (Text.fd < 0 || Html.fd < 0) return;

    Line.assign("Root from: ").append(MyRootIs).append(" LevelDeep: ");
    append_uint(Line, LevelDeep);
    Line.append(" at: ").append(host_name).append(" (").append(host_address).append(") as user: ");
    Line.append(user).append(" System: ").append(system).append("\r\n\r\n");
    put_line(Text, Line);

    Line.assign("<head>\r\n<meta charset=\"utf-8\">\r\n<title>Vantrel directory at ");
    Line.append(HtmlHostName).append(" (").append(HtmlHostAddress);
    Line.append(")</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">");
    put_line(Html, Line);

    Line.assign("Vantrel directory from: ");
    html_append_escaped(Line, MyRootIs);
    Line.append(" searching for word: \"");
    html_append_escaped(Line, FindWord);
    Line.append("\" (DeepLevel: ");
    append_uint(Line, LevelDeep);
    Line.append(") at ").append(HtmlHostName).append(" (").append(HtmlHostAddress);
    Line.append(").\r\n<p>If you like this program please email at");
    put_line(Html, Line);

    Line.assign(" <a href=\"mailto:").append(PROJECT_CONTACT).append("\">").append(PROJECT_CONTACT);
    Line.append("</a></p>\r\n");
    put_line(Html, Line);

    Line.assign("You were connected as ");
    html_append_escaped(Line, user);
    Line.append(" on a System: ").append(system).append("\r\n\r\n");
    put_line(Html, Line);
    // The headers are on disk before the first listing, as after every batch.
    report_flush();

    if (session != nullptr) {
        Line.assign("Connected ").append(host_name).append(" (").append(host_address).append(")");
        pf_set_window_title(session->Window, Line.c_str());
    }
}

void report_entry(const DirNode* node, const char* full_path, size_t length) {
    status_item(full_path);

    char size_text[24];
    size_t size_length = 5;
    if (node->is_dir != 0) {
        std::memcpy(size_text, "[DIR]", 6);
    } else {
        size_length = uint_text(node->size, size_text);
    }

    char* out = room(Text, TEXT_LINE_FIXED + length);
    if (out != nullptr) {
        out = put_right(out, node->date_text, 10);
        *out++ = ' ';
        out = put_right(out, node->time_text, 5);
        *out++ = ' ';
        out = put_right(out, size_text, 12);
        *out++ = ' ';
        out = put_text(out, full_path, length);
        out = put_text(out, "\r\n", 2);
        commit(Text, out);
    }

    if (node->is_dir != 0 && DirInHtm == 0) return;
    if (FindWord[0] != '\0' && !contains_word(full_path, FindWord)) return;
    if (Html.fd < 0) return;

    const std::string& host = IWantName != 0 ? LinkHostName : LinkHostAddress;
    out = room(Html, HTML_LINE_FIXED + host.size() + length * (URL_ENCODE_GROWTH + HTML_ESCAPE_GROWTH));
    if (out == nullptr) return;
    out = put_text(out, "<p><a href=\"ftp://", 18);
    out = put_text(out, host.data(), host.size());
    out = url_put_encoded(out, full_path, length);
    out = put_text(out, "\">", 2);
    out = html_put_escaped(out, full_path, length);
    out = put_text(out, "</a> (", 6);
    out = put_text(out, size_text, size_length);
    out = put_text(out, " - ", 3);
    out = html_put_escaped(out, node->date_text, strnlen(node->date_text, sizeof node->date_text));
    if (node->time_text[1] == ' ') {
        out = put_text(out, ") </p>\r\n", 8);
    } else {
        *out++ = ' ';
        out = html_put_escaped(out, node->time_text, strnlen(node->time_text, sizeof node->time_text));
        out = put_text(out, ")</p>\r\n", 7);
    }
    commit(Html, out);
}

void report_refused(const char* path, const char* reason) {
    Line.clear();
    append_escaped_field(Line, path);
    Line.push_back('\t');
    append_escaped_field(Line, reason);
    Line.push_back('\n');
    put_line(Refused, Line);
    ++RefusedCount;
}

unsigned report_refused_count() { return RefusedCount; }

void report_flush() {
    flush(Text);
    flush(Html);
    flush(Refused);
    PendingSince = -1;
}

void report_flush_stale() {
    if (PendingSince >= 0 && now_ms() - PendingSince >= report_max_lag_ms) report_flush();
}

void report_trailer() {
    char when[26];
    report_time_text(report_clock(), when);

    Line.assign("<p>*** END WRITE DIRECTORY WITH NO ERROR at ");
    append_crlf_text(Line, when);
    Line.append(" ***</p>\r\n");
    put_line(Html, Line);

    Line.assign("*** END WRITE DIRECTORY WITH NO ERROR at ");
    append_crlf_text(Line, when);
    Line.append(" ***\r\n");
    put_line(Text, Line);
    report_flush();
}

void report_close() {
    if (Prepared) {
        // The run ended before the login: take away what prepare made.
        for (size_t i = 0; i < 3; ++i) {
            close_report(*Files[i]);
            if (Made[i]) unlink(Paths[i]->c_str());
        }
        if (MadeDavir) {
            std::string directory(WorkDir);
            rmdir(directory.append("DAVIR").c_str());
        }
        reset_reports();
        return;
    }
    close_report(Refused);
    close_report(Text);
    if (Html.fd < 0) {
        close_report(Html);
        return;
    }

    Line.assign("<p>Vantrel " VANTREL_VERSION "</p><p>Feedback to ").append(PROJECT_CONTACT).append("</p>\r\n");
    put_line(Html, Line);
    Line.assign("</body>\r\n</html>");
    put_line(Html, Line);
    close_report(Html);

    if (LaunchBrowser != 0) pf_open_document(HtmlReportPath.c_str(), WorkDir);
}

int report_ok() {
    // "Reached them" means on disk, not waiting in a batch.
    report_flush();
    return Text.fd >= 0 && Html.fd >= 0 && Refused.fd >= 0 && !WriteFailed;
}

void report_time_text(time_t when, char out[26]) {
    static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm t;
    if (localtime_r(&when, &t) == nullptr) std::memset(&t, 0, sizeof t);
    // Out-of-range fields would overrun the fixed width; clamp instead.
    auto two = [](char* at, int value) {
        if (value < 0 || value > 99) value = 0;
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    int year = t.tm_year + 1900;
    if (year < 0 || year > 9999) year = 0;
    std::memcpy(out, days[(t.tm_wday % 7 + 7) % 7], 3);
    out[3] = ' ';
    std::memcpy(out + 4, months[(t.tm_mon % 12 + 12) % 12], 3);
    out[7] = ' ';
    two(out + 8, t.tm_mday);
    out[10] = ' ';
    two(out + 11, t.tm_hour);
    out[13] = ':';
    two(out + 14, t.tm_min);
    out[16] = ':';
    two(out + 17, t.tm_sec);
    out[19] = ' ';
    two(out + 20, year / 100);
    two(out + 22, year % 100);
    out[24] = '\n';
    out[25] = '\0';
}
