// The session record's life (allocation, initialisation, release), the test
// for its messages, the routing of every session message, the connect, and the
// idle timeout that ends a run when the server falls silent.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include "core/run_outcome.h"
#include "core/text.h"
#include "platform/clock.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

constexpr uint32_t CONTROL_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
// Keeps Timeout * 1000 inside the timer's 32-bit milliseconds.
constexpr int32_t TIMEOUT_MAX_SECONDS = 4000000;

unsigned short control_id(const CfSession* s) { return static_cast<unsigned short>(s->ControlSocket); }

int32_t timeout_seconds() { return Timeout > TIMEOUT_MAX_SECONDS ? TIMEOUT_MAX_SECONDS : Timeout; }

// Idle in Ready, or draining a finished listing: the walk, not the
// server, has the next move. STATs sent ahead meanwhile are not waited for:
// their replies are not read until the walk asks for those directories.
bool waits_for_server(const CfSession* s) {
    return s->State != SessionState::Ready && !has_flag(s, SF_LIST_DONE);
}

// A server that cannot reach our listening socket usually stays silent until
// its own connect gives up, so the timeout is where that case shows.
// The data connection has come and gone (its close is counted as one of the
// listing's two ends): only the listing's last reply is to come.
bool data_delivered(const CfSession* s) {
    return has_flag(s->DataLink.flags, DF_PEER_CLOSED) ||
           (s->DataLink.data_socket == PF_INVALID_SOCKET && s->ListEvents >= 1);
}

bool awaits_data_connection(const CfSession* s) {
    return s->State == SessionState::List && s->DataLink.data_socket == PF_INVALID_SOCKET && !data_delivered(s);
}

// A data listing whose data connection is in (or over) while the server has
// not answered on the control connection: that one has gone silent.
bool awaits_list_reply(const CfSession* s) {
    if (s->State != SessionState::List) return false;
    if (data_delivered(s)) return true;
    // Connected (not still connecting), and the server has not said a word of the listing.
    return !has_flag(s, SF_TRANSFER_STARTED) && s->DataLink.data_socket != PF_INVALID_SOCKET &&
           !has_flag(s->DataLink.flags, DF_CONNECTING);
}

const char* awaited(const CfSession* s, char* own, size_t size) {
    if (awaits_data_connection(s)) {
        if (has_flag(s, SF_ACTIVE_ONLY)) {
            snprintf(own, size,
                     "the data connection (passive mode was refused (%s), and a firewall or NAT may block active mode; "
                     "try FullRFC959=1 to list over the control connection)",
                     s->PassiveRefusals);
            return own;
        }
        return "the data connection (a firewall or NAT may block active mode (PORT); try Passive=1, or FullRFC959=1 "
               "to list over the control connection)";
    }
    if (s->State == SessionState::List && has_flag(s->DataLink.flags, DF_CONNECTING)) {
        char where[PF_ADDRESS_TEXT_SIZE + 8];
        pf_address_text_with_port(&s->DataLink.target, where, sizeof where);
        snprintf(own, size,
                 "the data connection to %s (passive mode; a firewall may block it: try Passive=0, or FullRFC959=1 "
                 "to list over the control connection)",
                 where);
        return own;
    }
    if (has_flag(s->DataLink.flags, DF_HANDSHAKE)) return "the data connection's TLS handshake";
    switch (s->State) {
        case SessionState::Initial: return "the connection";
        case SessionState::TlsHandshake: return "the TLS handshake";
        case SessionState::List: return "the listing";
        default: return "a reply";
    }
}

// A listing over the control connection is capped by its lines; its bytes
// only need a bound for junk that never makes a line, so the bound allows
// as many lines as the cap, each of the longest kind with its CR LF.
uint32_t listing_reply_limit() {
    if (MaxEntries <= 0) return 0;
    uint64_t bytes = static_cast<uint64_t>(MaxEntries) * LISTING_LINES_PER_ENTRY * (REPLY_LINE_MAX + 2);
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

int session_event(CfSession* s, uintptr_t code, intptr_t lparam) {
    switch (code) {
        case EV_RESOLVED:
            if (!resolver_next_address(&s->Resolver)) {
                run_failure(s->Failure, "cannot resolve host %s", s->Resolver.host_name);
                return 0;
            }
            return CF_connect(s, &s->Resolver.address);
        case EV_REPLY: return CF_reply(s, static_cast<uint32_t>(lparam) & 0xFFFFu);
        case EV_SENT:
            // Counted, not matched. A STAT goes ahead only once the reply
            // before it is complete, so the EV_SENTs still to come are all
            // for such STATs, whose replies are read when the walk lists
            // their directories. LIST leaves in the same turn as its PORT,
            // so passing over either EV_SENT starts the reading once both
            // are out.
            if (s->AheadUnsent > 0) {
                --s->AheadUnsent;
                return 1;
            }
            return CF_await_reply(s);
        case EV_END_RUN: return 0;
        case EV_CONTROL_CLOSED:
            s->ControlSocket = -1;
            run_failure(s->Failure, "the server closed the control connection");
            s->Lost = 1;
            return 0;
        case EV_DATA_CLOSED: return CF_reply(s, 200);
        case EV_DATA:
            if (has_flag(s, SF_DATA_ACTIVE)) return CF_data_lines(s, reinterpret_cast<const DataChunk*>(lparam));
            pf_post_message(s->Window, s->ApplicationMessage, APP_DATA, lparam);
            return 1;
        case EV_REPLY_LINE:
            if (s->State == SessionState::Feat) {
                CF_feature_line(s, reinterpret_cast<const char*>(lparam));
                return 1;
            }
            if (s->State != SessionState::Stat) return 1;
            // The reply's first line ("213-Status of /:") is its own text,
            // not a line of the listing.
            if (!s->StatHeadingSeen) {
                s->StatHeadingSeen = 1;
                return 1;
            }
            if (!CF_queue_line(s, reinterpret_cast<const char*>(lparam))) {
                if (run_failure_text(s->Failure)[0] == '\0')
                    run_failure(s->Failure, "out of memory while keeping listing lines");
                return 0;
            }
            return 1;
        default: return 1;
    }
}

// A name may have several addresses (IPv6 and IPv4, or several servers):
// one that refuses or does not answer is left for the next, as every peer
// does. Only when none is left does the run end, naming the last failure.
int connect_failed(CfSession* s, uint32_t error) {
    char address[PF_ADDRESS_TEXT_SIZE + 8];
    pf_address_text_with_port(&s->Resolver.address, address, sizeof address);
    char what[64];
    if (error == ECONNREFUSED)
        snprintf(what, sizeof what, "refused");
    else if (error == ETIMEDOUT)
        snprintf(what, sizeof what, "timed out");
    else
        snprintf(what, sizeof what, "failed (error %u)", error);
    if (s->Resolver.tried < s->Resolver.address_count) {
        if (s->ControlSocket != PF_INVALID_SOCKET) pf_close_socket(s->ControlSocket);
        s->ControlSocket = PF_INVALID_SOCKET;
        resolver_next_address(&s->Resolver);
        char next[PF_ADDRESS_TEXT_SIZE + 8];
        pf_address_text_with_port(&s->Resolver.address, next, sizeof next);
        tracef(TRACE_GENERAL, "Connection to %s %s; trying %s", address, what, next);
        return CF_connect(s, &s->Resolver.address);
    }
    if (s->Resolver.address_count > 1)
        run_failure(s->Failure, "connection to %s %s (the last of the %d addresses of %s)", address, what,
                    s->Resolver.address_count, s->Resolver.host_name);
    else
        run_failure(s->Failure, "connection to %s %s", address, what);
    return 0;
}

int control_closed(CfSession* s) {
    s->ControlSocket = -1;
    tracef(TRACE_GENERAL, "Unexpected Command Port Close");
    // A server often says why in its last reply and then closes (421 at the
    // greeting, 530 after PASS). Take in what it sent, and let the close end
    // the run only after the replies already on their way have been handled.
    if (!reply_read(&s->Reader)) return 0;
    pf_post_message(s->Window, s->SessionMessage, EV_CONTROL_CLOSED, 0);
    return 1;
}

int control_event(CfSession* s, intptr_t lparam) {
    uint32_t event = pf_select_event(lparam);
    uint32_t error = pf_select_error(lparam);
    tracef(TRACE_SOCKET, "[%.4hx] Event: %d, Error: %d", control_id(s), static_cast<int>(event),
           static_cast<int>(error));
    if (error != 0) {
        if (event == FD_CONNECT) return connect_failed(s, error);
        run_failure(s->Failure, "the control connection failed (error %u)", error);
        s->Lost = 1;
        return 0;
    }
    // The handshake reads and writes as it needs; the dialogue waits for it.
    if (s->State == SessionState::TlsHandshake && (event == FD_READ || event == FD_WRITE)) return CF_tls_step(s);
    switch (event) {
        case FD_READ: return reply_read(&s->Reader);
        case FD_WRITE: return cmd_flush(&s->Writer);
        case FD_CONNECT: {
            int on = 1;
            if (pf_setsockopt(s->ControlSocket, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0) {
                int code = pf_last_error();
                tracef(TRACE_GENERAL, "[%.4hx] error in setsockopt: %d", control_id(s), code);
                run_failure(s->Failure, "cannot set up the control connection (error %d)", code);
                return 0;
            }
            // Implicit TLS: even the greeting comes protected.
            if (Tls == TLS_IMPLICIT) return CF_start_tls(s);
            CF_set_state(s, SessionState::Welcome);
            return reply_start(&s->Reader);
        }
        case FD_CLOSE: return control_closed(s);
        default: return 1;
    }
}

}  // namespace

CfSession* CF_new() {
    CfSession* s = static_cast<CfSession*>(calloc(1, sizeof(CfSession)));
    if (s == nullptr) return nullptr;
    s->CurrentEntry.parent = nullptr;
    s->CurrentEntry.next = nullptr;
    s->CurrentEntry.prev = nullptr;
    s->ControlSocket = -1;
    s->Failure = &s->OwnFailure;
    return s;
}

void CF_free(CfSession* s) {
    if (s == nullptr) return;
    if (s->Reader.buffer != nullptr && s->Reader.socket >= 0) pf_close_socket(s->Reader.socket);
    reply_free(&s->Reader);
    cmd_free(&s->Writer);
    if (s->ListPath != nullptr) df_free(&s->DataLink);
    // After the data connection's TLS, which came from the same context.
    CF_free_tls(s);
    resolver_cancel(&s->Resolver);
    if (s->Queue != nullptr) {
        queue_clear(s->Queue);
        free(s->Queue);
    }
    free(s->ListPath);
    free(s->AheadPaths);
    free(s);
}

int CF_init(CfSession* s, PfWindow window, char* host, uint32_t application_message, const char* user,
            const char* password, uint8_t server_type) {
    // Whatever fails under the session says why where the session does.
    if (s->Failure == nullptr) s->Failure = &s->OwnFailure;
    s->Reader.failure = s->Failure;
    s->Writer.failure = s->Failure;
    s->DataLink.failure = s->Failure;
    s->Resolver.failure = s->Failure;
    s->Window = 0;
    s->ControlSocket = -1;
    df_reset(&s->DataLink);
    s->SessionFlags = 0;
    s->OperatingSystem = 0;
    s->ListEvents = 0;
    s->Operation = OP_NONE;
    CF_set_state(s, SessionState::Initial);
    s->DirstyleCount = 0;
    s->ListLines = 0;
    s->IdleTimerOn = 0;
    s->AheadFirst = 0;
    s->AheadCount = 0;
    s->AheadUnsent = 0;
    s->PassiveRefusals[0] = '\0';
    s->RepliesToSkip = 0;
    s->Features = 0;

    if (s->ListPath == nullptr) s->ListPath = static_cast<char*>(calloc(SESSION_PATH_SIZE, 1));
    if (s->AheadPaths == nullptr)
        s->AheadPaths = static_cast<char*>(malloc(static_cast<size_t>(LIST_AHEAD_MAX) * SESSION_PATH_SIZE));
    if (s->ListPath == nullptr || s->AheadPaths == nullptr) {
        tracef(TRACE_GENERAL, "Memory Leak");
        run_failure(s->Failure, "out of memory");
        return 0;
    }
    // Every queue operation expects the first page, so a run without it
    // cannot go on.
    if (s->Queue == nullptr) s->Queue = static_cast<LineQueue*>(malloc(sizeof(LineQueue)));
    if (s->Queue == nullptr) {
        tracef(TRACE_GENERAL, "Memory Leak");
        run_failure(s->Failure, "out of memory");
        return 0;
    }
    queue_init(s->Queue);

    s->Window = window;
    s->OperatingSystem = server_type;
    s->ApplicationMessage = application_message;

    uint32_t* ids[] = {&s->ControlSocketMessage, &s->ResolverMessage, &s->DataSocketMessage, &s->SessionMessage};
    const char* names[] = {CONTROL_SOCKET_MESSAGE_NAME, RESOLVER_MESSAGE_NAME, DATA_SOCKET_MESSAGE_NAME,
                           SESSION_MESSAGE_NAME};
    for (int i = 0; i < 4; ++i) {
        // The first session's names as they are; each further one's numbered.
        char name[64];
        if (s->Instance == 0)
            std::snprintf(name, sizeof name, "%s", names[i]);
        else
            std::snprintf(name, sizeof name, "%s %u", names[i], static_cast<unsigned>(s->Instance));
        *ids[i] = pf_register_message(name);
        if (*ids[i] == 0) {
            tracef(TRACE_GENERAL, "Error Register Message");
            run_failure(s->Failure, "cannot register the session's messages");
            return 0;
        }
    }

    copy_bounded(s->LoginUser, sizeof s->LoginUser, user != nullptr ? user : "anonymous");
    copy_bounded(s->LoginPassword, sizeof s->LoginPassword, password != nullptr ? password : DEFAULT_PASSWORD);

    if (!df_init(&s->DataLink, window, s->DataSocketMessage, s->SessionMessage)) return 0;
    if (!resolver_start(&s->Resolver, window, s->ResolverMessage, s->SessionMessage, host)) return 0;
    CF_touch(s);
    return 1;
}

void CF_set_state(CfSession* s, SessionState next) {
    tracef(TRACE_STATE, "[%.4hx] State %s -> %s", control_id(s), session_state_name(s->State),
           session_state_name(next));
    s->State = next;
}

int CF_owns_message(const CfSession* s, uint32_t message) {
    if (message == 0) return 0;
    return message == s->ControlSocketMessage || message == s->ResolverMessage ||
           message == s->DataSocketMessage || message == s->SessionMessage;
}

namespace {

bool has_queued_lines(const CfSession* s) { return s->Queue != nullptr && s->Queue->used_count != 0; }

// Entries already queued were found, and a failure later in the same listing
// must not lose them: input stops at once, but the run ends only after the
// walk driver has taken them into the reports.
int end_after_queued_lines(CfSession* s) {
    set_flag(s, SF_ENDING);
    s->Reader.flags = static_cast<uint16_t>(s->Reader.flags & ~REPLY_OPEN);
    df_close(&s->DataLink);
    if (!has_flag(s, SF_LINES_POSTED)) {
        set_flag(s, SF_LINES_POSTED);
        if (!pf_post_message(s->Window, s->ApplicationMessage, APP_LINES, 0)) return 0;
    }
    return pf_post_message(s->Window, s->SessionMessage, EV_END_RUN, 0) ? 1 : 0;
}

// A server that drops a session (a reset, a 421 and the close) drops its
// data connection with it, and that failure may come in first: the session
// is lost, not the listing's data connection alone, when the control
// connection turns out closed, reset or saying 421 within a moment.
bool control_gone(const CfSession* s) {
    if (s->LoggedIn == 0) return false;
    // Closed already, its news still on the way (EV_CONTROL_CLOSED).
    if (s->ControlSocket == PF_INVALID_SOCKET) return true;
    char head[4];
    const int seen = pf_peek(s->ControlSocket, head, sizeof head, 200);
    if (seen == 0 || seen == -1) return true;
    // Under TLS the bytes say nothing until they are decrypted.
    return seen >= 3 && s->ControlTls == nullptr && std::memcmp(head, "421", 3) == 0;
}

int route_event(CfSession* s, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == s->ResolverMessage) {
        CF_touch(s);
        return resolver_event(&s->Resolver, wparam, lparam);
    }
    if (message == s->DataSocketMessage) {
        CF_touch(s);
        const int result = df_event(&s->DataLink, wparam, lparam);
        if (result == 0 && control_gone(s)) s->Lost = 1;
        return result;
    }
    if (message == s->SessionMessage) return session_event(s, wparam, lparam);
    if (message == s->ControlSocketMessage) {
        CF_touch(s);
        return control_event(s, lparam);
    }
    return 1;
}

}  // namespace

int CF_event(CfSession* s, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message == 0) return 1;
    if (has_flag(s, SF_ENDING)) return message == s->SessionMessage && wparam == EV_END_RUN ? 0 : 1;
    int result = route_event(s, message, wparam, lparam);
    // A listing line too long for the reader fails like one from the data connection.
    if (result == 0 && (s->Reader.flags & REPLY_LINE_OVERLONG) != 0 && s->State == SessionState::Stat &&
        s->Operation == OP_LIST)
        CF_line_too_long(s);
    if (result == 0 && has_queued_lines(s)) return end_after_queued_lines(s);
    return result;
}

int CF_connect(CfSession* s, const PfAddress* address) {
    // A data connection's ends are learnt from the connection made now.
    s->DataLink.local_address = PfAddress{};
    s->DataLink.peer_address = PfAddress{};
    s->ControlSocket = pf_socket(pf_address_family(address), SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (s->ControlSocket == PF_INVALID_SOCKET) {
        // A family this machine does not have (IPv6 turned off): the next
        // address may still be reachable.
        const int error = pf_last_error();
        tracef(TRACE_GENERAL, "Cannot create a socket - Err: %d", error);
        return connect_failed(s, static_cast<uint32_t>(error));
    }
    if (!reply_init(&s->Reader, s->Window, s->ControlSocket, s->SessionMessage) ||
        !cmd_init(&s->Writer, s->Window, s->ControlSocket, s->SessionMessage)) {
        run_failure(s->Failure, "out of memory");
        return 0;
    }
    s->Reader.status = s->Status;
    s->Writer.status = s->Status;
    s->Reader.socket_message = s->ControlSocketMessage;
    s->Reader.limit = REPLY_BYTES_MAX;
    pf_async_select(s->ControlSocket, s->Window, s->ControlSocketMessage, CONTROL_EVENTS);
    if (pf_connect(s->ControlSocket, address) == 0) {
        // Handled exactly like a connection that completes later.
        pf_post_message(s->Window, s->ControlSocketMessage, static_cast<uintptr_t>(s->ControlSocket),
                        pf_select_lparam(FD_CONNECT, 0));
        return 1;
    }
    int error = pf_last_error();
    if (error == PF_EWOULDBLOCK) return 1;
    tracef(TRACE_GENERAL, "Error connecting - Err: %d", error);
    return connect_failed(s, static_cast<uint32_t>(error));
}

void CF_touch(CfSession* s) {
    if (Timeout <= 0 || s->Window == 0) return;
    // The coarse clock: a crawl touches it for every socket event.
    s->IdleSince = pf_coarse_now_ms();
    // The running timer is left alone: when it fires it re-arms itself for
    // whatever is left since the last activity.
    if (s->IdleTimerOn) return;
    if (pf_start_timer(s->Window, cf_idle_timer(s->Instance), static_cast<uint32_t>(timeout_seconds()) * 1000u))
        s->IdleTimerOn = 1;
}

int CF_await_reply(CfSession* s) {
    CF_touch(s);
    s->Reader.limit = s->State == SessionState::Stat ? listing_reply_limit() : REPLY_BYTES_MAX;
    return reply_start(&s->Reader);
}

int CF_await_held_reply(CfSession* s) {
    CF_touch(s);
    s->Reader.limit = s->State == SessionState::Stat ? listing_reply_limit() : REPLY_BYTES_MAX;
    return reply_next(&s->Reader);
}

int CF_timeout(CfSession* s) {
    s->IdleTimerOn = 0;
    if (Timeout <= 0 || !waits_for_server(s) || has_flag(s, SF_ENDING)) return 1;
    int64_t limit = static_cast<int64_t>(timeout_seconds()) * 1000;
    int64_t idle = pf_coarse_now_ms() - s->IdleSince;
    if (idle < limit) {
        if (pf_start_timer(s->Window, cf_idle_timer(s->Instance), static_cast<uint32_t>(limit - idle))) s->IdleTimerOn = 1;
        return 1;
    }
    tracef(TRACE_GENERAL, "Timeout after %d s in state %d", static_cast<int>(timeout_seconds()),
           session_state_number(s->State));
    // A connect that is not answered within Timeout moves on to the next
    // address, as a refused one does.
    if (s->State == SessionState::Initial && s->ControlSocket != PF_INVALID_SOCKET &&
        s->Resolver.tried < s->Resolver.address_count) {
        CF_touch(s);
        return connect_failed(s, ETIMEDOUT);
    }
    char own[sizeof s->PassiveRefusals + 200];
    run_failure(s->Failure, "no answer from the server for %d s while waiting for %s",
                static_cast<int>(timeout_seconds()), awaited(s, own, sizeof own));
    // A control connection gone silent; a data connection that never comes
    // or stalls is no loss of it, and a new session would only meet the
    // same firewall.
    if (!awaits_data_connection(s) && (s->State != SessionState::List || awaits_list_reply(s)) &&
        !has_flag(s->DataLink.flags, DF_HANDSHAKE))
        s->Lost = 1;
    return has_queued_lines(s) ? end_after_queued_lines(s) : 0;
}
