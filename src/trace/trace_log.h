// The trace log: one finished line appended per call to the trace file, opened
// and closed for every line, restarted with a fresh header once it reaches its
// size limit, and never written through a link or into a file that has another
// name.
#pragma once
#include <cstdio>
#include <string>

constexpr int TRACE_GENERAL = 0x01;
constexpr int TRACE_PROTOCOL = 0x02;
// Each change of a session's state or of its data connection's flags.
constexpr int TRACE_STATE = 0x04;
constexpr int TRACE_BUFFER = 0x08;
constexpr int TRACE_SOCKET = 0x10;
constexpr int TRACE_QUEUE = 0x40;
constexpr int TRACE_LOGIN_FAILURE = TRACE_SOCKET | TRACE_QUEUE;  // 0x50

// One crawl's trace: its bits, file and size limit, and the last gate.
struct TraceSetup {
    int bits = 0;
    std::string path;
    long limit = 0;
    bool echo = false;  // -v
    // The mask of the last gate that opened: the records after it are of
    // that kind. A record written without a gate goes to the file only.
    int gate = 0;
    bool gated = false;
};

// What is traced and where: the Trace bits, the trace file (empty: none) and
// the size at which it starts afresh. Nothing is traced until it is called;
// the app passes the settings in at start-up.
void trace_configure(int bits, const char* path, long limit);
// -v: the protocol lines (TRACE_PROTOCOL) go to standard error as well,
// whatever the Trace bits say, each on a line of its own with control bytes
// escaped; the file still gets only what the bits ask for.
void trace_echo_protocol(bool on);
// Each crawl of a process keeps its own setup: the app puts it aside when it
// turns to another crawl and back when it returns.
void trace_save(TraceSetup* kept);
void trace_restore(const TraceSetup* kept);

// The one gate: nonzero when any bit of mask is set in the low eight of bits
// (or mask holds TRACE_PROTOCOL while the protocol is echoed). The writes
// after it go where the mask asked last: a record follows its gate.
bool trace_on(int mask);

// Appends "    text" and a line end to the trace file. Never fails visibly, but for
// trace_open's one note on a file it refuses.
void trace_write(const char* text);
// The same for the first length bytes of text, or up to a zero byte before
// them: a line inside a larger buffer, handed over without its line end.
void trace_write_line(const char* text, size_t length);
// Formats and writes only when trace_on(mask); nothing is formatted otherwise.
void tracef(int mask, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens path for appending, removing it first when its size is >= limit, and
// writes the header into a file it creates. nullptr on failure; a symbolic
// link, a hard-linked file or anything but a regular file at path is refused,
// and said so once on stderr.
FILE* trace_open(const char* path, long limit);
// Writes the text (when not empty) and one line end (CR LF).
void trace_put_line(FILE* file, const char* text);
