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

#include "settings/settings.h"

namespace {

// The log may hold the whole FTP dialogue, so only its owner may read it.
constexpr mode_t TRACE_FILE_MODE = 0600;
constexpr size_t TRACEF_BUFFER_SIZE = 8192;

// Line ends on disk are CR LF, also for every LF inside a text.
void put_text(FILE* file, const char* text) {
    const char* start = text;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            fwrite(start, 1, static_cast<size_t>(c - start), file);
            fwrite("\r\n", 1, 2, file);
            start = c + 1;
        }
    }
    fwrite(start, 1, strlen(start), file);
}

FILE* append_to(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace

bool trace_on(int mask) { return (Trace & mask & 0xFF) != 0; }

FILE* trace_open(const char* path, long limit) {
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    struct stat info;
    if (stat(path, &info) == 0 && static_cast<long long>(info.st_size) >= static_cast<long long>(limit)) {
        unlink(path);
    }

    FILE* file = append_to(open(path, O_WRONLY | O_APPEND | O_CLOEXEC));
    if (file != nullptr) {
        return file;
    }
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, TRACE_FILE_MODE);
    if (fd < 0 && errno == EEXIST) {
        // Another process created it between the two opens: its header stands.
        return append_to(open(path, O_WRONLY | O_APPEND | O_CLOEXEC));
    }
    file = append_to(fd);
    if (file == nullptr) {
        return nullptr;
    }
    fwrite("FILENAME :", 1, 10, file);
    put_text(file, path);
    fwrite("\r\n\r\n", 1, 4, file);
    return file;
}

void trace_put_line(FILE* file, const char* text) {
    if (text != nullptr && text[0] != '\0') {
        put_text(file, text);
    }
    fwrite("\r\n", 1, 2, file);
}

void trace_write(const char* text) {
    FILE* file = trace_open(TraceFile, TraceLen);
    if (file == nullptr) {
        return;
    }
    fwrite("    ", 1, 4, file);
    trace_put_line(file, text);
    fclose(file);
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
