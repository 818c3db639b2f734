// A scripted FTP server for tests: it plays a fixed script of commands to
// expect and bytes to send on 127.0.0.1 or ::1, on its own thread, with plain
// sockets, in active or passive mode. It records everything the client sends
// so a test can check it afterwards.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vtest {

enum class StepKind {
    Expect,           // read one command line and compare it
    Send,             // write bytes on the control connection
    Pause,            // sleep
    Close,            // graceful close of the control connection
    Reset,            // close with SO_LINGER 0, so the client sees a reset
    WaitClientClose,  // read (and record) until the client closes
    NextConnection,   // close the control connection if open, accept the next
    DataConnect,      // active mode: connect to the address of the last PORT or EPRT
    PassiveListen,    // passive mode: open a data listener on a port the system picks
    SendEpsv,         // write the 229 reply naming a data listener's port
    SendPasv,         // write the 227 reply naming an address and a data listener's port
    DataAccept,       // passive mode: accept one connection on a data listener
    DataSend,         // write bytes on a data connection
    DataClose,        // graceful close of a data connection
    DataReset,        // close a data connection with SO_LINGER 0
    DataWaitClose,    // read until the client closes a data connection
    HoldOpen,         // keep every connection open until stop() or the deadline
    Call,             // run a function of the test on the server thread
};

enum class Match { Exact, Prefix, Any };

struct Step {
    StepKind kind = StepKind::Pause;
    Match match = Match::Exact;
    std::string text;   // the line to expect, or the bytes to send
    size_t chunk = 0;   // bytes per write; 0 writes everything at once
    int pause_ms = 0;   // pause between chunks, or the length of a Pause
    int slot = 0;       // which data connection (0 or 1)
    // The local address a data connection binds to, the one a passive
    // listener binds to, or the one a 227 names ("" = the default for each).
    std::string from;
    bool lenient = false;  // a send that may be cut short by the client
    std::function<void()> fn;
};

// The script, built step by step:
//   Script s;
//   s.login_anonymous().expect("STAT /").send("213 nothing\r\n").wait_client_close();
// Lines are compared without their line end (CR LF, or a bare LF). A FEAT
// the script does not expect is answered with 502, as a server without it
// would, so only the tests of features speak of it.
// Chunks only arrive separately at the client if a pause separates them.
// A connection is accepted before the first step. When the script ends the
// server closes whatever it still holds, which the client sees as the
// server's close: end with wait_client_close() or hold_open() when the
// client is the one that should end the conversation.
class Script {
public:
    Script& expect(std::string line);
    Script& expect_prefix(std::string prefix);
    Script& expect_any();
    Script& send(std::string bytes, size_t chunk = 0, int pause_ms = 0);
    // As send(), but the client closing or resetting the connection midway
    // ends the step quietly instead of failing the script (for inputs the
    // client is meant to give up on, such as an endless line).
    Script& send_until_closed(std::string bytes, size_t chunk = 0, int pause_ms = 0);
    Script& pause(int ms);
    Script& close();
    Script& reset();
    Script& wait_client_close();
    Script& next_connection();
    // `from` plays a foreign peer, e.g. "127.0.0.2".
    Script& data_connect(int slot = 0, std::string from = "");
    Script& data_send(std::string bytes, size_t chunk = 0, int pause_ms = 0, int slot = 0);
    Script& data_send_until_closed(std::string bytes, size_t chunk = 0, int pause_ms = 0,
                                   int slot = 0);
    Script& data_close(int slot = 0);
    Script& data_reset(int slot = 0);
    Script& data_wait_close(int slot = 0);
    // Passive mode, per slot: the listener binds the control listener's
    // address (or `address`), and is closed once data_accept() has taken its
    // one connection, as a server's would be. A listener opened again on the
    // same slot replaces the old one. Until data_accept() the kernel still
    // completes a client's connect, so "the server never accepts" looks to
    // the client like a data connection that stays silent.
    Script& passive_listen(int slot = 0);
    Script& passive_listen_at(std::string address, int slot = 0);
    // "229 Entering Extended Passive Mode (|||<port>|)".
    Script& send_epsv(int slot = 0);
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2).", naming `named_address`
    // (to play a server behind NAT, or one pointing at a third host) or else
    // the listener's own IPv4 address.
    Script& send_pasv(std::string named_address = "", int slot = 0);
    // The accepted connection becomes the slot's data connection, as after
    // data_connect(); its peer is kept for data_peer().
    Script& data_accept(int slot = 0);
    Script& hold_open();
    Script& call(std::function<void()> fn);

    // Canned dialogues.
    // Greeting, USER <user>, 331, PASS <anything>, 230, SYST, "215 UNIX Type: L8".
    Script& login_anonymous(const std::string& user = "anonymous",
                            const std::string& greeting = "220 Test server ready\r\n");
    // "STAT <path>" answered with a 213 multi-line reply holding `lines`
    // (each given without its line end).
    Script& stat_listing(const std::string& path, const std::vector<std::string>& lines);
    // PORT, 200, "LIST <path>", 150, connect, the listing (in `chunk`-byte
    // writes), data close, 226.
    Script& port_listing(const std::string& path, const std::string& listing, size_t chunk = 0);
    // EPSV, 229, "LIST <path>", accept, 150, the listing, data close, 226.
    // The accept comes after LIST because a client may send LIST before its
    // connect has completed.
    Script& epsv_listing(const std::string& path, const std::string& listing, size_t chunk = 0);
    // As epsv_listing() with PASV and its 227.
    Script& pasv_listing(const std::string& path, const std::string& listing, size_t chunk = 0);

    std::vector<Step> steps;

private:
    Script& add(Step step);
    // A step on a data slot, with the address it binds, connects from or names.
    Script& slot_step(StepKind kind, int slot, std::string address = "");
    Script& listing_over_data(const std::string& listing, size_t chunk);
};

// Joins listing lines with CR LF after each, as a server sends them.
std::string crlf_lines(const std::vector<std::string>& lines);

// Whether a socket can bind ::1 here; IPv6 cases skip (VTEST_MISSING) when not.
bool ipv6_loopback_available();

// A numeric IPv4 or IPv6 address and a port as a socket address, for the
// tests' own plain sockets too. False when `address` is neither.
bool socket_address(const std::string& address, uint16_t port, sockaddr_storage& out, socklen_t& len);
// The numeric address of a socket address: "127.0.0.1", "::1".
std::string address_text(const sockaddr_storage& address);

// Serves one control connection at a time on 127.0.0.1, or the address given
// (such as "::1"), on a port chosen by the system, running the script on a
// background thread that starts at once.
// The thread ends when the script is done, on a mismatch, at the deadline or
// on stop(); every wait inside it is bounded by the deadline.
class ScriptServer {
public:
    explicit ScriptServer(Script script, int deadline_ms = 10000);
    ScriptServer(Script script, int deadline_ms, std::string listen_address);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:<port>" or "[::1]:<port>", the form the Host setting takes.
    std::string host() const;

    // True when the script ran to its end without a failure within
    // timeout_ms. False otherwise (the reason is in failures()).
    bool wait_done(int timeout_ms);
    bool finished() const;
    void stop();

    std::vector<std::string> failures() const;
    // Every complete line received on the control connections, without its
    // line end, in order, whether a step expected it or not.
    std::vector<std::string> lines() const;
    // Every byte received on the control connections.
    std::string received() const;
    // Bytes received on data connections, per slot.
    std::string data_received(int slot = 0) const;
    // Control connections accepted so far.
    int connections() const;
    // The address of the last well-formed PORT or EPRT command as
    // "h1.h2.h3.h4:port" or "[v6 address]:port", or "" (a malformed one
    // leaves the last good one).
    std::string last_port() const;
    // The address the connection data_accept() took on a slot came from
    // ("127.0.0.1", "::1"), or "" before one.
    std::string data_peer(int slot = 0) const;
    // Failures, the step reached and the lines received, for test messages.
    std::string report() const;

private:
    struct Run;
    friend struct Run;
    void run();
    void fail(const std::string& why);
    void record(const char* bytes, size_t n);
    void record_data(int slot, const char* bytes, size_t n);

    Script script_;
    int deadline_ms_;
    std::string listen_address_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool stop_ = false;
    size_t step_index_ = 0;
    std::vector<std::string> failures_;
    std::vector<std::string> lines_;
    std::string received_;
    std::string partial_;  // a received line still without its line feed
    std::string data_received_[2];
    int connections_ = 0;
    std::string last_port_;
    std::string data_peer_[2];

    std::thread thread_;
};

}  // namespace vtest
