// The data connection on its own: a scripted server connects to the listening
// socket after a PORT sent by hand, and a small window procedure plays the
// session, taking each chunk and resuming (or holding the chunk back).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/run_outcome.h"
#include "platform/async_socket.h"
#include "platform/message_loop.h"
#include "session/codes.h"
#include "session/data_conn.h"
#include "support/script_server.h"
#include "support/test_util.h"
#include "trace/trace_log.h"

namespace {

constexpr uintptr_t TICK_TIMER = 0x7101;

struct Harness {
    DataConn dc{};
    RunFailure failure{};
    uint32_t data_message = 0;
    uint32_t session_message = 0;
    PfWindow window = 0;
    bool hold = false;  // keep each chunk "with the session" until resume()
    std::string data;
    int chunks = 0;
    int closed = 0;
    int failures = 0;
    std::string events;  // 'D' per EV_DATA, 'C' per EV_DATA_CLOSED
};

Harness* H = nullptr;

intptr_t harness_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (H != nullptr && message == H->data_message) {
        if (!df_event(&H->dc, wparam, lparam)) ++H->failures;
        return 0;
    }
    if (H != nullptr && message == H->session_message) {
        if (wparam == EV_DATA) {
            const auto* chunk = reinterpret_cast<const DataChunk*>(lparam);
            H->data.append(chunk->buffer, static_cast<size_t>(chunk->received));
            ++H->chunks;
            H->events += 'D';
            if (!H->hold) df_resume(&H->dc);
        } else if (wparam == EV_DATA_CLOSED) {
            EXPECT_EQ(lparam, 0);
            ++H->closed;
            H->events += 'C';
        }
        return 0;
    }
    if (message == PF_WM_TIMER && wparam == TICK_TIMER) {
        pf_start_timer(window, TICK_TIMER, 10);
        return 0;
    }
    return pf_default_window_proc(window, message, wparam, lparam);
}

class DataConnTest : public ::testing::Test {
protected:
    void SetUp() override {
        pf_loop_reset();
        h_.dc.failure = &h_.failure;
        trace_configure(TRACE_GENERAL | TRACE_SOCKET, trace_file().c_str(), 100000000);
        H = &h_;
        h_.data_message = pf_register_message("DataConnTest.data");
        h_.session_message = pf_register_message("DataConnTest.session");
        h_.window = pf_create_window("data conn test", harness_proc);
        ASSERT_NE(h_.window, 0u);
        ASSERT_TRUE(df_init(&h_.dc, h_.window, h_.data_message, h_.session_message));
        ASSERT_TRUE(pf_address_from_text("127.0.0.1", 0, &h_.dc.local_address));
        h_.dc.peer_address = h_.dc.local_address;
        pf_start_timer(h_.window, TICK_TIMER, 10);
    }
    void TearDown() override {
        df_free(&h_.dc);
        if (control_ >= 0) close(control_);
        H = nullptr;
        pf_loop_reset();
        trace_configure(0, "", 0);
    }
    std::string trace_file() const { return dir_.file("trace.dbg"); }

    // Runs the loop until done() or the deadline; false on the deadline.
    bool pump(const std::function<bool()>& done, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            PfMsg msg;
            if (pf_get_message(&msg) <= 0) return false;
            pf_dispatch_message(&msg);
        }
        return true;
    }
    void pump_for(int ms) { pump([] { return false; }, ms); }

    // Listens, readies the transfer and announces the port as a client would.
    void announce(vtest::ScriptServer& server) {
        ASSERT_TRUE(df_listen(&h_.dc));
        df_prepare(&h_.dc, 0);
        control_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(server.port());
        ASSERT_EQ(connect(control_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        char line[64];
        int n = std::snprintf(line, sizeof line, "PORT 127,0,0,1,%d,%d\r\n", h_.dc.port >> 8, h_.dc.port & 0xFF);
        ASSERT_EQ(send(control_, line, static_cast<size_t>(n), 0), n);
    }

    bool both_closed() const {
        return h_.dc.listen_socket == PF_INVALID_SOCKET && h_.dc.data_socket == PF_INVALID_SOCKET &&
               (h_.dc.flags & DF_IS_CLOSED) != 0;
    }

    int trace_count(const std::string& needle) const {
        std::string text = vtest::read_file(trace_file());
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

    vtest::TempDir dir_;
    Harness h_;
    int control_ = -1;
};

vtest::Script port_then(const std::function<void(vtest::Script&)>& data) {
    vtest::Script s;
    s.expect_prefix("PORT ");
    data(s);
    return s;
}

TEST_F(DataConnTest, OneChunkThenCloseDeliversItAndClosesBothSockets) {
    const std::string listing = "-rw-r--r-- 1 u g 1 Jan 01 2020 a\r\n-rw-r--r-- 1 u g 1 Jan 01 2020 b\r\n";
    vtest::ScriptServer server(port_then([&](vtest::Script& s) {
        s.data_connect().data_send(listing).data_close();
    }));
    announce(server);
    ASSERT_TRUE(pump([&] { return h_.closed > 0; })) << server.report();
    pump_for(50);
    EXPECT_EQ(h_.events, "DC");
    EXPECT_EQ(h_.data, listing);
    EXPECT_TRUE(both_closed());
    EXPECT_EQ(h_.failures, 0);
    EXPECT_EQ(trace_count("closesocket() error: 0"), 2);
    // An accept is a socket event: both of its lines; the resume only the first.
    EXPECT_EQ(trace_count("Event: 8, Error: 0, ErrorByWin: 0"), 2);
    EXPECT_EQ(trace_count("Event: 1024, Error: 0, ErrorByWin: 0"), 1);
}

TEST_F(DataConnTest, EmptyListingGivesOneCloseAndNoData) {
    vtest::ScriptServer server(port_then([](vtest::Script& s) { s.data_connect().data_close(); }));
    announce(server);
    ASSERT_TRUE(pump([&] { return h_.closed > 0; })) << server.report();
    pump_for(50);
    EXPECT_EQ(h_.events, "C");
    EXPECT_TRUE(both_closed());
    EXPECT_EQ(h_.failures, 0);
}

TEST_F(DataConnTest, CloseWhileAChunkIsHeldStillDeliversTheRestInOrder) {
    std::string listing;
    for (int i = 0; listing.size() < 3 * DATA_BUFFER_SIZE; ++i) listing += "line " + std::to_string(i) + "\r\n";
    vtest::ScriptServer server(port_then([&](vtest::Script& s) { s.data_connect().data_send(listing).data_close(); }));
    h_.hold = true;
    announce(server);
    ASSERT_TRUE(pump([&] { return h_.chunks == 1; })) << server.report();
    ASSERT_TRUE(server.wait_done(5000)) << server.report();
    pump_for(100);  // the peer's close arrives while the chunk is held
    EXPECT_EQ(h_.closed, 0);
    for (int round = 0; round < 100 && h_.closed == 0; ++round) {
        int before = h_.chunks;
        df_resume(&h_.dc);
        ASSERT_TRUE(pump([&] { return h_.chunks > before || h_.closed > 0; })) << "round " << round;
    }
    EXPECT_EQ(h_.data, listing);
    EXPECT_GE(h_.chunks, 3);
    EXPECT_EQ(h_.events.back(), 'C');
    EXPECT_EQ(h_.closed, 1);
    EXPECT_TRUE(both_closed());
}

// A server may linger in its close until the client's, and only then send
// its 226: once the last bytes are in, the connection ends while the chunk is
// still with the session. A listing sent whole before the accept is the
// harder case: its first receive takes it all before any close is seen.
class DataConnHeldTest : public DataConnTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DataConnHeldTest, ServersCloseBehindTheLastBytesEndsTheConnectionWhileTheChunkIsHeld) {
    const std::string listing = "-rw-r--r-- 1 u g 1 Jan 01 2020 a\r\n-rw-r--r-- 1 u g 1 Jan 01 2020 b\r\n";
    vtest::ScriptServer server(port_then([&](vtest::Script& s) { s.data_connect().data_send(listing).data_close(); }));
    h_.hold = true;
    announce(server);
    if (GetParam()) {
        ASSERT_TRUE(server.wait_done(5000)) << server.report();
    }
    ASSERT_TRUE(pump([&] { return h_.closed > 0; })) << server.report();
    EXPECT_EQ(h_.events, "DC");
    EXPECT_EQ(h_.data, listing);
    EXPECT_TRUE(both_closed());
    df_resume(&h_.dc);
    pump_for(50);
    EXPECT_EQ(h_.events, "DC");
    EXPECT_EQ(h_.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(SentBeforeTheAccept, DataConnHeldTest, ::testing::Bool());

// A reset behind the last bytes fails the listing once those bytes are
// taken in; it must not pass for the end of a complete one.
TEST_F(DataConnTest, ResetBehindTheBytesFailsTheListingAfterThem) {
    const std::string listing = "-rw-r--r-- 1 u g 1 Jan 01 2020 a\r\n";
    vtest::ScriptServer server(port_then([&](vtest::Script& s) { s.data_connect().data_send(listing).data_reset(); }));
    announce(server);
    ASSERT_TRUE(server.wait_done(5000)) << server.report();
    ASSERT_TRUE(pump([&] { return h_.failures > 0 || h_.closed > 0; })) << server.report();
    pump_for(50);
    EXPECT_EQ(h_.closed, 0) << h_.events;
    EXPECT_GE(h_.failures, 1);
    EXPECT_NE(std::string(run_failure_text(&h_.failure)).find("receive error"), std::string::npos)
        << run_failure_text(&h_.failure);
}

TEST_F(DataConnTest, ForeignPeerIsRefusedWhileTheControlPeerIsAccepted) {
    vtest::ScriptServer server(port_then([](vtest::Script& s) {
        s.data_connect(0, "127.0.0.2").data_wait_close(0).data_connect(1).data_send("x\r\n", 0, 0, 1).data_close(1);
    }));
    announce(server);
    ASSERT_TRUE(pump([&] { return h_.closed > 0; })) << server.report();
    EXPECT_TRUE(server.wait_done(5000)) << server.report();
    EXPECT_EQ(h_.data, "x\r\n");
    EXPECT_EQ(h_.failures, 0);
    EXPECT_EQ(trace_count("Refused data connection from 127.0.0.2"), 1);
}

TEST_F(DataConnTest, SecondConnectionIsRefusedAndTheFirstListingKeptWhole) {
    vtest::ScriptServer server(port_then([](vtest::Script& s) {
        s.data_connect(0).data_send("first\r\n").pause(100);
        s.data_connect(1).data_send("intruder\r\n", 0, 0, 1).data_wait_close(1);
        s.data_send("second\r\n").data_close(0);
    }));
    announce(server);
    ASSERT_TRUE(pump([&] { return h_.closed > 0; })) << server.report();
    EXPECT_TRUE(server.wait_done(5000)) << server.report();
    EXPECT_EQ(h_.data, "first\r\nsecond\r\n");
    EXPECT_EQ(h_.closed, 1);
    EXPECT_EQ(h_.failures, 0);
    EXPECT_EQ(trace_count("Refused second data connection from 127.0.0.1"), 1);
}

TEST_F(DataConnTest, ListensOnTheGivenLocalAddressWithTheChosenPort) {
    ASSERT_TRUE(df_listen(&h_.dc));
    sockaddr_in bound{};
    ASSERT_EQ(pf_getsockname(h_.dc.listen_socket, &bound), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(h_.dc.port, 0);
    EXPECT_EQ(ntohs(bound.sin_port), h_.dc.port);
}

TEST_F(DataConnTest, ResumeWithoutConnectionAndEventsAfterCloseAreIgnored) {
    ASSERT_TRUE(df_listen(&h_.dc));
    df_prepare(&h_.dc, 0);
    df_resume(&h_.dc);
    pump_for(30);
    EXPECT_EQ(h_.events, "");
    EXPECT_EQ(h_.failures, 0);

    PfSocket listener = h_.dc.listen_socket;
    df_close(&h_.dc);
    EXPECT_TRUE(both_closed());
    int before = trace_count("ErrorByWin");
    // Even an event carrying an error is only noted once it is closed.
    EXPECT_EQ(df_event(&h_.dc, static_cast<uintptr_t>(listener), pf_select_lparam(FD_CLOSE, 10054)), 1);
    EXPECT_EQ(df_event(&h_.dc, static_cast<uintptr_t>(listener), DF_RESUME), 1);
    EXPECT_EQ(trace_count("ErrorByWin") - before, 2);
    EXPECT_STREQ(run_failure_text(&h_.failure), "");
}

// Each real change of the flags is one line under its own bit, by name, with
// the socket it is about; a change that changes nothing writes nothing.
TEST_F(DataConnTest, FlagChangesAreTracedByNameUnderTheirOwnBit) {
    trace_configure(TRACE_STATE, trace_file().c_str(), 100000000);
    auto id = [](PfSocket s) {
        char text[8];
        std::snprintf(text, sizeof text, "[%.4hx]", static_cast<unsigned short>(s));
        return std::string(text);
    };
    ASSERT_TRUE(df_listen(&h_.dc));
    const std::string first = id(h_.dc.listen_socket);
    df_prepare(&h_.dc, 0);
    df_prepare(&h_.dc, 0);
    df_prepare(&h_.dc, 1);
    df_close(&h_.dc);
    ASSERT_TRUE(df_listen(&h_.dc));
    const std::string second = id(h_.dc.listen_socket);
    trace_configure(0, trace_file().c_str(), 100000000);
    const std::string expected = "    " + first + " Data flags none -> RECV_ON\r\n" +
                                 "    " + first + " Data flags RECV_ON -> IS_SEND\r\n" +
                                 "    " + first + " Data flags IS_SEND -> IS_CLOSED|IS_SEND\r\n" +
                                 "    " + second + " Data flags IS_CLOSED|IS_SEND -> IS_SEND\r\n";
    const std::string log = vtest::read_file(trace_file());
    ASSERT_GE(log.size(), expected.size()) << log;
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << log;
    EXPECT_EQ(trace_count("Data flags"), 4) << log;
}

TEST_F(DataConnTest, SocketEventWithAnErrorEndsTheRun) {
    ASSERT_TRUE(df_listen(&h_.dc));
    df_prepare(&h_.dc, 0);
    pf_set_last_error(0);
    EXPECT_EQ(df_event(&h_.dc, static_cast<uintptr_t>(h_.dc.listen_socket), pf_select_lparam(FD_ACCEPT, 10054)), 0);
    EXPECT_EQ(trace_count("Event: 8, Error: 10054, ErrorByWin: 10054"), 1);
    EXPECT_EQ(trace_count("ErrorByWin: 10054"), 2);
    EXPECT_NE(std::string(run_failure_text(&h_.failure)).find("data connection failed"), std::string::npos);
}

}  // namespace
