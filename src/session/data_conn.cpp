// The data connection: listening for and accepting the server's one
// connection (active mode) or connecting to the server (passive mode),
// reading it one chunk at a time, and closing the sockets.
#include "session/data_conn.h"

#include <cerrno>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "core/run_outcome.h"
#include "session/codes.h"
#include "trace/trace_log.h"

namespace {

constexpr uint32_t LISTEN_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT;             // 11
constexpr uint32_t DATA_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;    // 43
constexpr uint32_t CONNECT_EVENTS = DATA_EVENTS | FD_CONNECT;
constexpr int LISTEN_BACKLOG = 5;

unsigned short socket_id(const DataConn* d) {
    return static_cast<unsigned short>(d->data_socket != PF_INVALID_SOCKET ? d->data_socket : d->listen_socket);
}

// Room for every name at once.
constexpr size_t FLAG_NAMES_SIZE = 96;

// "RECV_ON|CANT_RECV", or "none"; a bit without a row shows in hex, so a
// flag added without its name is still seen.
void flag_names(uint16_t flags, char (&out)[FLAG_NAMES_SIZE]) {
    size_t used = 0;
    uint16_t unnamed = flags;
    for (const DataFlagInfo& row : DF_FLAGS) {
        if (!has_flag(flags, row.flag)) continue;
        unnamed = with_flags(unnamed, 0, row.flag);
        used += static_cast<size_t>(std::snprintf(out + used, sizeof out - used, "%s%s", used == 0 ? "" : "|", row.name));
    }
    if (unnamed != 0)
        used += static_cast<size_t>(
            std::snprintf(out + used, sizeof out - used, "%s0x%x", used == 0 ? "" : "|", static_cast<unsigned>(unnamed)));
    if (used == 0) std::snprintf(out, sizeof out, "none");
}

// The one place the flags change after df_reset: each real change is traced.
void change_flags(DataConn* d, uint16_t set, uint16_t clear) {
    const uint16_t next = with_flags(d->flags, set, clear);
    if (next == d->flags) return;
    if (trace_on(TRACE_STATE)) {
        char before[FLAG_NAMES_SIZE];
        char after[FLAG_NAMES_SIZE];
        flag_names(d->flags, before);
        flag_names(next, after);
        tracef(TRACE_STATE, "[%.4hx] Data flags %s -> %s", socket_id(d), before, after);
    }
    d->flags = next;
}

void post_session(DataConn* d, uintptr_t event, intptr_t value) { pf_post_message(d->window, d->message, event, value); }

// Closes at once, discarding anything unsent: the transfer is over or refused,
// and a lingering close would only hold the run up. A listening socket has
// nothing to discard: it is closed in order.
void close_now(PfSocket s, bool in_order = false) {
    pf_async_select(s, 0, 0, 0);
    if (!in_order) {
        linger off{};
        off.l_onoff = 1;
        off.l_linger = 0;
        pf_setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    }
    int error = pf_close_socket(s) == 0 ? 0 : pf_last_error();
    tracef(TRACE_GENERAL, "closesocket() error: %d", error);
}

// Both sockets and the TLS on the data one; in order (FIN) when what was
// sent on it must still arrive, else at once.
void close_data(DataConn* d, bool in_order) {
    change_flags(d, DF_IS_CLOSED, 0);
    pf_tls_free(d->tls);
    d->tls = nullptr;
    if (d->listen_socket != PF_INVALID_SOCKET) {
        close_now(d->listen_socket, true);
        d->listen_socket = PF_INVALID_SOCKET;
    }
    if (d->data_socket != PF_INVALID_SOCKET) {
        close_now(d->data_socket, in_order);
        change_flags(d, 0, DF_RECV_ON | DF_CONNECTING | DF_HANDSHAKE);
        d->data_socket = PF_INVALID_SOCKET;
    }
}

void listen_failed(DataConn* d, const char* what) {
    int error = pf_last_error();
    tracef(TRACE_GENERAL, "%s error: %d", what, error);
    run_failure(d->failure, "data connection failed: %s error %d", what, error);
    // Nothing will use a half-made listening socket; do not leak it.
    if (d->listen_socket != PF_INVALID_SOCKET) {
        pf_close_socket(d->listen_socket);
        d->listen_socket = PF_INVALID_SOCKET;
    }
}

// A connection we will not read from: anyone but the control peer could
// otherwise feed entries into the walk, and a second one would cut the first.
void refuse(PfSocket s, const char* why, const PfAddress* peer) {
    char text[PF_ADDRESS_TEXT_SIZE];
    pf_address_text(peer, text, sizeof text);
    tracef(TRACE_GENERAL, "[%.4hx] Refused %s from %s", static_cast<unsigned short>(s), why, text);
    // Nothing was read or sent on it, so an orderly close loses nothing.
    int error = pf_close_socket(s) == 0 ? 0 : pf_last_error();
    tracef(TRACE_GENERAL, "closesocket() error: %d", error);
}

// The data connection's TLS: the client's side even when the server
// connected (active mode), as RFC 4217 has it.
int tls_step(DataConn* d) {
    const int done = pf_tls_handshake(d->tls);
    if (done == 0) return 1;
    if (done < 0) {
        tracef(TRACE_GENERAL, "[%.4hx] Data TLS handshake failed: %s", socket_id(d), pf_tls_error_text(d->tls));
        run_failure(d->failure, "the data connection's TLS handshake failed: %s", pf_tls_error_text(d->tls));
        return 0;
    }
    tracef(TRACE_GENERAL, "[%.4hx] Data TLS %s, %s", socket_id(d), pf_tls_protocol(d->tls),
           pf_tls_resumed(d->tls) ? "session resumed" : "full handshake");
    change_flags(d, 0, DF_HANDSHAKE);
    return df_read(d);
}

int start_tls(DataConn* d) {
    d->tls = pf_tls_new(d->tls_context, d->data_socket, d->peer_name, d->resume_from);
    if (d->tls == nullptr) {
        run_failure(d->failure, "cannot set up TLS on the data connection");
        return 0;
    }
    change_flags(d, DF_HANDSHAKE, 0);
    return tls_step(d);
}

int accept_connection(DataConn* d) {
    PfAddress peer{};
    PfSocket s = pf_accept(d->listen_socket, &peer);
    tracef(TRACE_SOCKET, "Socket Accept=%.4hx", static_cast<unsigned short>(s));
    if (s == PF_INVALID_SOCKET) {
        int error = pf_last_error();
        // The connection went away before we took it: nothing is waiting.
        if (error == PF_EWOULDBLOCK) return 1;
        tracef(TRACE_GENERAL, "Invalid Socket in Accept");
        run_failure(d->failure, "data connection failed: accept error %d", error);
        return 0;
    }
    if (!pf_address_same_host(&peer, &d->peer_address)) {
        refuse(s, "data connection", &peer);
        return 1;
    }
    if (d->data_socket != PF_INVALID_SOCKET) {
        refuse(s, "second data connection", &peer);
        return 1;
    }
    d->data_socket = s;
    int on = 1;
    if (pf_setsockopt(s, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0) {
        int error = pf_last_error();
        tracef(TRACE_GENERAL, "[%.4hx] setsockopt: %d", static_cast<unsigned short>(s), error);
        run_failure(d->failure, "data connection failed: setsockopt error %d", error);
        return 0;
    }
    pf_async_select(s, d->window, d->socket_message, DATA_EVENTS);
    if (d->protect) return start_tls(d);
    return df_read(d);
}

// Passive mode: the server's port did not take our connection.
int connect_failed(DataConn* d, uint32_t error) {
    char where[PF_ADDRESS_TEXT_SIZE + 8];
    pf_address_text_with_port(&d->target, where, sizeof where);
    tracef(TRACE_GENERAL, "Data connection to %s failed: %u", where, error);
    if (error == ECONNREFUSED)
        run_failure(d->failure, "data connection to %s refused (passive mode)", where);
    else
        run_failure(d->failure, "data connection to %s failed (passive mode, error %u)", where, error);
    return 0;
}

// A receive failed (now, or while looking on behind the last chunk).
int receive_failed(DataConn* d) {
    tracef(TRACE_GENERAL, "[%.4hx] Error(recv): %d", static_cast<unsigned short>(d->data_socket), d->deferred_error);
    run_failure(d->failure, "data connection failed: receive error %d", d->deferred_error);
    return 0;
}

int peer_closed(DataConn* d) {
    if (has_flag(d->flags, DF_HANDSHAKE)) {
        run_failure(d->failure, "the server closed the data connection during its TLS handshake");
        return 0;
    }
    tracef(TRACE_SOCKET, "[%.4hx] Fdclose in data IsSend: %d CantRecv: %d", static_cast<unsigned short>(d->data_socket),
           has_flag(d->flags, DF_IS_SEND) ? 1 : 0, has_flag(d->flags, DF_CANT_RECV) ? 1 : 0);
    if (has_flag(d->flags, DF_IS_SEND)) {
        post_session(d, EV_DATA_CLOSED, 0);
        df_close(d);
        return 1;
    }
    change_flags(d, DF_PEER_CLOSED, 0);
    if (d->deferred_error != 0) return receive_failed(d);
    // The chunk with the session held the last bytes: nothing is left to
    // read, so the connection ends now rather than once the chunk is taken
    // in. A server may linger in its own close until ours (vsftpd does) and
    // send its 226 only then. Under TLS the bytes left say nothing.
    if (d->chunk_out && d->tls == nullptr && pf_unread_bytes(d->data_socket) == 0) {
        tracef(TRACE_SOCKET, "[%.4hx] Closing after the last bytes", static_cast<unsigned short>(d->data_socket));
        close_data(d, false);
        post_session(d, EV_DATA_CLOSED, 0);
        return 1;
    }
    // The last receive found nothing, but the final bytes may have come with
    // the close: read once more rather than trust that all was read.
    if (has_flag(d->flags, DF_CANT_RECV)) {
        change_flags(d, 0, DF_CANT_RECV);
        return df_read(d);
    }
    return 1;
}

}  // namespace

void df_reset(DataConn* d) {
    d->port = 0;
    d->listen_socket = PF_INVALID_SOCKET;
    d->data_socket = PF_INVALID_SOCKET;
    d->socket_message = 0;
    d->message = 0;
    d->window = 0;
    d->chunk.buffer = nullptr;
    d->chunk.received = 0;
    d->chunk_out = false;
    d->deferred_error = 0;
    d->flags = 0;
    d->peer_address = PfAddress{};
    d->local_address = PfAddress{};
    d->target = PfAddress{};
    d->tls = nullptr;
}

int df_init(DataConn* d, PfWindow window, uint32_t socket_message, uint32_t session_message) {
    df_reset(d);
    d->window = window;
    d->socket_message = socket_message;
    d->message = session_message;
    d->chunk.buffer = static_cast<char*>(std::malloc(DATA_BUFFER_SIZE));
    if (d->chunk.buffer == nullptr) {
        tracef(TRACE_GENERAL, "Memory Exhausted");
        run_failure(d->failure, "out of memory for the data connection buffer");
        return 0;
    }
    return 1;
}

int df_listen(DataConn* d) {
    // A listing that never finished may have left sockets behind.
    if (d->listen_socket != PF_INVALID_SOCKET || d->data_socket != PF_INVALID_SOCKET) df_close(d);

    d->listen_socket = pf_socket(pf_address_family(&d->local_address), SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (d->listen_socket == PF_INVALID_SOCKET) {
        listen_failed(d, "socket()");
        return 0;
    }
    PfAddress address = d->local_address;
    pf_address_set_port(&address, 0);
    if (pf_bind(d->listen_socket, &address) != 0) {
        listen_failed(d, "bind");
        return 0;
    }
    PfAddress bound{};
    if (pf_getsockname(d->listen_socket, &bound) != 0) {
        listen_failed(d, "getsockname");
        return 0;
    }
    pf_async_select(d->listen_socket, d->window, d->socket_message, LISTEN_EVENTS);
    if (pf_listen(d->listen_socket, LISTEN_BACKLOG) != 0) {
        listen_failed(d, "listen");
        return 0;
    }
    d->port = pf_address_port(&bound);
    d->chunk_out = false;
    d->deferred_error = 0;
    // Some servers connect as soon as they get PORT, before LIST is sent: the
    // new listening socket's events must count from now on, not from df_prepare.
    change_flags(d, 0, DF_IS_CLOSED | DF_CANT_RECV | DF_PEER_CLOSED | DF_RECV_ON | DF_CONNECTING | DF_HANDSHAKE);
    return 1;
}

int df_connect(DataConn* d, uint16_t port) {
    if (d->listen_socket != PF_INVALID_SOCKET || d->data_socket != PF_INVALID_SOCKET) df_close(d);
    d->target = d->peer_address;
    pf_address_set_port(&d->target, port);
    PfSocket s = pf_socket(pf_address_family(&d->target), SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s == PF_INVALID_SOCKET) {
        int error = pf_last_error();
        tracef(TRACE_GENERAL, "socket() error: %d", error);
        run_failure(d->failure, "data connection failed: socket() error %d", error);
        return 0;
    }
    tracef(TRACE_SOCKET, "Socket Connect=%.4hx", static_cast<unsigned short>(s));
    d->data_socket = s;
    d->chunk_out = false;
    d->deferred_error = 0;
    change_flags(d, DF_CONNECTING, DF_IS_CLOSED | DF_CANT_RECV | DF_PEER_CLOSED | DF_RECV_ON | DF_HANDSHAKE);
    pf_async_select(s, d->window, d->socket_message, CONNECT_EVENTS);
    if (pf_connect(s, &d->target) == 0) {
        // Handled like a connect that completes later.
        pf_post_message(d->window, d->socket_message, static_cast<uintptr_t>(s), pf_select_lparam(FD_CONNECT, 0));
        return 1;
    }
    int error = pf_last_error();
    if (error == PF_EWOULDBLOCK) return 1;
    pf_post_message(d->window, d->socket_message, static_cast<uintptr_t>(s),
                    pf_select_lparam(FD_CONNECT, static_cast<uint32_t>(error)));
    return 1;
}

void df_prepare(DataConn* d, int is_send) {
    bool early = d->data_socket != PF_INVALID_SOCKET;
    // A connection accepted before LIST keeps what it already saw of the
    // server's close; its read readiness was taken while reading was off, so
    // reading is started again with a resume event.
    const uint16_t stale = early ? (DF_IS_CLOSED | DF_CANT_RECV) : (DF_IS_CLOSED | DF_CANT_RECV | DF_PEER_CLOSED);
    if (is_send) {
        change_flags(d, DF_IS_SEND, stale | DF_RECV_ON);
    } else {
        change_flags(d, DF_RECV_ON, stale | DF_IS_SEND);
        if (early) df_resume(d);
    }
}

int df_event(DataConn* d, uintptr_t socket, intptr_t event_word) {
    uint32_t event = pf_select_event(event_word);
    uint32_t word_error = pf_select_error(event_word);
    PfSocket s = static_cast<PfSocket>(socket);
    tracef(TRACE_SOCKET, "[%.4hx] Event: %d, Error: %d, ErrorByWin: %d", static_cast<unsigned short>(s),
           static_cast<int>(event), static_cast<int>(word_error), static_cast<int>(word_error));
    if (has_flag(d->flags, DF_IS_CLOSED)) return 1;
    if (event == DF_RESUME) {
        if (d->data_socket == PF_INVALID_SOCKET || s != d->data_socket) return 1;
        change_flags(d, DF_RECV_ON, 0);
        return df_read(d);
    }
    // A socket number of an earlier listing may be reused by now; its late
    // events must not touch this one.
    if (s == PF_INVALID_SOCKET || (s != d->listen_socket && s != d->data_socket)) return 1;

    int error = 0;
    if (word_error != 0) {
        error = pf_last_error();
        if (error == 0) error = 1;
    }
    tracef(TRACE_SOCKET, "[%.4hx] Event: %d, Error: %d, ErrorByWin: %d", static_cast<unsigned short>(s),
           static_cast<int>(event), error, static_cast<int>(word_error));
    if (error != 0) {
        if (event == FD_CONNECT) return connect_failed(d, word_error);
        run_failure(d->failure, "data connection failed: socket event %u error %u", event, word_error);
        return 0;
    }
    if (event != FD_ACCEPT && d->data_socket == PF_INVALID_SOCKET) return 1;

    switch (event) {
    case FD_READ:
        if (s != d->data_socket) return 1;
        if (has_flag(d->flags, DF_HANDSHAKE)) return tls_step(d);
        change_flags(d, 0, DF_CANT_RECV);
        return df_read(d);
    case FD_WRITE:
        if (s == d->data_socket && has_flag(d->flags, DF_HANDSHAKE)) return tls_step(d);
        return 1;
    case FD_ACCEPT:
        if (s != d->listen_socket) return 1;
        return accept_connection(d);
    case FD_CLOSE:
        if (s != d->data_socket) return 1;
        return peer_closed(d);
    case FD_CONNECT:
        if (s != d->data_socket || !has_flag(d->flags, DF_CONNECTING)) return 1;
        tracef(TRACE_SOCKET, "[%.4hx] Data connection made", static_cast<unsigned short>(s));
        change_flags(d, 0, DF_CONNECTING);
        if (d->protect) return start_tls(d);
        return df_read(d);
    default:
        return 1;
    }
}

int df_read(DataConn* d) {
    if (!has_flag(d->flags, DF_RECV_ON) || has_flag(d->flags, DF_CANT_RECV | DF_CONNECTING | DF_HANDSHAKE)) return 1;
    if (d->data_socket == PF_INVALID_SOCKET) return 1;
    unsigned short s = static_cast<unsigned short>(d->data_socket);
    tracef(TRACE_GENERAL, "[%.4hx] df_read - passing control", s);
    if (d->deferred_error != 0) return receive_failed(d);
    int n = d->tls != nullptr ? pf_tls_recv(d->tls, d->chunk.buffer, DATA_BUFFER_SIZE)
                              : pf_recv(d->data_socket, d->chunk.buffer, DATA_BUFFER_SIZE);
    if (n < 0 && d->tls != nullptr && pf_last_error() != PF_EWOULDBLOCK) {
        // Without close_notify the end of the bytes may be anywhere: the
        // listing counts as cut, not as complete.
        const bool cut = pf_last_error() == PF_TLS_TRUNCATED;
        tracef(TRACE_GENERAL, "[%.4hx] Data TLS %s", s, cut ? "ended without close_notify" : pf_tls_error_text(d->tls));
        if (cut)
            run_failure(d->failure, "the listing was cut: its TLS stream ended without close_notify");
        else
            run_failure(d->failure, "TLS on the data connection failed: %s", pf_tls_error_text(d->tls));
        return 0;
    }
    if (n < 0) {
        int error = pf_last_error();
        if (error != PF_EWOULDBLOCK) {
            d->deferred_error = error;
            return receive_failed(d);
        }
        tracef(TRACE_GENERAL, "[%.4hx] wsaewouldblock", s);
        if (has_flag(d->flags, DF_PEER_CLOSED)) {
            post_session(d, EV_DATA_CLOSED, 0);
            df_close(d);
        } else {
            change_flags(d, DF_CANT_RECV, 0);
        }
        return 1;
    }
    if (n == 0) {
        tracef(TRACE_SOCKET, "[%.4hx] Closing for recv 0", s);
        // close_notify is answered with ours, and the socket closed in order
        // so that it arrives: a server may wait for it before its 226.
        const bool answered = d->tls != nullptr;
        if (answered) pf_tls_close(d->tls);
        close_data(d, answered);
        post_session(d, EV_DATA_CLOSED, 0);
        return 1;
    }
    // A receive that left room may have stopped at the server's close:
    // looking on at once tells, and the connection then ends now rather than
    // once the chunk is taken in (a server may linger in its own close until
    // ours, and send its 226 only then). A failure seen on the way belongs
    // behind these bytes, so it waits for the next read.
    bool ended = false;
    while (d->tls == nullptr && n < DATA_BUFFER_SIZE) {
        const int more = pf_recv(d->data_socket, d->chunk.buffer + n, DATA_BUFFER_SIZE - n);
        if (more > 0) {
            n += more;
            continue;
        }
        if (more == 0) ended = true;
        else if (pf_last_error() != PF_EWOULDBLOCK) d->deferred_error = pf_last_error();
        break;
    }
    change_flags(d, 0, DF_RECV_ON);
    d->chunk.received = n;
    d->chunk_out = true;
    post_session(d, EV_DATA, reinterpret_cast<intptr_t>(&d->chunk));
    if (ended) {
        tracef(TRACE_SOCKET, "[%.4hx] Closing for recv 0", s);
        close_data(d, false);
        post_session(d, EV_DATA_CLOSED, 0);
    }
    return 1;
}

void df_close(DataConn* d) { close_data(d, false); }

void df_resume(DataConn* d) {
    d->chunk_out = false;
    pf_post_message(d->window, d->socket_message, static_cast<uintptr_t>(d->data_socket), DF_RESUME);
}

void df_free(DataConn* d) {
    if (d->listen_socket != PF_INVALID_SOCKET || d->data_socket != PF_INVALID_SOCKET) df_close(d);
    std::free(d->chunk.buffer);
    d->chunk.buffer = nullptr;
}
