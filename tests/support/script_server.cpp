// The scripted FTP server's thread: accepts control connections, plays the
// steps one by one with non-blocking sockets and bounded polls, and records
// what the client sends, including the data address a PORT or EPRT names.
#include "support/script_server.h"

#include "settings/settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Scripts speak plain FTP: a session under test asks for TLS (the settings'
// default is to try it) only when its test sets Tls itself.
[[maybe_unused]] const bool PLAIN_FTP_FOR_SCRIPTS = [] {
    // The lambda runs while this file's globals are initialised, so linking the file is enough and
    // no test has to call anything. The value it returns only gives the constant something to
    // hold.
    Tls = TLS_OFF;
    return true;
}();

}  // namespace

namespace vtest {

namespace {

using Clock = std::chrono::steady_clock;

// Polls wake up at least this often so stop() and the deadline are noticed.
constexpr int SLICE_MS = 20;

// Makes client bytes fit for a one-line message. The backslash is escaped too (as \x5c), so an
// escape in the output can't be confused with text the client really sent. `limit` counts input
// bytes, and each of them can become four characters.
std::string printable(const std::string& text, size_t limit = 200) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Without the cast a byte of 0x80 or above could be negative, pass for a control character
        // and print as \xffffffe9 instead of \xe9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    // The number is the full size, not what was left out: 250 bytes with a limit of 200 end in
    // "...(250 bytes)".
    if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Names a step for people: Run::fail() puts it before the reason, and report() uses it for the
// step a script is still at. It takes no lock, so report() can call it while holding the mutex.
std::string describe(const Step& step) {
    switch (step.kind) {
    case StepKind::Expect:
        if (step.match == Match::Any) return "expect any line";
        if (step.match == Match::Prefix) return "expect a line beginning \"" + printable(step.text) + "\"";
        return "expect \"" + printable(step.text) + "\"";
    case StepKind::Send: return "send " + std::to_string(step.text.size()) + " bytes \"" + printable(step.text, 60) + "\"";
    case StepKind::Pause: return "pause " + std::to_string(step.pause_ms) + " ms";
    case StepKind::Close: return "close";
    case StepKind::Reset: return "reset";
    case StepKind::WaitClientClose: return "wait for the client to close";
    case StepKind::NextConnection: return "accept the next connection";
    case StepKind::DataConnect: return "data connect (slot " + std::to_string(step.slot) + ")";
    case StepKind::PassiveListen: return "passive listen (slot " + std::to_string(step.slot) + ")";
    case StepKind::SendEpsv: return "send 229 (slot " + std::to_string(step.slot) + ")";
    case StepKind::SendPasv: return "send 227 (slot " + std::to_string(step.slot) + ")";
    case StepKind::DataAccept: return "data accept (slot " + std::to_string(step.slot) + ")";
    case StepKind::DataSend: return "data send " + std::to_string(step.text.size()) + " bytes (slot " + std::to_string(step.slot) + ")";
    case StepKind::DataClose: return "data close (slot " + std::to_string(step.slot) + ")";
    case StepKind::DataReset: return "data reset (slot " + std::to_string(step.slot) + ")";
    case StepKind::DataWaitClose: return "wait for the client to close data (slot " + std::to_string(step.slot) + ")";
    case StepKind::HoldOpen: return "hold open";
    case StepKind::Call: return "call";
    }
    return "?";
}

// Ends the sending side with a FIN, then closes. The descriptor is taken by reference and set to
// -1, so a second call does nothing and can't close an unrelated file that has since been given
// the same number.
void close_graceful(int& fd) {
    if (fd < 0) return;
    shutdown(fd, SHUT_WR);
    close(fd);
    fd = -1;
}

void close_reset(int& fd) {
    if (fd < 0) return;
    // Linger switched on with a time of zero makes close() drop unsent data and send a reset
    // instead of a FIN, which the client sees as ECONNRESET.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
    fd = -1;
}

void close_listener(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A non-blocking listener on `address`, port chosen by the system. -1 with
// errno set when it cannot be had.
int open_listener(const std::string& address) {
    sockaddr_storage a;
    socklen_t len;
    if (!socket_address(address, 0, a, len)) {
        // socket_address() does not report through errno, but callers print strerror(errno) when
        // this function fails, so a value is set for them.
        errno = EINVAL;
        return -1;
    }
    // Non-blocking, so an accept after a successful poll can't hang if the waiting connection has
    // gone away in between.
    int fd = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 8) != 0) {
        // close() may overwrite errno, so the cause of the bind or listen failure is kept across
        // it.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Listeners are bound to port 0, so asking the socket is how the port the system picked becomes
// known.
bool local_address(int fd, sockaddr_storage& a) {
    socklen_t len = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
}

uint16_t port_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

// "<d><family><d><address><d><port><d>" (RFC 2428) as "a.b.c.d:port" or
// "[v6]:port"; "" when malformed or the address is not of its family.
std::string eprt_address(const std::string& arg) {
    if (arg.size() < 2 || arg[0] < 33 || arg[0] > 126) return "";
    const char d = arg[0];
    size_t a = arg.find(d, 1);
    // A delimiter that isn't found passes npos on to the next search, so the single test of c
    // covers all three.
    size_t b = a == std::string::npos ? a : arg.find(d, a + 1);
    size_t c = b == std::string::npos ? b : arg.find(d, b + 1);
    // The fourth delimiter must also be the last character: anything after it makes the argument
    // malformed.
    if (c == std::string::npos || c + 1 != arg.size()) return "";
    std::string family = arg.substr(1, a - 1), address = arg.substr(a + 1, b - a - 1),
                port = arg.substr(b + 1, c - b - 1);
    // Length and digits are checked before std::stoi, which therefore can't throw: five digits at
    // most reach it, and a value such as 99999 is turned down by the comparison.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        return "";
    sockaddr_storage sa;
    socklen_t len;
    if ((family != "1" && family != "2") || !socket_address(address, 0, sa, len) ||
        sa.ss_family != (family == "1" ? AF_INET : AF_INET6))
        return "";
    // The address is written back from its binary form and the port from its number, so different
    // spellings compare equal: port "00021" becomes 21.
    std::string text = address_text(sa);
    if (sa.ss_family == AF_INET6) text = "[" + text + "]";
    return text + ":" + std::to_string(std::stoi(port));
}

// The data address a PORT or EPRT line names, or "" for any other line.
std::string named_data_address(const std::string& line) {
    if (line.compare(0, 5, "EPRT ") == 0) return eprt_address(line.substr(5));
    unsigned h1, h2, h3, h4, p1, p2;
    if (line.compare(0, 5, "PORT ") == 0 &&
        std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6 && h1 < 256 &&
        h2 < 256 && h3 < 256 && h4 < 256 && p1 < 256 && p2 < 256) {
        return std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." +
               std::to_string(h4) + ":" + std::to_string(p1 * 256 + p2);
    }
    return "";
}

}  // namespace

// Accepts numeric addresses only, with no name lookup, and tries IPv4 before IPv6. The port is in
// host byte order. `len` is set only on success, to the size bind() and connect() need for that
// family.
bool socket_address(const std::string& address, uint16_t port, sockaddr_storage& out, socklen_t& len) {
    out = sockaddr_storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        len = sizeof v4;
        return true;
    }
    // Cleared again so that nothing from the IPv4 attempt is left in the IPv6 structure.
    out = sockaddr_storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        len = sizeof v6;
        return true;
    }
    return false;
}

// The address without its port, and IPv6 without brackets. A storage of any other family, such as
// a zeroed one, gives an empty string.
std::string address_text(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    }
    return text;
}

// Binds and listens on ::1 to find out, since a system can support IPv6 sockets and still have no
// loopback address to use.
bool ipv6_loopback_available() {
    int fd = open_listener("::1");
    if (fd < 0) return false;
    close(fd);
    return true;
}

// ---------------------------------------------------------------- Script

Script& Script::add(Step step) {
    // The builder methods only record steps; nothing touches a socket until the server's thread
    // plays them in this order. Returning the script is what lets calls be chained.
    steps.push_back(std::move(step));
    return *this;
}

// `from` means something different for each kind: the local address to bind for DataConnect, the
// address to listen on for PassiveListen, and the address to name in the 227 for SendPasv. Empty
// selects the default in each case.
Script& Script::slot_step(StepKind kind, int slot, std::string address) {
    Step s;
    s.kind = kind;
    s.slot = slot;
    s.from = std::move(address);
    return add(std::move(s));
}

// The line is given without its line ending, which do_expect() strips before it compares.
Script& Script::expect(std::string line) {
    Step s;
    s.kind = StepKind::Expect;
    s.text = std::move(line);
    return add(std::move(s));
}

Script& Script::expect_prefix(std::string prefix) {
    Step s;
    s.kind = StepKind::Expect;
    s.match = Match::Prefix;
    s.text = std::move(prefix);
    return add(std::move(s));
}

Script& Script::expect_any() {
    Step s;
    s.kind = StepKind::Expect;
    s.match = Match::Any;
    return add(std::move(s));
}

// The bytes go out exactly as given, so a reply needs its own "\r\n". A chunk of 0 sends them in
// one piece; otherwise the pause falls between pieces and not after the last.
Script& Script::send(std::string bytes, size_t chunk, int pause_ms) {
    Step s;
    s.kind = StepKind::Send;
    s.text = std::move(bytes);
    s.chunk = chunk;
    s.pause_ms = pause_ms;
    return add(std::move(s));
}

Script& Script::send_until_closed(std::string bytes, size_t chunk, int pause_ms) {
    send(std::move(bytes), chunk, pause_ms);
    // Marks the step that send() has just appended. A client that goes away halfway then ends the
    // step instead of failing the script.
    steps.back().lenient = true;
    return *this;
}

Script& Script::pause(int ms) {
    Step s;
    s.kind = StepKind::Pause;
    s.pause_ms = ms;
    return add(std::move(s));
}

Script& Script::close() {
    Step s;
    s.kind = StepKind::Close;
    return add(std::move(s));
}

Script& Script::reset() {
    Step s;
    s.kind = StepKind::Reset;
    return add(std::move(s));
}

Script& Script::wait_client_close() {
    Step s;
    s.kind = StepKind::WaitClientClose;
    return add(std::move(s));
}

// For second and later connections. The first is accepted by ScriptServer::run() before any step
// is played, so a script that begins with this step closes that one unused.
Script& Script::next_connection() {
    Step s;
    s.kind = StepKind::NextConnection;
    return add(std::move(s));
}

// Needs a PORT or EPRT from the client before it is played, because that is where the address to
// connect to comes from.
Script& Script::data_connect(int slot, std::string from) {
    return slot_step(StepKind::DataConnect, slot, std::move(from));
}

Script& Script::data_send(std::string bytes, size_t chunk, int pause_ms, int slot) {
    Step s;
    s.kind = StepKind::DataSend;
    s.text = std::move(bytes);
    s.chunk = chunk;
    s.pause_ms = pause_ms;
    s.slot = slot;
    return add(std::move(s));
}

Script& Script::data_send_until_closed(std::string bytes, size_t chunk, int pause_ms, int slot) {
    data_send(std::move(bytes), chunk, pause_ms, slot);
    steps.back().lenient = true;
    return *this;
}

Script& Script::data_close(int slot) { return slot_step(StepKind::DataClose, slot); }

Script& Script::data_reset(int slot) { return slot_step(StepKind::DataReset, slot); }

Script& Script::data_wait_close(int slot) { return slot_step(StepKind::DataWaitClose, slot); }

Script& Script::passive_listen(int slot) { return passive_listen_at("", slot); }

Script& Script::passive_listen_at(std::string address, int slot) {
    return slot_step(StepKind::PassiveListen, slot, std::move(address));
}

Script& Script::send_epsv(int slot) { return slot_step(StepKind::SendEpsv, slot); }

// `named_address` changes only what the 227 says. The listener and its port stay where
// passive_listen() put them, so a script can name an address other than the real one.
Script& Script::send_pasv(std::string named_address, int slot) {
    return slot_step(StepKind::SendPasv, slot, std::move(named_address));
}

Script& Script::data_accept(int slot) { return slot_step(StepKind::DataAccept, slot); }

// Lasts until stop() or the deadline, and neither counts as a failure here. Steps after it that
// need to wait will therefore fail.
Script& Script::hold_open() {
    Step s;
    s.kind = StepKind::HoldOpen;
    return add(std::move(s));
}

// `fn` runs on the server's thread with the mutex free, so it may call the server's accessors.
// Anything it shares with the test's thread needs its own synchronisation.
Script& Script::call(std::function<void()> fn) {
    Step s;
    s.kind = StepKind::Call;
    s.fn = std::move(fn);
    return add(std::move(s));
}

// Any password is accepted, since only the "PASS " prefix is checked. A FEAT sent at any point
// here is answered by do_expect() and needs no step.
Script& Script::login_anonymous(const std::string& user, const std::string& greeting) {
    return send(greeting)
        .expect("USER " + user)
        .send("331 Password required\r\n")
        .expect_prefix("PASS ")
        .send("230 Logged in\r\n")
        .expect("SYST")
        .send("215 UNIX Type: L8\r\n");
}

Script& Script::stat_listing(const std::string& path, const std::vector<std::string>& lines) {
    // The listing travels inside a multi-line reply on the control connection: "213-" opens it and
    // the line beginning "213 " ends it, so no data connection is involved.
    return expect("STAT " + path)
        .send("213-Status of " + path + ":\r\n" + crlf_lines(lines) + "213 End of status\r\n");
}

// Active mode over IPv4: a client that sends EPRT fails the first step.
Script& Script::port_listing(const std::string& path, const std::string& listing, size_t chunk) {
    expect_prefix("PORT ")
        .send("200 PORT command successful\r\n")
        .expect("LIST " + path)
        .send("150 Here comes the directory listing\r\n")
        .data_connect();
    return listing_over_data(listing, chunk);
}

Script& Script::epsv_listing(const std::string& path, const std::string& listing, size_t chunk) {
    // The order matters: the listener must exist before the 229 can state its port. The client may
    // connect before or after it sends LIST, as an early connection waits in the listener's queue
    // until data_accept().
    expect("EPSV").passive_listen().send_epsv().expect("LIST " + path).data_accept();
    return send("150 Here comes the directory listing\r\n").listing_over_data(listing, chunk);
}

Script& Script::pasv_listing(const std::string& path, const std::string& listing, size_t chunk) {
    expect("PASV").passive_listen().send_pasv().expect("LIST " + path).data_accept();
    return send("150 Here comes the directory listing\r\n").listing_over_data(listing, chunk);
}

Script& Script::listing_over_data(const std::string& listing, size_t chunk) {
    // Closing the data connection is how the client learns that the listing has ended, and the 226
    // then confirms it on the control connection.
    return data_send(listing, chunk).data_close().send("226 Directory send OK\r\n");
}

std::string crlf_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\r\n";
    return out;
}

// ---------------------------------------------------------------- the run

struct ScriptServer::Run {
    // A Run belongs to the server's thread, so its own fields need no lock. What tests read while
    // it runs is kept in the server and guarded by mutex_.
    ScriptServer& server;
    // One deadline for the whole script, not one for each step.
    Clock::time_point end;
    int control = -1;
    int data[2] = {-1, -1};
    int passive[2] = {-1, -1};  // passive-mode data listeners
    std::string pending;  // control bytes not yet consumed by an Expect
    bool peer_closed = false;
    // The step being played. fail() dereferences it, so it must be set before anything that can
    // fail.
    const Step* step = nullptr;

    Run(ScriptServer& s, Clock::time_point e) : server(s), end(e) {}
    ~Run() { close_all(); }

    void close_all() {
        // Each close leaves -1 behind, so run() can call this early and the destructor can repeat
        // it without harm.
        do_close();
        close_graceful(data[0]);
        close_graceful(data[1]);
        close_listener(passive[0]);
        close_listener(passive[1]);
    }

    // Takes the mutex, which is not recursive, so it must not be called with the mutex held. The
    // same goes for fail() and for each function that waits.
    bool stopping() {
        std::lock_guard<std::mutex> lock(server.mutex_);
        return server.stop_;
    }

    // Never negative, as poll() would take a negative timeout to mean forever.
    int ms_left() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    bool fail(const std::string& why) {
        // Adds the step's description to the reason; the server adds the step number. Returning
        // false lets callers report and give up in one statement.
        server.fail(describe(*step) + ": " + why);
        return false;
    }

    // Waits for `events` on fd. 1 ready, 0 deadline or stop, -1 error.
    int wait_for(int fd, short events) {
        for (;;) {
            if (stopping()) return 0;
            int left = ms_left();
            if (left == 0) return 0;
            pollfd p{fd, events, 0};
            // Sleeps 20 ms at most, or less when the deadline is nearer: with 7 ms left it polls
            // for 7.
            int r = poll(&p, 1, left < SLICE_MS ? left : SLICE_MS);
            // An error or hang-up on the socket also counts as ready. The caller's next recv, send
            // or getsockopt then tells what happened.
            if (r > 0) return 1;
            if (r < 0 && errno != EINTR) return -1;
        }
    }

    // Turns a wait_for() result other than 1 into a failure. It must be called straight after the
    // wait, while errno is still poll's.
    bool why_not_ready(int r) {
        if (r < 0) return fail(std::string("poll: ") + std::strerror(errno));
        return fail(stopping() ? "stopped" : "deadline reached");
    }

    bool accept_control() {
        int r = wait_for(server.listen_fd_, POLLIN);
        if (r != 1) return why_not_ready(r);
        control = accept4(server.listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (control < 0) return fail(std::string("accept: ") + std::strerror(errno));
        int one = 1;
        // With Nagle's algorithm off, small pieces leave at once, so the chunks and pauses of a
        // script are not merged while an acknowledgement is awaited.
        setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Lines left over from an earlier connection must not satisfy an Expect on this one.
        pending.clear();
        peer_closed = false;
        std::lock_guard<std::mutex> lock(server.mutex_);
        ++server.connections_;
        server.partial_.clear();  // a line cut off by the last close ends there
        return true;
    }

    // One receive on the control connection. 1 bytes, 0 closed, -1 failure.
    int read_control() {
        int r = wait_for(control, POLLIN);
        if (r != 1) {
            why_not_ready(r);
            return -1;
        }
        char buf[65536];
        ssize_t n = recv(control, buf, sizeof buf, 0);
        if (n > 0) {
            // Recorded before any Expect can match it, so once a PORT line has been accepted its
            // address is already there for DataConnect.
            server.record(buf, static_cast<size_t>(n));
            pending.append(buf, static_cast<size_t>(n));
            return 1;
        }
        // A reset counts as a close here: scripts care that the client has gone, not how it left.
        if (n == 0 || errno == ECONNRESET) {
            peer_closed = true;
            return 0;
        }
        // Nothing was read, but nothing is wrong either. The callers loop, so they simply wait
        // again.
        if (errno == EAGAIN || errno == EINTR) return 1;
        fail(std::string("recv: ") + std::strerror(errno));
        return -1;
    }

    bool do_expect() {
        if (control < 0) return fail("no control connection");
        for (;;) {
            // One receive can bring several lines or part of one. Each Expect takes a single line
            // and leaves the rest in `pending` for later steps.
            size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // Scripts that do not speak of FEAT play a server without it.
                if (line == "FEAT" && !(step->match == Match::Exact && step->text == "FEAT")) {
                    if (send_bytes(control, "502 FEAT not implemented\r\n", 0, 0) != 1) return fail("cannot answer FEAT");
                    // The step has not had its line yet, so it goes on waiting. Even expect_any()
                    // is not used up by a FEAT.
                    continue;
                }
                bool ok = step->match == Match::Any ||
                          (step->match == Match::Prefix && line.compare(0, step->text.size(), step->text) == 0) ||
                          (step->match == Match::Exact && line == step->text);
                if (!ok) return fail("got \"" + printable(line) + "\"");
                return true;
            }
            // Checked only once no complete line is left, so a client that sends QUIT and closes
            // at once still satisfies an Expect for QUIT.
            if (peer_closed) return fail("got the client's close");
            if (read_control() < 0) return false;
        }
    }

    // 1 all sent, 0 the peer went away, -1 failure already reported.
    int send_bytes(int fd, const std::string& bytes, size_t chunk, int pause_ms) {
        if (chunk == 0) chunk = bytes.size();
        size_t done = 0;
        while (done < bytes.size()) {
            // Ten bytes in chunks of 4 give piece ends of 4, 8 and 10. The inner loop repeats
            // until a piece is out, because a non-blocking send may take only part of it.
            size_t piece_end = done + chunk < bytes.size() ? done + chunk : bytes.size();
            while (done < piece_end) {
                int r = wait_for(fd, POLLOUT);
                if (r != 1) {
                    why_not_ready(r);
                    return -1;
                }
                // MSG_NOSIGNAL turns a send to a closed peer into EPIPE; the SIGPIPE it would
                // otherwise raise ends the whole test process by default.
                ssize_t n = ::send(fd, bytes.data() + done, piece_end - done, MSG_NOSIGNAL);
                if (n > 0) {
                    done += static_cast<size_t>(n);
                } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
                    return 0;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    fail(std::string("send: ") + std::strerror(errno));
                    return -1;
                }
            }
            // No pause follows the last piece, so ten bytes in chunks of 4 pause twice.
            // sleep_for() has already reported its failure when it returns false.
            if (pause_ms > 0 && done < bytes.size() && !sleep_for(pause_ms)) return -1;
        }
        return 1;
    }

    bool do_send(int fd, const std::string& bytes) {
        if (fd < 0) return fail("no connection to send on");
        // Chunk size and pause come from the current step, whichever connection the bytes go to. A
        // result of 0 passes only for a lenient step, while -1 fails even that one.
        int r = send_bytes(fd, bytes, step->chunk, step->pause_ms);
        if (r == 0 && !step->lenient) return fail("the client closed the connection");
        return r >= 0;
    }

    bool sleep_for(int ms) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            if (stopping()) return fail("stopped");
            if (ms_left() == 0) return fail("deadline reached");
            // poll() without descriptors is used as a plain sleep, cut into slices so that a stop
            // or the deadline ends a long pause early.
            poll(nullptr, 0, left < SLICE_MS ? static_cast<int>(left) : SLICE_MS);
        }
        return true;
    }

    // Lines that arrive while waiting are recorded by the server but otherwise ignored, so
    // commands such as QUIT need no step. With no connection open there is nothing to wait for and
    // the step succeeds.
    bool do_wait_client_close() {
        if (control < 0) return true;
        while (!peer_closed) {
            if (read_control() < 0) return false;
            // A FEAT the script leaves unanswered would hold the client up.
            for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                // The result is ignored because the client may already be gone, which is just what
                // this step waits for.
                if (line == "FEAT" || line == "FEAT\r") send_bytes(control, "502 FEAT not implemented\r\n", 0, 0);
            }
        }
        close_graceful(control);
        return true;
    }

    // Reading what is already waiting first keeps the kernel from answering
    // our close with a reset, so the client sees a clean end.
    void drain_control() {
        char buf[4096];
        while (control >= 0) {
            // Ends on an empty buffer, a close or an error alike; it never waits. The bytes are
            // recorded for the test but don't reach `pending`.
            ssize_t n = recv(control, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            server.record(buf, static_cast<size_t>(n));
        }
    }

    bool do_close() {
        // Drained twice: once for what is already there, and again after the FIN for bytes that
        // came in meanwhile.
        drain_control();
        if (control >= 0) shutdown(control, SHUT_WR);
        drain_control();
        close_graceful(control);
        return true;
    }

    bool parse_port(sockaddr_storage& to, socklen_t& len) {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(server.mutex_);
            // Copied in a block of its own so the mutex is free again before fail(), which locks
            // it. It holds the latest address named on any connection so far.
            text = server.last_port_;
        }
        // Searched from the end because an IPv6 address has colons of its own: in "[::1]:5000" the
        // one that counts is at index 5.
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) return fail("no PORT or EPRT command received");
        std::string address = text.substr(0, colon);
        if (address.size() > 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        // The number is known to be valid: record() stores only what named_data_address() built,
        // with a port of at most 65535.
        if (!socket_address(address, static_cast<uint16_t>(std::stoi(text.substr(colon + 1))), to, len))
            return fail("bad data address " + text);
        return true;
    }

    bool do_data_connect() {
        // A reference into the slot, so a socket that fails further down stays there for
        // close_all() to close.
        int& fd = data[step->slot];
        if (fd >= 0) return fail("data slot already connected");
        sockaddr_storage to;
        socklen_t to_len;
        if (!parse_port(to, to_len)) return false;
        fd = socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
        // Binding first sets the address the client sees the connection come from, with the port
        // left to the system. It must be of the same family as the target.
        if (!step->from.empty()) {
            sockaddr_storage from;
            socklen_t from_len;
            if (!socket_address(step->from, 0, from, from_len) || from.ss_family != to.ss_family)
                return fail("bad local address " + step->from + " for " + address_text(to));
            if (bind(fd, reinterpret_cast<sockaddr*>(&from), from_len) != 0)
                return fail(std::string("bind: ") + std::strerror(errno));
        }
        // A non-blocking connect normally reports EINPROGRESS. The socket becomes writable when
        // the attempt ends, well or badly, and SO_ERROR then tells which.
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), to_len) != 0 && errno != EINPROGRESS)
            return fail(std::string("connect: ") + std::strerror(errno));
        int r = wait_for(fd, POLLOUT);
        if (r != 1) return why_not_ready(r);
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return fail(std::string("connect: ") + std::strerror(err));
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }

    bool do_passive_listen() {
        int& fd = passive[step->slot];
        // An earlier listener on this slot is replaced, so a script can repeat the step and have a
        // fresh port each time.
        close_listener(fd);
        // By default the address of the control listener, so both are of the same family.
        const std::string& address = step->from.empty() ? server.listen_address_ : step->from;
        fd = open_listener(address);
        if (fd < 0) return fail("cannot listen on " + address + ": " + std::strerror(errno));
        return true;
    }

    bool listener_address(sockaddr_storage& a) {
        int fd = passive[step->slot];
        if (fd < 0) return fail("no passive listener on this slot");
        if (!local_address(fd, a)) return fail(std::string("getsockname: ") + std::strerror(errno));
        return true;
    }

    bool do_send_epsv() {
        sockaddr_storage a;
        if (!listener_address(a)) return false;
        // The 229 carries only a port, as in "(|||5000|)"; the client uses the address of its
        // control connection.
        return do_send(control, "229 Entering Extended Passive Mode (|||" + std::to_string(port_of(a)) + "|)\r\n");
    }

    bool do_send_pasv() {
        sockaddr_storage a;
        if (!listener_address(a)) return false;
        std::string named = step->from.empty() ? address_text(a) : step->from;
        sockaddr_storage v4;
        socklen_t len;
        // Also reached when the listener is on IPv6 and the script names no other address, since a
        // 227 has room for four address bytes only.
        if (!socket_address(named, 0, v4, len) || v4.ss_family != AF_INET)
            return fail("a 227 can only name an IPv4 address, not \"" + named + "\"");
        // The address is in network byte order, so its bytes in memory are already in the order
        // they are written: 127, 0, 0, 1.
        const auto* h = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in&>(v4).sin_addr);
        std::string numbers;
        for (int i = 0; i < 4; ++i) numbers += std::to_string(h[i]) + ",";
        uint16_t port = port_of(a);
        // The reverse of what named_data_address() does: port 5000 is written as 19,136.
        numbers += std::to_string(port / 256) + "," + std::to_string(port % 256);
        return do_send(control, "227 Entering Passive Mode (" + numbers + ").\r\n");
    }

    bool do_data_accept() {
        int& fd = data[step->slot];
        int& listener = passive[step->slot];
        if (fd >= 0) return fail("data slot already connected");
        if (listener < 0) return fail("no passive listener on this slot");
        int r = wait_for(listener, POLLIN);
        if (r != 1) return why_not_ready(r);
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return fail(std::string("accept: ") + std::strerror(errno));
        // A listener serves one connection. Another transfer on this slot needs a new
        // PassiveListen.
        close_listener(listener);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(server.mutex_);
        // The address only, without the port, so a test can check where the client connected from.
        server.data_peer_[step->slot] = address_text(peer);
        return true;
    }

    // Keeps whatever the client sends on the data connection until it closes or resets it. A slot
    // with no connection counts as already closed.
    bool do_data_wait_close() {
        int& fd = data[step->slot];
        if (fd < 0) return true;
        char buf[65536];
        for (;;) {
            int r = wait_for(fd, POLLIN);
            if (r != 1) return why_not_ready(r);
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                server.record_data(step->slot, buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || errno == ECONNRESET) break;
            if (errno != EAGAIN && errno != EINTR) return fail(std::string("recv: ") + std::strerror(errno));
        }
        close_graceful(fd);
        return true;
    }

    bool do_hold_open() {
        while (!stopping() && ms_left() > 0) poll(nullptr, 0, SLICE_MS);
        return true;
    }

    bool play(const Step& s) {
        // Set before the dispatch because fail() and most of the handlers read the slot, text or
        // timing from it.
        step = &s;
        switch (s.kind) {
        case StepKind::Expect: return do_expect();
        case StepKind::Send: return do_send(control, s.text);
        case StepKind::Pause: return sleep_for(s.pause_ms);
        case StepKind::Close: return do_close();
        case StepKind::Reset: close_reset(control); return true;
        case StepKind::WaitClientClose: return do_wait_client_close();
        case StepKind::NextConnection: do_close(); return accept_control();
        case StepKind::DataConnect: return do_data_connect();
        case StepKind::PassiveListen: return do_passive_listen();
        case StepKind::SendEpsv: return do_send_epsv();
        case StepKind::SendPasv: return do_send_pasv();
        case StepKind::DataAccept: return do_data_accept();
        case StepKind::DataSend: return do_send(data[s.slot], s.text);
        case StepKind::DataClose: close_graceful(data[s.slot]); return true;
        case StepKind::DataReset: close_reset(data[s.slot]); return true;
        case StepKind::DataWaitClose: return do_data_wait_close();
        case StepKind::HoldOpen: return do_hold_open();
        case StepKind::Call:
            if (s.fn) s.fn();
            return true;
        }
        return fail("unknown step");
    }
};

// ---------------------------------------------------------------- server

ScriptServer::ScriptServer(Script script, int deadline_ms)
    : ScriptServer(std::move(script), deadline_ms, "127.0.0.1") {}

ScriptServer::ScriptServer(Script script, int deadline_ms, std::string listen_address)
    : script_(std::move(script)), deadline_ms_(deadline_ms), listen_address_(std::move(listen_address)) {
    // Slots are checked here because the thread uses them as array indices without looking again.
    // No lock is needed, as the thread does not exist yet.
    for (const Step& s : script_.steps) {
        if (s.slot < 0 || s.slot > 1) failures_.push_back("data slot must be 0 or 1");
    }
    listen_fd_ = open_listener(listen_address_);
    sockaddr_storage a;
    if (listen_fd_ < 0 || !local_address(listen_fd_, a)) {
        failures_.push_back("cannot listen on " + listen_address_ + ": " + std::strerror(errno));
    } else {
        // The canonical spelling, so host() reads as a client would write it.
        listen_address_ = address_text(a);
        port_ = port_of(a);
    }
    if (!failures_.empty()) {
        // With no thread to run, the server counts as done, so wait_done() returns false at once
        // instead of using up its timeout.
        done_ = true;
        return;
    }
    // Started last, once the members it reads have been set.
    thread_ = std::thread([this] { run(); });
}

ScriptServer::~ScriptServer() {
    // The order is needed: the flag makes the thread leave its waits, and the listening socket may
    // be closed only after the join, since the thread polls and accepts on it.
    stop();
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) close(listen_fd_);
}

void ScriptServer::run() {
    // The time starts with the thread, so waiting for the first connection counts against the
    // deadline too.
    Run r(*this, Clock::now() + std::chrono::milliseconds(deadline_ms_));
    // Not part of the script: it only gives fail() something to describe if the first accept goes
    // wrong.
    Step first;
    first.kind = StepKind::NextConnection;
    r.step = &first;
    bool ok = r.accept_control();
    // The first step that fails ends the script, since later steps would be out of step with the
    // client.
    for (size_t i = 0; ok && i < script_.steps.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            step_index_ = i;
        }
        ok = r.play(script_.steps[i]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One past the last step means all were played. After a failure the index stays on the
        // step that failed.
        if (ok) step_index_ = script_.steps.size();
    }
    // Closing before the done flag is raised lets a test that saw
    // wait_done() rely on the server's sockets being closed.
    r.close_all();
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    done_cv_.notify_all();
}

void ScriptServer::fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Steps are numbered from one in messages, so index 0 is "step 1".
    failures_.push_back("step " + std::to_string(step_index_ + 1) + " (" + why + ")");
}

// Called for each receive, with line breaks anywhere. `received_` keeps the raw bytes, while
// `partial_` carries an unfinished line over: "NO" and then "OP\r\n" become the single line
// "NOOP".
void ScriptServer::record(const char* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.append(bytes, n);
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != '\n') {
            partial_ += bytes[i];
            continue;
        }
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        std::string named = named_data_address(partial_);
        // Other lines leave the last address in place; a newer PORT or EPRT replaces it.
        if (!named.empty()) last_port_ = std::move(named);
        lines_.push_back(std::move(partial_));
        // A moved-from string has no guaranteed content, so it is cleared before the next line is
        // built in it.
        partial_.clear();
    }
}

void ScriptServer::record_data(int slot, const char* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_received_[slot].append(bytes, n);
}

std::string ScriptServer::host() const {
    // Only an IPv6 address contains a colon, and it needs brackets to keep the port apart from it.
    bool v6 = listen_address_.find(':') != std::string::npos;
    return (v6 ? "[" + listen_address_ + "]" : listen_address_) + ":" + std::to_string(port_);
}

// True only if the script ended within the timeout with no failure. A timeout leaves the script
// running, so the call can be repeated.
bool ScriptServer::wait_done(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_; });
    return done_ && failures_.empty();
}

bool ScriptServer::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

void ScriptServer::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only asks: the thread notices the flag at its next check, and this call does not wait for
    // it. The destructor does.
    stop_ = true;
}

std::vector<std::string> ScriptServer::failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, as in the other accessors, because the thread may add to the original as soon as the
    // lock is released.
    return failures_;
}

std::vector<std::string> ScriptServer::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string ScriptServer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string ScriptServer::data_received(int slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A slot other than 0 or 1 gives an empty string instead of reading outside the array.
    return slot == 0 || slot == 1 ? data_received_[slot] : std::string();
}

int ScriptServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

std::string ScriptServer::last_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_port_;
}

std::string ScriptServer::data_peer(int slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot == 0 || slot == 1 ? data_peer_[slot] : std::string();
}

std::string ScriptServer::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const std::string& f : failures_) out += "script failure: " + f + "\n";
    if (!done_) {
        out += "script not finished; at step " + std::to_string(step_index_ + 1);
        // The index can equal the number of steps while `done_` is still false: for an empty
        // script, or while run() is closing its sockets after the last step.
        if (step_index_ < script_.steps.size()) out += " (" + describe(script_.steps[step_index_]) + ")";
        out += "\n";
    }
    out += "lines received:\n";
    for (const std::string& line : lines_) out += "  " + printable(line) + "\n";
    return out;
}

}  // namespace vtest
