// Socket readiness as messages, over real loopback connections: connect,
// read and write re-arming, accept, close with unread data, reset, and
// withdrawing events of stopped or closed sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/async_socket.h"
#include "platform/loop_fixture.h"

namespace {

constexpr uint32_t ALL_EVENTS = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A plain blocking listener on a port the system picks.
int raw_listener(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 5);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

class SocketTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        msg = pf_register_message("socket-test");
    }
    void TearDown() override {
        for (int fd : {client, server, listener})
            if (fd >= 0) close(fd);
        LoopTest::TearDown();
    }

    // Events of one socket, in arrival order.
    std::vector<uint32_t> events(int fd) const {
        std::vector<uint32_t> out;
        for (const SeenMsg& s : seen())
            if (s.message == msg && s.wparam == static_cast<uintptr_t>(fd)) out.push_back(pf_select_event(s.lparam));
        return out;
    }
    int count(int fd, uint32_t event) const {
        int n = 0;
        for (uint32_t e : events(fd)) n += e == event;
        return n;
    }
    uint32_t error_of(int fd, uint32_t event) const {
        for (const SeenMsg& s : seen())
            if (s.message == msg && s.wparam == static_cast<uintptr_t>(fd) && pf_select_event(s.lparam) == event)
                return pf_select_error(s.lparam);
        return 0xFFFF;
    }
    bool wait_for(int fd, uint32_t event, int times = 1) {
        return run_until(window, [&] { return count(fd, event) >= times; }, 5000);
    }

    // A pf client connected to a raw server socket; FD_CONNECT and the first FD_WRITE seen.
    void connect_pair(uint32_t mask = ALL_EVENTS) {
        uint16_t port;
        listener = raw_listener(&port);
        client = pf_socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(client, PF_INVALID_SOCKET);
        ASSERT_EQ(pf_async_select(client, window, msg, mask), 0);
        sockaddr_in to = loopback(port);
        if (pf_connect(client, &to) != 0) {
            ASSERT_EQ(pf_last_error(), PF_EWOULDBLOCK);
        }
        server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        if (mask & FD_CONNECT) {
            ASSERT_TRUE(wait_for(client, FD_CONNECT));
        }
        if (mask & FD_WRITE) {
            ASSERT_TRUE(wait_for(client, FD_WRITE));
        }
    }

    uint32_t msg = 0;
    int client = -1, server = -1, listener = -1;
};

}  // namespace

TEST_F(SocketTest, ConnectCompletesOnceThenWriteOnce) {
    connect_pair();
    EXPECT_EQ(error_of(client, FD_CONNECT), 0u);
    run_for(window, 100);
    EXPECT_EQ(events(client), (std::vector<uint32_t>{FD_CONNECT, FD_WRITE}));
}

TEST_F(SocketTest, RefusedConnectReportsTheErrorAndNothingElse) {
    uint16_t port;
    int probe = raw_listener(&port);
    close(probe);  // the port is now free: nobody listens
    client = pf_socket(AF_INET, SOCK_STREAM, 0);
    pf_async_select(client, window, msg, ALL_EVENTS);
    sockaddr_in to = loopback(port);
    ASSERT_NE(pf_connect(client, &to), 0);
    ASSERT_TRUE(wait_for(client, FD_CONNECT));
    EXPECT_EQ(error_of(client, FD_CONNECT), static_cast<uint32_t>(ECONNREFUSED));
    run_for(window, 100);
    EXPECT_EQ(events(client), std::vector<uint32_t>{FD_CONNECT});
}

TEST_F(SocketTest, ReadIsReportedAgainOnlyAfterReceive) {
    connect_pair();
    ASSERT_EQ(send(server, "ab", 2, 0), 2);
    ASSERT_TRUE(wait_for(client, FD_READ));
    ASSERT_EQ(send(server, "cd", 2, 0), 2);
    run_for(window, 100);
    EXPECT_EQ(count(client, FD_READ), 1);  // more data, but no receive yet

    char buf[16];
    EXPECT_EQ(pf_recv(client, buf, 1), 1);
    ASSERT_TRUE(wait_for(client, FD_READ, 2));  // data left after the receive
    EXPECT_EQ(pf_recv(client, buf, sizeof buf), 3);
    EXPECT_EQ(pf_recv(client, buf, sizeof buf), -1);
    EXPECT_EQ(pf_last_error(), PF_EWOULDBLOCK);
    run_for(window, 100);
    EXPECT_EQ(count(client, FD_READ), 2);  // nothing left, nothing reported
    ASSERT_EQ(send(server, "e", 1, 0), 1);
    EXPECT_TRUE(wait_for(client, FD_READ, 3));
}

TEST_F(SocketTest, WriteIsReportedWhenAWouldBlockSendCanBeRetried) {
    int small = 4096;
    connect_pair();
    pf_setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string chunk(65536, 'x');
    size_t sent = 0;
    // Fill until the peer's window is full too: until then the kernel frees
    // room on its own and rightly reports it.
    int writes_seen = 1;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 10000; ++i) {
            int n = pf_send(client, chunk.data(), static_cast<int>(chunk.size()));
            if (n < 0) break;
            sent += static_cast<size_t>(n);
        }
        ASSERT_EQ(pf_last_error(), PF_EWOULDBLOCK);
        run_for(window, 50);
        if (count(client, FD_WRITE) == writes_seen) break;
        writes_seen = count(client, FD_WRITE);
    }
    run_for(window, 100);
    EXPECT_EQ(count(client, FD_WRITE), writes_seen);  // full: no write readiness

    std::vector<char> sink(1 << 20);
    size_t drained = 0;
    while (drained < sent) {
        ssize_t n = recv(server, sink.data(), sink.size(), 0);
        ASSERT_GT(n, 0);
        drained += static_cast<size_t>(n);
    }
    EXPECT_TRUE(wait_for(client, FD_WRITE, writes_seen + 1));
}

TEST_F(SocketTest, AcceptIsReportedAgainAfterAcceptAndListenerHasNoOtherEvents) {
    PfSocket l = pf_socket(AF_INET, SOCK_STREAM, 0);
    listener = l;
    sockaddr_in any = loopback(0);
    ASSERT_EQ(pf_bind(l, &any), 0);
    ASSERT_EQ(pf_listen(l, 5), 0);
    ASSERT_EQ(pf_async_select(l, window, msg, FD_READ | FD_WRITE | FD_ACCEPT), 0);
    sockaddr_in bound;
    ASSERT_EQ(pf_getsockname(l, &bound), 0);
    ASSERT_NE(bound.sin_port, 0);

    int c1 = socket(AF_INET, SOCK_STREAM, 0), c2 = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c1, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(connect(c2, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_TRUE(wait_for(l, FD_ACCEPT));
    run_for(window, 100);
    EXPECT_EQ(events(l), std::vector<uint32_t>{FD_ACCEPT});

    sockaddr_in peer;
    client = pf_accept(l, &peer);
    ASSERT_NE(client, PF_INVALID_SOCKET);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(wait_for(l, FD_ACCEPT, 2));
    server = pf_accept(l, static_cast<PfAddress*>(nullptr));
    ASSERT_NE(server, PF_INVALID_SOCKET);
    // Accepted from a selected listener, it never blocks the loop's thread.
    char byte;
    EXPECT_EQ(pf_recv(server, &byte, 1), -1);
    EXPECT_EQ(pf_last_error(), PF_EWOULDBLOCK);
    run_for(window, 100);
    EXPECT_EQ(events(l), (std::vector<uint32_t>{FD_ACCEPT, FD_ACCEPT}));
    // An accepted socket has no selection of its own until it is given one.
    EXPECT_TRUE(events(client).empty());
    ASSERT_EQ(pf_async_select(client, window, msg, FD_READ | FD_WRITE | FD_CLOSE), 0);
    EXPECT_TRUE(wait_for(client, FD_WRITE));
    close(c1);
    close(c2);
}

TEST_F(SocketTest, PeerCloseWithUnreadDataGivesReadThenCloseOnce) {
    connect_pair();
    ASSERT_EQ(send(server, "hello", 5, 0), 5);
    close(server);
    server = -1;
    ASSERT_TRUE(wait_for(client, FD_CLOSE));
    run_for(window, 100);
    EXPECT_EQ(events(client), (std::vector<uint32_t>{FD_CONNECT, FD_WRITE, FD_READ, FD_CLOSE}));
    EXPECT_EQ(error_of(client, FD_CLOSE), 0u);

    char buf[16];
    EXPECT_EQ(pf_recv(client, buf, sizeof buf), 5);
    EXPECT_EQ(pf_recv(client, buf, sizeof buf), 0);
    run_for(window, 100);
    EXPECT_EQ(count(client, FD_CLOSE), 1);
    EXPECT_EQ(count(client, FD_READ), 1);
}

TEST_F(SocketTest, ResetReportsCloseWithTheErrorAndSendRaisesNoSignal) {
    connect_pair();
    linger hard{1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(server);
    server = -1;
    ASSERT_TRUE(wait_for(client, FD_CLOSE));
    EXPECT_EQ(error_of(client, FD_CLOSE), static_cast<uint32_t>(ECONNRESET));
    // Writing to the broken connection is an error, not a SIGPIPE.
    char byte = 'x';
    int rc = 0;
    for (int i = 0; i < 3 && rc >= 0; ++i) rc = pf_send(client, &byte, 1);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(pf_last_error(), 0);
    run_for(window, 100);
    EXPECT_EQ(count(client, FD_CLOSE), 1);
}

TEST_F(SocketTest, StoppedOrClosedSocketsReportNothingMore) {
    connect_pair();
    uint32_t marker = pf_register_message("socket-marker");
    ASSERT_EQ(send(server, "x", 1, 0), 1);
    // The read is found and queued behind a marker; it is stopped before it is handled.
    pf_post_from_thread(window, marker, 0, 0);
    usleep(20000);
    PfMsg m;
    ASSERT_EQ(pf_peek_message(&m), 1);
    ASSERT_EQ(m.message, marker);
    ASSERT_EQ(pf_async_select(client, 0, 0, 0), 0);
    run_for(window, 100);
    EXPECT_EQ(count(client, FD_READ), 0);

    // A queued event for a closed descriptor never reaches the socket that reuses its number.
    ASSERT_EQ(pf_async_select(client, window, msg, FD_READ | FD_CLOSE), 0);
    close(server);
    server = -1;
    pf_post_from_thread(window, marker, 0, 0);
    usleep(20000);
    ASSERT_EQ(pf_peek_message(&m), 1);
    ASSERT_EQ(m.message, marker);
    int old = client;
    EXPECT_EQ(pf_close_socket(client), 0);
    client = -1;
    seen().clear();
    PfSocket reused = pf_socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(reused, old);
    pf_async_select(reused, window, msg, ALL_EVENTS);
    run_for(window, 100);
    EXPECT_TRUE(events(reused).empty()) << ::testing::PrintToString(events(reused));
    pf_close_socket(reused);
}

TEST(SocketCalls, LingerPairAndErrors) {
    PfSocket s = pf_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, PF_INVALID_SOCKET);
    uint16_t pair[2] = {1, 0};
    EXPECT_EQ(pf_setsockopt(s, SOL_SOCKET, SO_LINGER, pair, sizeof pair), 0);
    linger l{};
    socklen_t len = sizeof l;
    getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 0);
    int one = 1;
    EXPECT_EQ(pf_setsockopt(s, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one), 0);
    sockaddr_in peer;
    EXPECT_EQ(pf_getpeername(s, &peer), -1);
    EXPECT_EQ(pf_last_error(), ENOTCONN);
    EXPECT_EQ(pf_close_socket(s), 0);
    EXPECT_EQ(pf_close_socket(s), -1);
    EXPECT_EQ(pf_last_error(), EBADF);
    pf_set_last_error(7);
    EXPECT_EQ(pf_last_error(), 7);
}
