// Socket readiness as window messages, and the thin POSIX wrappers whose calls
// re-arm it. Each event is reported once and armed again only by the call that
// consumes it (recv, accept, a send refused as would-block), so the loop never
// spins on a level-triggered condition the program has already been told about.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/async_socket.h"
#include "platform/loop_internal.h"

namespace {

enum SockKind : uint8_t {
    SK_UNKNOWN = 0,  // not made by pf_socket/pf_accept: taken to be connected
    SK_FRESH,        // made, neither connecting nor listening yet
    SK_CONNECTING,
    SK_CONNECTED,
    SK_LISTENING,
    SK_FAILED,       // the connection attempt failed; nothing more to report
};

struct SockState {
    SockKind kind;
    bool registered;
    bool read_armed;
    bool write_armed;
    bool accept_armed;
    bool peer_closed;   // end of stream or breakage seen
    bool close_posted;  // FD_CLOSE already reported
    bool nonblocking;   // O_NONBLOCK set by us: asked once, not per select
    PfWindow window;
    uint32_t message;
    uint32_t mask;
};

std::vector<SockState> socks;  // indexed by descriptor
int last_error = 0;

SockState* state(int fd) {
    if (fd < 0) return nullptr;
    if (static_cast<size_t>(fd) >= socks.size()) socks.resize(fd + 64, SockState{});
    return &socks[fd];
}

int map_errno(int e) {
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) return PF_EWOULDBLOCK;
    return e;
}

int fail() {
    last_error = map_errno(errno);
    return -1;
}

void update_poll(int fd, const SockState& st) {
    short events = 0;
    if (st.registered) {
        switch (st.kind) {
        case SK_LISTENING:
            if (st.accept_armed && (st.mask & FD_ACCEPT)) events = POLLIN;
            break;
        case SK_CONNECTING:
            // Watched whatever the mask: the socket's state has to move on.
            events = POLLOUT;
            break;
        case SK_UNKNOWN:
        case SK_CONNECTED:
            if (st.read_armed && (st.mask & FD_READ)) events |= POLLIN;
            if (st.write_armed && (st.mask & FD_WRITE)) events |= POLLOUT;
            if (!st.peer_closed) events |= POLLRDHUP;
            break;
        case SK_FRESH:
        case SK_FAILED:
            break;
        }
    }
    pf_poll_set(fd, events, PF_POLL_SOCKET);
}

void post(int fd, const SockState& st, uint32_t event, int error) {
    if (!(st.mask & event)) return;
    pf_queue_push(st.window, st.message, static_cast<uintptr_t>(fd),
                  pf_select_lparam(event, static_cast<uint32_t>(error)), PF_FROM_SOCKET, nullptr);
}

int socket_error(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

int unread_bytes(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

// Read, write and close readiness of a connected socket, read before close.
void connected_ready(int fd, SockState& st, short revents) {
    int broken = 0;
    if (revents & POLLERR) broken = socket_error(fd);
    if (broken) {
        // A reset: the data is gone and nothing more can be sent.
        st.peer_closed = true;
        st.read_armed = false;
        st.write_armed = false;
        if (!st.close_posted && (st.mask & FD_CLOSE)) {
            post(fd, st, FD_CLOSE, broken);
            st.close_posted = true;
        }
        return;
    }
    bool closing = (revents & (POLLRDHUP | POLLHUP)) != 0;
    if (closing) st.peer_closed = true;
    if ((revents & (POLLIN | POLLHUP | POLLRDHUP)) && st.read_armed && (st.mask & FD_READ)) {
        // At the end of the stream poll reports input even with nothing left to read.
        st.read_armed = false;
        if (!st.peer_closed || unread_bytes(fd) > 0) post(fd, st, FD_READ, 0);
    }
    if ((revents & POLLOUT) && st.write_armed && (st.mask & FD_WRITE) && !(revents & POLLHUP)) {
        st.write_armed = false;
        post(fd, st, FD_WRITE, 0);
    }
    if (revents & POLLHUP) st.write_armed = false;
    if (st.peer_closed && !st.close_posted && (st.mask & FD_CLOSE)) {
        post(fd, st, FD_CLOSE, 0);
        st.close_posted = true;
    }
}

}  // namespace

void pf_socket_ready(int fd, short revents) {
    SockState* st = state(fd);
    if (!st || !st->registered) {
        pf_poll_drop(fd);
        return;
    }
    switch (st->kind) {
    case SK_LISTENING:
        if ((revents & POLLIN) && st->accept_armed) {
            st->accept_armed = false;
            post(fd, *st, FD_ACCEPT, 0);
        }
        break;
    case SK_CONNECTING: {
        // A failed attempt always raises POLLERR: without it there is no
        // error to ask for.
        int err = (revents & (POLLERR | POLLHUP)) != 0 ? socket_error(fd) : 0;
        if (err == 0 && !(revents & POLLOUT)) break;
        if (err != 0) {
            st->kind = SK_FAILED;
            post(fd, *st, FD_CONNECT, err);
            break;
        }
        st->kind = SK_CONNECTED;
        st->write_armed = true;
        post(fd, *st, FD_CONNECT, 0);
        connected_ready(fd, *st, static_cast<short>(revents & POLLOUT));
        break;
    }
    case SK_UNKNOWN:
    case SK_CONNECTED:
        connected_ready(fd, *st, revents);
        break;
    case SK_FRESH:
    case SK_FAILED:
        break;
    }
    update_poll(fd, *st);
}

void pf_sockets_reset() { socks.clear(); }

int pf_async_select(PfSocket s, PfWindow window, uint32_t message, uint32_t mask) {
    SockState* st = state(s);
    if (!st) {
        last_error = EBADF;
        return -1;
    }
    if (!st->nonblocking) {
        int flags = fcntl(s, F_GETFL);
        if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return fail();
        st->nonblocking = true;
    }
    if (mask == 0 || message == 0) {
        // Events already reported but not yet handled are withdrawn too: the
        // caller has stopped listening for them.
        pf_queue_withdraw(PF_FROM_SOCKET, 0, static_cast<uintptr_t>(s));
        st->registered = false;
        pf_poll_drop(s);
        return 0;
    }
    st->registered = true;
    st->window = window;
    st->message = message;
    st->mask = mask;
    st->read_armed = true;
    st->write_armed = true;
    st->accept_armed = true;
    if (st->peer_closed && !st->close_posted && (mask & FD_CLOSE)) {
        post(s, *st, FD_CLOSE, 0);
        st->close_posted = true;
    }
    update_poll(s, *st);
    return 0;
}

PfSocket pf_socket(int family, int type, int protocol) {
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail();
        return PF_INVALID_SOCKET;
    }
    SockState* st = state(fd);
    *st = SockState{};
    st->kind = SK_FRESH;
    // Made non-blocking from the start: pf_async_select then has nothing to change.
    st->nonblocking = (type & SOCK_NONBLOCK) != 0;
    return fd;
}

namespace {

int bind_raw(PfSocket s, const sockaddr* address, socklen_t length) {
    if (bind(s, address, length) != 0) return fail();
    return 0;
}

}  // namespace

int pf_bind(PfSocket s, const sockaddr_in* address) {
    return bind_raw(s, reinterpret_cast<const sockaddr*>(address), sizeof(sockaddr_in));
}

int pf_bind(PfSocket s, const PfAddress* address) {
    return bind_raw(s, reinterpret_cast<const sockaddr*>(&address->storage), address->length);
}

int pf_listen(PfSocket s, int backlog) {
    if (listen(s, backlog) != 0) return fail();
    SockState* st = state(s);
    st->kind = SK_LISTENING;
    st->accept_armed = true;
    update_poll(s, *st);
    return 0;
}

namespace {

PfSocket accept_raw(PfSocket s, sockaddr* peer, socklen_t* peer_length) {
    SockState* listener = state(s);
    // An accepted socket is non-blocking like the listener it came from, as
    // the selected listener's sockets are; one call instead of three.
    const bool nonblocking = listener != nullptr && listener->nonblocking;
    int fd = accept4(s, peer, peer ? peer_length : nullptr,
                     SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
    listener = state(s);
    if (listener && !listener->accept_armed) {
        listener->accept_armed = true;
        update_poll(s, *listener);
    }
    if (fd < 0) {
        fail();
        return PF_INVALID_SOCKET;
    }
    SockState* st = state(fd);
    *st = SockState{};
    st->kind = SK_CONNECTED;
    st->nonblocking = nonblocking;
    return fd;
}

int connect_raw(PfSocket s, const sockaddr* address, socklen_t length) {
    SockState* st = state(s);
    if (connect(s, address, length) == 0) {
        if (st) {
            st->kind = SK_CONNECTED;
            st->write_armed = true;
            update_poll(s, *st);
        }
        return 0;
    }
    int e = errno;
    if (st && (e == EINPROGRESS || e == EAGAIN)) {
        st->kind = SK_CONNECTING;
        update_poll(s, *st);
    }
    last_error = map_errno(e);
    return -1;
}

int name_raw(int (*get)(int, sockaddr*, socklen_t*), PfSocket s, sockaddr* address, socklen_t length) {
    if (get(s, address, &length) != 0) return fail();
    return 0;
}

}  // namespace

PfSocket pf_accept(PfSocket s, sockaddr_in* peer) {
    socklen_t length = sizeof(sockaddr_in);
    return accept_raw(s, reinterpret_cast<sockaddr*>(peer), &length);
}

PfSocket pf_accept(PfSocket s, PfAddress* peer) {
    if (peer == nullptr) return accept_raw(s, nullptr, nullptr);
    *peer = PfAddress{};
    socklen_t length = sizeof peer->storage;
    PfSocket fd = accept_raw(s, reinterpret_cast<sockaddr*>(&peer->storage), &length);
    if (fd != PF_INVALID_SOCKET) peer->length = length;
    return fd;
}

int pf_connect(PfSocket s, const sockaddr_in* address) {
    return connect_raw(s, reinterpret_cast<const sockaddr*>(address), sizeof(sockaddr_in));
}

int pf_connect(PfSocket s, const PfAddress* address) {
    return connect_raw(s, reinterpret_cast<const sockaddr*>(&address->storage), address->length);
}

int pf_getsockname(PfSocket s, PfAddress* address) {
    *address = PfAddress{};
    if (name_raw(getsockname, s, reinterpret_cast<sockaddr*>(&address->storage), sizeof address->storage) != 0) return -1;
    address->length = address->storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return 0;
}

int pf_getpeername(PfSocket s, PfAddress* address) {
    *address = PfAddress{};
    if (name_raw(getpeername, s, reinterpret_cast<sockaddr*>(&address->storage), sizeof address->storage) != 0) return -1;
    address->length = address->storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return 0;
}

int pf_send(PfSocket s, const void* data, int length) {
    if (length < 0) {
        last_error = EINVAL;
        return -1;
    }
    ssize_t n = send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) {
        SockState* st = state(s);
        if (st && !st->write_armed) {
            st->write_armed = true;
            update_poll(s, *st);
        }
    }
    last_error = map_errno(e);
    return -1;
}

int pf_peek(PfSocket s, void* data, int length, int wait_ms) {
    pollfd one{s, POLLIN, 0};
    int ready;
    do {
        ready = poll(&one, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return -2;
    ssize_t n = recv(s, data, static_cast<size_t>(length > 0 ? length : 0), MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    last_error = errno;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
}

int pf_recv(PfSocket s, void* data, int length) {
    if (length < 0) {
        last_error = EINVAL;
        return -1;
    }
    ssize_t n = recv(s, data, static_cast<size_t>(length), 0);
    int e = errno;
    SockState* st = state(s);
    if (st && !st->read_armed) {
        st->read_armed = true;
        update_poll(s, *st);
    }
    if (n >= 0) return static_cast<int>(n);
    last_error = map_errno(e);
    return -1;
}

int pf_getsockname(PfSocket s, sockaddr_in* address) {
    return name_raw(getsockname, s, reinterpret_cast<sockaddr*>(address), sizeof(sockaddr_in));
}

int pf_getpeername(PfSocket s, sockaddr_in* address) {
    return name_raw(getpeername, s, reinterpret_cast<sockaddr*>(address), sizeof(sockaddr_in));
}

int pf_setsockopt(PfSocket s, int level, int option, const void* value, int length) {
    if (level == SOL_SOCKET && option == SO_LINGER && length == 2 * static_cast<int>(sizeof(uint16_t))) {
        // The two 16-bit halves (on, seconds) callers may hand in become the
        // system's own record.
        uint16_t pair[2];
        memcpy(pair, value, sizeof pair);
        linger l{pair[0] != 0, pair[1]};
        if (setsockopt(s, level, option, &l, sizeof l) != 0) return fail();
        return 0;
    }
    if (setsockopt(s, level, option, value, static_cast<socklen_t>(length)) != 0) return fail();
    return 0;
}

int pf_close_socket(PfSocket s) {
    SockState* st = state(s);
    if (st) {
        // The descriptor number comes back with the next socket: nothing
        // reported for this one may reach it.
        pf_queue_withdraw(PF_FROM_SOCKET, 0, static_cast<uintptr_t>(s));
        *st = SockState{};
        pf_poll_drop(s);
    }
    if (close(s) != 0) return fail();
    return 0;
}

int pf_unread_bytes(PfSocket s) {
    int n = 0;
    if (ioctl(s, FIONREAD, &n) != 0) return fail();
    return n;
}

int pf_last_error() { return last_error; }

void pf_set_last_error(int code) { last_error = code; }
