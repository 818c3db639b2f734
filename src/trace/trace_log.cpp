// The trace log: the gate on the Trace bits, and one record appended per call,
// the file opened and closed each time so that a log survives an abrupt end.
#include "trace/trace_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

TraceSetup Setup;

// The log may hold the whole FTP dialogue, so only its owner may read it.
constexpr mode_t TRACE_FILE_MODE = 0600;
constexpr size_t TRACEF_BUFFER_SIZE = 8192;
// Never blocks on a FIFO put in the log's place (no reader: ENXIO), and never
// writes through a symbolic link.
constexpr int TRACE_OPEN_FLAGS = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Line ends on disk are CR LF, also for every LF inside a text.
void put_text(FILE* file, const char* text, size_t length) {
    const char* end = text + length;
    const char* start = text;
    while (const char* feed = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(end - start)))) {
        fwrite(start, 1, static_cast<size_t>(feed - start), file);
        fwrite("\r\n", 1, 2, file);
        start = feed + 1;
    }
    fwrite(start, 1, static_cast<size_t>(end - start), file);
}

void put_line(FILE* file, const char* text, size_t length) {
    if (length > 0) {
        put_text(file, text, length);
    }
    fwrite("\r\n", 1, 2, file);
}

// A link or a second name in the log's place is refused rather than replaced
// as the reports are: the log is only ever appended to, so writing into a
// link's target or another name of the file would add the FTP dialogue to a
// file the user never named, while removing the link would silently undo
// what someone put there. Nothing is written and the user is told once.
constexpr const char* IS_A_LINK = "is a symbolic link";

const char* refusal(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return IS_A_LINK;
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (info.st_nlink > 1) return "has another name (a hard link)";
    return nullptr;
}

std::string warned_path;

// A server's reply may hold bytes that steer a terminal: those below the
// space and DEL are shown as \xNN; UTF-8 stays as it is.
void echo_line(const char* text, size_t length) {
    std::string line;
    line.reserve(length + 1);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), stderr);
}

FILE* refuse(const char* path, const char* why) {
    if (warned_path != path) {
        warned_path = path;
        fprintf(stderr, "vantrel: the trace file %s %s: no trace is written to it\n", path, why);
    }
    return nullptr;
}

// Takes an opened descriptor only when it is a plain file of its own.
FILE* append_to(const char* path, int fd) {
    if (fd < 0) {
        // A link put there after the size was looked at.
        return errno == ELOOP ? refuse(path, IS_A_LINK) : nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return nullptr;
    }
    if (const char* why = refusal(info)) {
        close(fd);
        return refuse(path, why);
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace

void trace_configure(int bits, const char* path, long limit) {
    Setup.bits = bits;
    Setup.path = path != nullptr ? path : "";
    Setup.limit = limit;
    Setup.gated = false;
}

void trace_echo_protocol(bool on) { Setup.echo = on; }

void trace_save(TraceSetup* kept) { *kept = Setup; }

void trace_restore(const TraceSetup* kept) { Setup = *kept; }

bool trace_on(int mask) {
    const bool to_file = (Setup.bits & mask & 0xFF) != 0;
    const bool to_stderr = Setup.echo && (mask & TRACE_PROTOCOL) != 0;
    Setup.gated = to_file || to_stderr;
    Setup.gate = mask;
    return Setup.gated;
}

FILE* trace_open(const char* path, long limit) {
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    struct stat info;
    if (lstat(path, &info) == 0) {
        if (const char* why = refusal(info)) {
            return refuse(path, why);
        }
        if (static_cast<long long>(info.st_size) >= static_cast<long long>(limit)) {
            unlink(path);
        }
    }

    int fd = open(path, TRACE_OPEN_FLAGS);
    if (fd >= 0 || errno != ENOENT) {
        return append_to(path, fd);
    }
    fd = open(path, TRACE_OPEN_FLAGS | O_CREAT | O_EXCL, TRACE_FILE_MODE);
    if (fd < 0 && errno == EEXIST) {
        // Another process created it between the two opens: its header stands.
        return append_to(path, open(path, TRACE_OPEN_FLAGS));
    }
    FILE* file = append_to(path, fd);
    if (file == nullptr) {
        return nullptr;
    }
    fwrite("FILENAME :", 1, 10, file);
    put_text(file, path, strlen(path));
    fwrite("\r\n\r\n", 1, 4, file);
    return file;
}

void trace_put_line(FILE* file, const char* text) { put_line(file, text, text == nullptr ? 0 : strlen(text)); }

void trace_write_line(const char* text, size_t length) {
    length = strnlen(text, length);
    if (Setup.gated && Setup.echo && (Setup.gate & TRACE_PROTOCOL) != 0) echo_line(text, length);
    if (Setup.gated && (Setup.bits & Setup.gate & 0xFF) == 0) return;
    FILE* file = trace_open(Setup.path.c_str(), Setup.limit);
    if (file == nullptr) {
        return;
    }
    fwrite("    ", 1, 4, file);
    // A zero byte ends a text here as in trace_write, so no record holds one.
    put_line(file, text, length);
    fclose(file);
}

void trace_write(const char* text) {
    if (text == nullptr) text = "";
    trace_write_line(text, strlen(text));
}

void tracef(int mask, const char* format, ...) {
    if (!trace_on(mask)) {
        return;
    }
    char line[TRACEF_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    trace_write(line);
}
