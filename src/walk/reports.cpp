// The report files: their paths under the work directory's DAVIR, created
// before the connection, headers, one line per entry or passed-over directory,
// the completion trailer and the HTML footer. Lines collect in one bounded
// buffer per file and go out in one write(2) per batch of entries.
#include "walk/reports.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/entry.h"
#include "core/project.h"
#include "core/status_sink.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/fd_io.h"
#include "platform/shell_open.h"
#include "settings/settings.h"
#include "walk/html_text.h"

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
// The text, HTML and refused reports, and the JSON report with Jsonl.
constexpr size_t REPORT_COUNT = 4;
size_t report_count(const Reports* r) { return r->with_jsonl ? 4 : 3; }

void flush(Reports* r, ReportFile& f) {
    if (f.used == 0) return;
    if (f.fd >= 0 && !pf_write_all(f.fd, f.data.get(), f.used)) r->write_failed = true;
    f.used = 0;
}

// Where the next n bytes of f go, or nullptr when f is not open (the line is
// lost, as any write to a closed report) or no memory can hold the line.
char* room(Reports* r, ReportFile& f, size_t n) {
    if (f.fd < 0) return nullptr;
    if (f.used + n <= f.capacity) return f.data.get() + f.used;
    flush(r, f);
    if (n > f.capacity) {
        // Nothing is held after the flush, so nothing needs copying over.
        size_t capacity = n > FIRST_CAPACITY ? n : FIRST_CAPACITY;
        std::unique_ptr<char[]> fresh(new (std::nothrow) char[capacity]);
        if (fresh == nullptr) {
            r->write_failed = true;
            return nullptr;
        }
        f.data = std::move(fresh);
        f.capacity = capacity;
    }
    return f.data.get() + f.used;
}

void commit(Reports* r, ReportFile& f, const char* end) {
    // One clock read per batch, not per line.
    if (f.used == 0 && r->pending_since < 0) r->pending_since = pf_coarse_now_ms();
    f.used = static_cast<size_t>(end - f.data.get());
    if (f.used >= FLUSH_AT) flush(r, f);
}

void put(Reports* r, ReportFile& f, const char* text, size_t n) {
    char* at = room(r, f, n);
    if (at == nullptr) return;
    std::memcpy(at, text, n);
    commit(r, f, at + n);
}

void put_line(Reports* r, ReportFile& f) { put(r, f, r->line.data(), r->line.size()); }

void close_report(Reports* r, ReportFile& f) {
    flush(r, f);
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    f.data.reset();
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
    char* end = json_put_uint(out, value);
    *end = '\0';
    return static_cast<size_t>(end - out);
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

// FindWord is stored upper-cased, but comparing both sides folded keeps the
// search right whoever set it. Most places in a path do not hold the word's
// first letter in either case, so that is all they cost: the search runs over
// every byte of every entry's path. text is terminated at length, which ends
// any comparison there.
bool contains_word(const char* text, size_t length, const char* word) {
    if (word[0] == '\0') return true;
    const char first = ascii_upper(word[0]);
    const char first_lower = (first >= 'A' && first <= 'Z') ? static_cast<char>(first - 'A' + 'a') : first;
    for (size_t at = 0; at < length; ++at) {
        if (text[at] != first && text[at] != first_lower) continue;
        size_t i = 1;
        while (word[i] != '\0' && ascii_upper(text[at + i]) == ascii_upper(word[i])) ++i;
        if (word[i] == '\0') return true;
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

// A URL puts an IPv6 address in brackets (RFC 3986): "ftp://[::1]:2121/".
std::string link_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The reports' name: the host part of Host (an IPv6 address in its
// brackets, colons and all: Linux allows them) and port_suffix, or false when
// it could name a file outside DAVIR.
bool report_name(std::string& out) {
    out.clear();
    HostParts parts;
    if (!settings_split_host(Host, &parts)) return false;
    if (parts.bracketed) out.append("[").append(parts.host).append("]");
    else out.append(parts.host);
    if (out == "." || out == "..") return false;
    if (out.find('/') != std::string::npos) return false;
    out.append(port_suffix(parts.port));
    return true;
}

int create_report(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int refuse(char* why, size_t size, const std::string& path, int error) {
    if (why != nullptr && size > 0) snprintf(why, size, "%s: %s", path.c_str(), strerror(error));
    return 0;
}

// The reports in the order report_prepare makes them.
ReportFile& file_at(Reports* r, size_t i) {
    return i == 0 ? r->text : i == 1 ? r->html : i == 2 ? r->refused : r->jsonl;
}
std::string& path_at(Reports* r, size_t i) {
    return i == 0 ? r->text_path : i == 1 ? r->html_path : i == 2 ? r->refused_path : r->jsonl_path;
}

void forget_made(Reports* r) {
    r->prepared = false;
    r->made_davir = false;
    for (bool& made : r->made) made = false;
}

void reset_reports(Reports* r) {
    for (size_t i = 0; i < REPORT_COUNT; ++i) close_report(r, file_at(r, i));
    r->write_failed = false;
    r->pending_since = -1;
    r->refused_count = 0;
    r->run_written = false;
    r->changes = ChangeCounts{};
    forget_made(r);
}

std::string davir_path(const Reports* r) { return r->dir.empty() ? r->work_dir + "DAVIR" : r->dir; }

// Makes DAVIR (if needed) and sets the three paths.
int name_reports(Reports* r, char* why, size_t size) {
    for (size_t i = 0; i < REPORT_COUNT; ++i) path_at(r, i).clear();
    r->previous_path.clear();
    r->changes_path.clear();
    r->with_jsonl = Jsonl != 0;
    const std::string directory = davir_path(r);
    if (mkdir(directory.c_str(), 0755) == 0) {
        r->made_davir = true;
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
    r->text_path = directory + "/" + name;
    r->html_path = r->text_path + ".htm";
    // Always written, empty when every directory was listed: one left from
    // an earlier run must not speak for this one.
    r->refused_path = r->text_path + ".refused";
    if (r->with_jsonl) {
        r->jsonl_path = r->text_path + ".jsonl";
        r->previous_path = r->text_path + ".prev.jsonl";
        r->changes_path = r->text_path + ".changes.jsonl";
    }
    return 1;
}

// The JSON report an earlier run left becomes the previous crawl's, before
// this run's replaces it; an older previous one or change report must not
// speak for this run. `made`: the JSON report there is prepare's new one.
void keep_previous(Reports* r, bool made) {
    if (!r->with_jsonl) return;
    unlink(r->changes_path.c_str());
    unlink(r->previous_path.c_str());
    struct stat info;
    if (!made && lstat(r->jsonl_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        rename(r->jsonl_path.c_str(), r->previous_path.c_str());
}

// What the JSON report's closing object says of the server, from the login on.
void start_run(Reports* r, const ReportHeader& header, const JsonlCounts& counts) {
    r->run = JsonlRun{};
    r->run.host = header.host_name;
    r->run.address = header.host_address;
    r->run.port = header.port;
    r->run.root = MyRootIs;
    r->run.start = r->clock != nullptr ? r->clock() : time(nullptr);
    r->run.counts = counts;
    r->run_written = false;
    r->changes = ChangeCounts{};
}

// The directories in the .refused report, each once, as report_refused got
// them: its fields' escapes undone.
std::vector<std::string> refused_dirs(Reports* r) {
    std::vector<std::string> dirs;
    if (r->refused.fd < 0) return dirs;
    std::string line;
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(r->refused.fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            std::string path;
            for (size_t p = 0; p < line.size() && line[p] != '\t'; ++p) {
                if (line[p] == '\\' && p + 1 < line.size() && line[p + 1] == '\\') {
                    path.push_back('\\');
                    ++p;
                } else if (line[p] == '\\' && p + 3 < line.size() && line[p + 1] == 'x') {
                    path.push_back(static_cast<char>(std::strtoul(line.substr(p + 2, 2).c_str(), nullptr, 16)));
                    p += 3;
                } else {
                    path.push_back(line[p]);
                }
            }
            if (dirs.empty() || dirs.back() != path) dirs.push_back(std::move(path));
            line.clear();
        }
    }
    return dirs;
}

void write_run(Reports* r, bool completed) {
    if (!r->with_jsonl || r->run_written || r->jsonl.fd < 0) return;
    report_flush(r);
    r->run.end = r->clock != nullptr ? r->clock() : time(nullptr);
    r->run.refused = refused_dirs(r);
    r->run.completed = completed;
    r->line.clear();
    jsonl_append_run(r->line, r->run);
    put_line(r, r->jsonl);
    r->run.refused.clear();
    r->run_written = true;
    flush(r, r->jsonl);
}

// Replaces report i with a new empty file: an earlier run's is removed first,
// so no link in its place is followed and no other name of it is cut.
int replace_report(Reports* r, size_t i) {
    unlink(path_at(r, i).c_str());
    file_at(r, i).fd = create_report(path_at(r, i));
    return file_at(r, i).fd >= 0;
}

// The host as the page shows it, and as the links give it.
void set_link_hosts(Reports* r, const ReportHeader& header, std::string* html_name, std::string* html_address) {
    html_name->clear();
    html_append_escaped(*html_name, header.host_name.c_str());
    html_address->clear();
    html_append_escaped(*html_address, header.host_address.c_str());
    const std::string port = port_suffix(header.port);
    r->link_host_name = link_host(*html_name) + port;
    r->link_host_address = link_host(*html_address) + port;
}

// Opens an interrupted run's report i for going on, cut back to `length`:
// whatever lies past it was written after the journal and comes again.
int reopen_report(Reports* r, size_t i, uint64_t length, char* why, size_t size) {
    const std::string& path = path_at(r, i);
    ReportFile& f = file_at(r, i);
    f.fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (f.fd < 0) return refuse(why, size, path, errno);
    struct stat info;
    if (fstat(f.fd, &info) != 0) return refuse(why, size, path, errno);
    if (!S_ISREG(info.st_mode)) return refuse(why, size, path, EINVAL);
    if (static_cast<uint64_t>(info.st_size) < length) {
        if (why != nullptr && size > 0)
            snprintf(why, size, "%s: %llu bytes, shorter than the %llu the interrupted run wrote: it was changed",
                     path.c_str(), static_cast<unsigned long long>(info.st_size),
                     static_cast<unsigned long long>(length));
        return 0;
    }
    if (ftruncate(f.fd, static_cast<off_t>(length)) != 0) return refuse(why, size, path, errno);
    return 1;
}

}  // namespace

ReportFile::~ReportFile() {
    if (fd < 0) return;
    // Best effort: nobody is left to hear of a failure.
    if (used > 0) pf_write_all(fd, data.get(), used);
    close(fd);
}

int report_prepare(Reports* r, char* why, size_t size) {
    reset_reports(r);
    if (name_reports(r, why, size) == 0) return 0;
    // A missing report is created now; one that is there stays untouched
    // until the login, so a wrong password costs no earlier report. Either
    // way the cause of a failure is known before anything is connected.
    for (size_t i = 0; i < report_count(r); ++i) {
        const std::string& path = path_at(r, i);
        struct stat info;
        if (lstat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) return refuse(why, size, path, EISDIR);
            if (access(davir_path(r).c_str(), W_OK | X_OK) != 0) return refuse(why, size, path, errno);
            continue;
        }
        if (errno != ENOENT) return refuse(why, size, path, errno);
        ReportFile& f = file_at(r, i);
        f.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (f.fd < 0) return refuse(why, size, path, errno);
        r->made[i] = true;
    }
    r->prepared = true;
    return 1;
}

int report_open(Reports* r, const ReportHeader& header) {
    if (r->prepared) {
        // What prepare made is new and empty; the rest is replaced now.
        keep_previous(r, r->made[3]);
        for (size_t i = 0; i < report_count(r); ++i) {
            if (!r->made[i]) replace_report(r, i);
        }
    } else {
        reset_reports(r);
        if (name_reports(r, nullptr, 0) != 0) {
            keep_previous(r, false);
            for (size_t i = 0; i < report_count(r); ++i) {
                if (!replace_report(r, i)) break;
            }
        }
    }
    forget_made(r);
    r->refused_count = 0;
    start_run(r, header, JsonlCounts{});

    const char* host_name = header.host_name.c_str();
    const char* host_address = header.host_address.c_str();
    const char* user = header.user.c_str();
    const char* system = header.system.c_str();
    std::string html_host_name;
    std::string html_host_address;
    set_link_hosts(r, header, &html_host_name, &html_host_address);

    if (r->text.fd < 0 || r->html.fd < 0) return 0;

    std::string& line = r->line;
    line.assign("Root from: ").append(MyRootIs).append(" LevelDeep: ");
    append_uint(line, LevelDeep);
    line.append(" at: ").append(host_name).append(" (").append(host_address).append(") as user: ");
    line.append(user).append(" System: ").append(system).append("\r\n\r\n");
    put_line(r, r->text);

    line.assign("<head>\r\n<meta charset=\"utf-8\">\r\n<title>Vantrel directory at ");
    line.append(html_host_name).append(" (").append(html_host_address);
    line.append(")</title>\r\n</head>\r\n\r\n<body bgcolor=\"#FFFFFF\">");
    put_line(r, r->html);

    line.assign("Vantrel directory from: ");
    html_append_escaped(line, MyRootIs);
    line.append(" searching for word: \"");
    html_append_escaped(line, FindWord);
    line.append("\" (DeepLevel: ");
    append_uint(line, LevelDeep);
    line.append(") at ").append(html_host_name).append(" (").append(html_host_address);
    line.append(").\r\n<p>If you like this program please email at");
    put_line(r, r->html);

    line.assign(" <a href=\"mailto:").append(PROJECT_CONTACT).append("\">").append(PROJECT_CONTACT);
    line.append("</a></p>\r\n");
    put_line(r, r->html);

    line.assign("You were connected as ");
    html_append_escaped(line, user);
    line.append(" on a System: ").append(system).append("\r\n\r\n");
    put_line(r, r->html);
    // The headers are on disk before the first listing, as after every batch.
    report_flush(r);
    return 1;
}

int report_resume(Reports* r, const ReportHeader& header, uint64_t text_bytes, uint64_t html_bytes,
                  uint64_t refused_bytes, uint32_t refused_count, char* why, size_t size) {
    const bool prepared = r->prepared;
    // After a failure report_close takes away only what this run made, as
    // after a failed prepare: a DAVIR made here held no reports to go on with.
    auto give_up = [&]() {
        for (size_t i = 0; i < REPORT_COUNT; ++i) close_report(r, file_at(r, i));
        if (prepared) return 0;
        if (r->made_davir) rmdir(davir_path(r).c_str());
        forget_made(r);
        return 0;
    };
    if (prepared) {
        // Prepare opened only the files it made, new and empty; all three
        // are opened again below, as they are.
        for (size_t i = 0; i < REPORT_COUNT; ++i) close_report(r, file_at(r, i));
    } else {
        reset_reports(r);
        if (name_reports(r, why, size) == 0) return give_up();
    }
    const uint64_t lengths[REPORT_COUNT] = {text_bytes, html_bytes, refused_bytes, r->resume_jsonl_bytes};
    for (size_t i = 0; i < report_count(r); ++i) {
        // One prepare had to make was missing: say so, not that it is short.
        if (prepared && r->made[i] && lengths[i] > 0) {
            refuse(why, size, path_at(r, i), ENOENT);
            return give_up();
        }
        if (reopen_report(r, i, lengths[i], why, size) == 0) return give_up();
    }
    forget_made(r);
    r->write_failed = false;
    r->pending_since = -1;
    r->refused_count = refused_count;
    std::string html_host_name;
    std::string html_host_address;
    set_link_hosts(r, header, &html_host_name, &html_host_address);
    start_run(r, header, r->resume_jsonl_counts);
    return 1;
}

void report_lengths(Reports* r, uint64_t* text, uint64_t* html, uint64_t* refused) {
    report_flush(r);
    uint64_t* out[3] = {text, html, refused};
    for (size_t i = 0; i < 3; ++i) {
        struct stat info;
        const int fd = file_at(r, i).fd;
        *out[i] = fd >= 0 && fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }
}

void report_jsonl_state(Reports* r, uint64_t* bytes, JsonlCounts* counts) {
    report_flush(r);
    struct stat info;
    *bytes = r->jsonl.fd >= 0 && fstat(r->jsonl.fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    *counts = r->run.counts;
}

void report_entry(Reports* r, const DirNode* node, const char* full_path, size_t length) {
    sink_item(r->status, full_path);

    char size_text[24];
    size_t size_length = 5;
    if (node->is_dir != 0) {
        std::memcpy(size_text, "[DIR]", 6);
    } else if ((node->flags & NODE_LINK) != 0) {
        // A link's size is its target's path length, no size of any file.
        std::memcpy(size_text, "[LNK]", 6);
    } else {
        size_length = uint_text(node->size, size_text);
    }

    char* out = room(r, r->text, TEXT_LINE_FIXED + length);
    if (out != nullptr) {
        out = put_right(out, node->date_text, 10);
        *out++ = ' ';
        out = put_right(out, node->time_text, 5);
        *out++ = ' ';
        out = put_right(out, size_text, 12);
        *out++ = ' ';
        out = put_text(out, full_path, length);
        out = put_text(out, "\r\n", 2);
        commit(r, r->text, out);
    }

    if (r->jsonl.fd >= 0) {
        out = room(r, r->jsonl, jsonl_entry_room(node, length));
        if (out != nullptr) commit(r, r->jsonl, jsonl_put_entry(out, node, full_path, length));
        jsonl_count(&r->run.counts, node);
    }

    if (node->is_dir != 0 && DirInHtm == 0) return;
    if (FindWord[0] != '\0' && !contains_word(full_path, length, FindWord)) return;
    if (r->html.fd < 0) return;

    const std::string& host = IWantName != 0 ? r->link_host_name : r->link_host_address;
    out = room(r, r->html, HTML_LINE_FIXED + host.size() + length * (URL_ENCODE_GROWTH + HTML_ESCAPE_GROWTH));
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
    commit(r, r->html, out);
}

void report_refused(Reports* r, const char* path, const char* reason) {
    std::string& line = r->line;
    line.clear();
    append_escaped_field(line, path);
    line.push_back('\t');
    append_escaped_field(line, reason);
    line.push_back('\n');
    put_line(r, r->refused);
    ++r->refused_count;
}

unsigned report_refused_count(const Reports* r) { return r->refused_count; }

void report_flush(Reports* r) {
    flush(r, r->text);
    flush(r, r->html);
    flush(r, r->refused);
    flush(r, r->jsonl);
    r->pending_since = -1;
}

void report_flush_stale(Reports* r) {
    if (r->pending_since >= 0 && pf_coarse_now_ms() - r->pending_since >= r->max_lag_ms) report_flush(r);
}

void report_trailer(Reports* r) {
    char when[26];
    report_time_text(r->clock != nullptr ? r->clock() : time(nullptr), when);

    std::string& line = r->line;
    line.assign("<p>*** END WRITE DIRECTORY WITH NO ERROR at ");
    append_crlf_text(line, when);
    line.append(" ***</p>\r\n");
    put_line(r, r->html);

    line.assign("*** END WRITE DIRECTORY WITH NO ERROR at ");
    append_crlf_text(line, when);
    line.append(" ***\r\n");
    put_line(r, r->text);
    report_flush(r);

    if (!r->with_jsonl || r->jsonl.fd < 0 || r->run_written) return;
    write_run(r, true);
    std::string why;
    r->changes = changes_write(r->previous_path, r->jsonl_path, r->changes_path, &why);
}

const ChangeCounts& report_changes(const Reports* r) { return r->changes; }

void report_close(Reports* r) {
    if (r->prepared) {
        // The run ended before the login: take away what prepare made.
        for (size_t i = 0; i < REPORT_COUNT; ++i) {
            close_report(r, file_at(r, i));
            if (r->made[i]) unlink(path_at(r, i).c_str());
        }
        if (r->made_davir) rmdir(davir_path(r).c_str());
        reset_reports(r);
        return;
    }
    write_run(r, false);
    close_report(r, r->jsonl);
    close_report(r, r->refused);
    close_report(r, r->text);
    if (r->html.fd < 0) {
        close_report(r, r->html);
        return;
    }

    std::string& line = r->line;
    line.assign("<p>Vantrel " VANTREL_VERSION "</p><p>Feedback to ").append(PROJECT_CONTACT).append("</p>\r\n");
    put_line(r, r->html);
    line.assign("</body>\r\n</html>");
    put_line(r, r->html);
    close_report(r, r->html);

    if (LaunchBrowser != 0) pf_open_document(r->html_path.c_str(), r->work_dir.c_str());
}

int report_ok(Reports* r) {
    // "Reached them" means on disk, not waiting in a batch.
    report_flush(r);
    return r->text.fd >= 0 && r->html.fd >= 0 && r->refused.fd >= 0 && (!r->with_jsonl || r->jsonl.fd >= 0) &&
           !r->write_failed;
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
