// The two report files: their paths under WorkDir/DAVIR, headers, one line per
// entry, the completion trailer and the HTML footer. Every line goes out in one
// write(2) on an O_APPEND descriptor, so both files are current after each entry.
#include "walk/reports.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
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

static time_t system_clock() { return time(nullptr); }
time_t (*report_clock)() = system_clock;

namespace {

int TextFd = -1;
int HtmlFd = -1;
bool WriteFailed = false;

// The link host, already escaped for the page, copied at open so entries never
// need the session (and shutdown may free it before the footer is written).
std::string HtmlHostName;
std::string HtmlHostAddress;

// Reused for every line: no allocation per entry once they have grown.
std::string Line;

void write_line(int fd, const std::string& text) {
    if (fd < 0) return;
    const char* data = text.data();
    size_t left = text.size();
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

void append_uint(std::string& out, uint64_t value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) out.push_back(digits[--count]);
}

void append_right(std::string& out, const char* text, size_t width) {
    size_t length = std::strlen(text);
    if (length < width) out.append(width - length, ' ');
    out.append(text, length);
}

// The files are binary on Linux, so the line ends the reports promise are
// written here rather than left to a text-mode layer.
void append_crlf_text(std::string& out, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') out.push_back('\r');
        out.push_back(*p);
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

// The host part of Host, or false when it could name a file outside DAVIR.
bool report_host(std::string& out) {
    out.clear();
    for (const char* p = Host; *p != '\0' && *p != ':'; ++p) out.push_back(*p);
    if (out.empty() || out == "." || out == "..") return false;
    return out.find('/') == std::string::npos;
}

int create_report(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

void report_open(CfSession* session) {
    close_fd(TextFd);
    close_fd(HtmlFd);
    WriteFailed = false;
    TextReportPath.clear();
    HtmlReportPath.clear();

    const char* host_name = session != nullptr ? session->Resolver.host_name : "";
    const char* host_address = session != nullptr ? session->Resolver.host_address : "";
    const char* user = session != nullptr ? session->LoginUser : "";
    const char* system = os_display_name(session != nullptr ? session->OperatingSystem : 0);
    HtmlHostName.clear();
    html_append_escaped(HtmlHostName, host_name);
    HtmlHostAddress.clear();
    html_append_escaped(HtmlHostAddress, host_address);

    std::string directory(WorkDir);
    directory.append("DAVIR");
    mkdir(directory.c_str(), 0755);

    std::string host;
    if (!report_host(host)) return;
    TextReportPath = directory + "/" + host;
    HtmlReportPath = TextReportPath + ".htm";
    unlink(TextReportPath.c_str());
    unlink(HtmlReportPath.c_str());

    TextFd = create_report(TextReportPath);
    if (TextFd < 0) return;
    HtmlFd = create_report(HtmlReportPath);
    if (HtmlFd < 0) return;

    Line.assign("Root from: ").append(MyRootIs).append(" LevelDeep: ");
    append_uint(Line, LevelDeep);
    Line.append(" at: ").append(host_name).append(" (").append(host_address).append(") as user: ");
    Line.append(user).append(" System: ").append(system).append("\r\n\r\n");
    write_line(TextFd, Line);

    Line.assign("<head>\r\n<meta charset=\"utf-8\">\r\n<title>Vantrel directory at ");
    Line.append(HtmlHostName).append(" (").append(HtmlHostAddress);
    Line.append(")</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">");
    write_line(HtmlFd, Line);

    Line.assign("Vantrel directory from: ");
    html_append_escaped(Line, MyRootIs);
    Line.append(" searching for word: \"");
    html_append_escaped(Line, FindWord);
    Line.append("\" (DeepLevel: ");
    append_uint(Line, LevelDeep);
    Line.append(") at ").append(HtmlHostName).append(" (").append(HtmlHostAddress);
    Line.append(").\r\n<p>If you like this program please email at");
    write_line(HtmlFd, Line);

    Line.assign(" <a href=\"mailto:").append(PROJECT_CONTACT).append("\">").append(PROJECT_CONTACT);
    Line.append("</a></p>\r\n");
    write_line(HtmlFd, Line);

    Line.assign("You were connected as ");
    html_append_escaped(Line, user);
    Line.append(" on a System: ").append(system).append("\r\n\r\n");
    write_line(HtmlFd, Line);

    if (session != nullptr) {
        Line.assign("Connected ").append(host_name).append(" (").append(host_address).append(")");
        pf_set_window_title(session->Window, Line.c_str());
    }
}

void report_entry(const DirNode* node) {
    static std::string path;
    node_full_path(node, path);
    report_entry_with_path(node, path.c_str(), path.size());
}

void report_entry_with_path(const DirNode* node, const char* full_path, size_t length) {
    status_item(full_path);

    char size_text[24];
    if (node->is_dir != 0) {
        std::memcpy(size_text, "[DIR]", 6);
    } else {
        Line.clear();
        append_uint(Line, node->size);
        std::memcpy(size_text, Line.c_str(), Line.size() + 1);
    }

    Line.clear();
    append_right(Line, node->date_text, 10);
    Line.push_back(' ');
    append_right(Line, node->time_text, 5);
    Line.push_back(' ');
    append_right(Line, size_text, 12);
    Line.push_back(' ');
    Line.append(full_path, length).append("\r\n");
    write_line(TextFd, Line);

    if (node->is_dir != 0 && DirInHtm == 0) return;
    if (!contains_word(full_path, FindWord)) return;
    if (HtmlFd < 0) return;

    Line.assign("<p><a href=\"ftp://").append(IWantName != 0 ? HtmlHostName : HtmlHostAddress);
    url_append_encoded(Line, full_path);
    Line.append("\">");
    html_append_escaped(Line, full_path);
    Line.append("</a> (").append(size_text).append(" - ");
    html_append_escaped(Line, node->date_text);
    if (node->time_text[1] == ' ') {
        Line.append(") </p>\r\n");
    } else {
        Line.push_back(' ');
        html_append_escaped(Line, node->time_text);
        Line.append(")</p>\r\n");
    }
    write_line(HtmlFd, Line);
}

void report_trailer() {
    char when[26];
    report_time_text(report_clock(), when);

    Line.assign("<p>*** END WRITE DIRECTORY WITH NO ERROR at ");
    append_crlf_text(Line, when);
    Line.append(" ***</p>\r\n");
    write_line(HtmlFd, Line);

    Line.assign("*** END WRITE DIRECTORY WITH NO ERROR at ");
    append_crlf_text(Line, when);
    Line.append(" ***\r\n");
    write_line(TextFd, Line);
}

void report_close() {
    close_fd(TextFd);
    if (HtmlFd < 0) return;

    Line.assign("<p>Vantrel " VANTREL_VERSION "</p><p>Feedback to ").append(PROJECT_CONTACT).append("</p>\r\n");
    write_line(HtmlFd, Line);
    Line.assign("</body>\r\n</html>");
    write_line(HtmlFd, Line);
    close_fd(HtmlFd);

    if (LaunchBrowser != 0) pf_open_document(HtmlReportPath.c_str(), WorkDir);
}

int report_ok() { return TextFd >= 0 && HtmlFd >= 0 && !WriteFailed; }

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
