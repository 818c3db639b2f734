// Stream sockets whose readiness arrives as window messages, and thin
// wrappers over the POSIX calls the session uses, with one would-block code.
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include "platform/message_loop.h"
#include "platform/net_address.h"

using PfSocket = int;
constexpr PfSocket PF_INVALID_SOCKET = -1;

// The one error code for "would block" (EAGAIN, EWOULDBLOCK and EINPROGRESS).
constexpr int PF_EWOULDBLOCK = 10035;

// Event bits, in the low 16 bits of a socket message's lparam; the error code
// (0 for none) is in the high 16 bits.
constexpr uint32_t FD_READ = 1;
constexpr uint32_t FD_WRITE = 2;
constexpr uint32_t FD_OOB = 4;
constexpr uint32_t FD_ACCEPT = 8;
constexpr uint32_t FD_CONNECT = 16;
constexpr uint32_t FD_CLOSE = 32;

constexpr intptr_t pf_select_lparam(uint32_t event, uint32_t error) {
    return static_cast<intptr_t>(((error & 0xFFFFu) << 16) | (event & 0xFFFFu));
}
constexpr uint32_t pf_select_event(intptr_t lparam) { return static_cast<uint32_t>(lparam) & 0xFFFFu; }
constexpr uint32_t pf_select_error(intptr_t lparam) { return (static_cast<uint32_t>(lparam) >> 16) & 0xFFFFu; }

// Posts `message` to `window` for each event in `mask` (wparam = socket), and
// makes the socket non-blocking. mask 0 with message 0 stops the events.
// Delivery: FD_READ when data can be received, again only after the next receive
// call; FD_WRITE after connect and when a send refused as would-block can be
// retried; FD_CONNECT once when a connection attempt ends (error set on failure);
// FD_ACCEPT when a connection waits, again after the next accept; FD_CLOSE once
// when the peer has closed, possibly with data still unread (error set when the
// connection broke, e.g. ECONNRESET). Stopping the events also withdraws those
// already queued but not yet handled; pf_close_socket does the same, so a reused
// descriptor number never receives its predecessor's events. Returns 0 on
// success, -1 on failure.
int pf_async_select(PfSocket s, PfWindow window, uint32_t message, uint32_t mask);

// Thin wrappers. Failures return -1 (PF_INVALID_SOCKET for socket/accept) and
// set the code returned by pf_last_error(): PF_EWOULDBLOCK or an errno value.
// pf_send never raises SIGPIPE. pf_setsockopt takes SO_LINGER either as the
// system's struct linger or as two uint16_t (on, seconds). pf_socket takes
// SOCK_NONBLOCK in type for a socket that is selected at once, which saves
// pf_async_select its own change of the flags.
PfSocket pf_socket(int family, int type, int protocol);
int pf_bind(PfSocket s, const sockaddr_in* address);
int pf_listen(PfSocket s, int backlog);
PfSocket pf_accept(PfSocket s, sockaddr_in* peer);
int pf_connect(PfSocket s, const sockaddr_in* address);
int pf_send(PfSocket s, const void* data, int length);
int pf_recv(PfSocket s, void* data, int length);
// Looks at what the socket holds without taking it, waiting at most wait_ms
// for something to come: the bytes seen (> 0), 0 when the peer has closed,
// -1 on an error (pf_last_error), -2 when nothing came. Readiness events are
// left as they were.
int pf_peek(PfSocket s, void* data, int length, int wait_ms);
int pf_getsockname(PfSocket s, sockaddr_in* address);
int pf_getpeername(PfSocket s, sockaddr_in* address);
// The same for either family.
int pf_bind(PfSocket s, const PfAddress* address);
PfSocket pf_accept(PfSocket s, PfAddress* peer);
int pf_connect(PfSocket s, const PfAddress* address);
int pf_getsockname(PfSocket s, PfAddress* address);
int pf_getpeername(PfSocket s, PfAddress* address);
int pf_setsockopt(PfSocket s, int level, int option, const void* value, int length);
int pf_close_socket(PfSocket s);
// The bytes received and not yet read; -1 when that cannot be told.
int pf_unread_bytes(PfSocket s);
int pf_last_error();
void pf_set_last_error(int code);
