// The control connection's text layer: one command line out at a time, and
// replies in, cut into lines, single- and multi-line, with their codes.
#pragma once
#include <cstdint>
#include "core/run_outcome.h"
#include "core/status_sink.h"
#include "platform/async_socket.h"
#include "platform/tls.h"

// The longest line of a reply or a listing, its line end not counted.
constexpr int REPLY_LINE_MAX = 4094;
// Room for such a line, a CR LF and the terminating NUL.
constexpr int CONTROL_BUFFER_SIZE = REPLY_LINE_MAX + 3;
constexpr int COMMAND_MAX_LENGTH = 4090;
constexpr uint16_t COMMAND_OPEN = 0x01;
constexpr uint16_t REPLY_OPEN = 0x01;
// Set when the last read stopped at a line too long for the buffer, so that
// the caller can word that failure the way its own line limit does.
constexpr uint16_t REPLY_LINE_OVERLONG = 0x02;
constexpr const char* PASSWORD_MASK = "********";

struct CfCommandWriter {
    char* buffer;
    PfSocket socket;
    PfWindow window;
    uint32_t message;
    uint16_t sent;
    uint16_t length;
    uint16_t flags;
    const StatusSink* status;  // shows each command sent (none: nullptr)
    RunFailure* failure;       // where a failed send says why (the session's)
    uint8_t lost;              // a send failed: the connection is gone
    PfTls* tls;                // the control connection's TLS once it is up (nullptr: plain)
};

struct CfReplyReader {
    uint32_t line;  // position of the next line to examine in buffer
    char* buffer;
    PfSocket socket;
    PfWindow window;
    uint32_t message;
    uint16_t fill;
    uint32_t code;
    uint16_t flags;
    // Bytes of the reply being collected that were dropped to make room: the
    // place where a cap on the size of one reply can look.
    uint32_t dropped;
    // Most bytes one reply may take, dropped ones included (0: no cap). The
    // session sets it for every reply it awaits.
    uint32_t limit;
    const StatusSink* status;  // shows each reply's code (none: nullptr)
    RunFailure* failure;       // where a failed read says why (the session's)
    uint8_t lost;              // a read failed: the connection is gone
    PfTls* tls;                // the control connection's TLS once it is up (nullptr: plain)
    // The control socket's own message, for a read TLS has to take up again
    // (0: none).
    uint32_t socket_message;
};

// The cap on one reply but a listing (which is capped by its lines).
constexpr uint32_t REPLY_BYTES_MAX = 65536;
// Most bytes reply_read takes from the socket in one call. A long reply (a
// listing over the control connection) is read in turns of this size, and
// between two turns the loop hands out what the lines passed on have posted,
// so the walk takes them before more are read, and signals, timers and the
// screen are not held up. What is left in the socket raises FD_READ again.
constexpr uint32_t REPLY_READ_TURN = 65536;
// How much of a server's text goes into one failure message.
constexpr int REPLY_SUMMARY_MAX = 200;

int cmd_init(CfCommandWriter* w, PfWindow window, PfSocket socket, uint32_t message);
int cmd_send(CfCommandWriter* w, const char* text);
int cmd_flush(CfCommandWriter* w);
void cmd_free(CfCommandWriter* w);

int reply_init(CfReplyReader* r, PfWindow window, PfSocket socket, uint32_t message);
int reply_start(CfReplyReader* r);
int reply_next(CfReplyReader* r);
int reply_read(CfReplyReader* r);
int reply_scan(CfReplyReader* r);
void reply_free(CfReplyReader* r);
// Bytes the reader holds behind the reply it has just completed.
inline bool reply_holds_more(const CfReplyReader* r) { return r->fill > r->line; }
// Length of the first line of the held reply text, its line end not counted,
// at most REPLY_SUMMARY_MAX: for quoting the server in one line ("%.*s").
int reply_summary(const CfReplyReader* r);
