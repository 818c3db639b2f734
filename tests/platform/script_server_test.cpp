// Self-tests of the helpers the other tests rely on: the scripted server
// seen through a plain blocking client, the real-server fixtures, the tree
// generator and the process runner.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <memory>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "support/real_servers.h"
#include "support/script_server.h"
#include "support/test_util.h"

using namespace vtest;

namespace {

// A blocking client with a receive timeout, so no test can hang on it.
struct Client {
    int fd = -1;
    int reads = 0;

    explicit Client(uint16_t port, const char* from = nullptr) : Client("127.0.0.1", port, from) {}
    Client(const std::string& address, uint16_t port, const char* from = nullptr) {
        sockaddr_storage to;
        socklen_t len;
        if (!socket_address(address, port, to, len)) return;
        fd = socket(to.ss_family, SOCK_STREAM, 0);
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (from) {
            sockaddr_storage a;
            socklen_t from_len;
            socket_address(from, 0, a, from_len);
            bind(fd, reinterpret_cast<sockaddr*>(&a), from_len);
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), len) != 0) {
            close(fd);
            fd = -1;
        }
    }
    explicit Client(int accepted) : fd(accepted) {
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }

    void send_text(const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }

    // Reads until `count` bytes arrived, the peer closed, or a timeout.
    std::string read_bytes(size_t count) {
        std::string out;
        char buf[65536];
        while (out.size() < count) {
            ssize_t n = recv(fd, buf, sizeof buf < count - out.size() ? sizeof buf : count - out.size(), 0);
            if (n <= 0) break;
            ++reads;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // Reads until `needle` has arrived (and returns everything up to it).
    std::string read_until(const std::string& needle) {
        std::string out;
        char c;
        while (out.find(needle) == std::string::npos && recv(fd, &c, 1, 0) == 1) out += c;
        return out;
    }

    // Reads to the end; returns what arrived and sets `how` to 0 for a clean
    // close, the errno otherwise.
    std::string read_to_end(int& how) {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            how = n == 0 ? 0 : errno;
            return out;
        }
    }
};

// A listening socket for the active-mode data connection, with the PORT
// command that names it.
struct DataListener {
    int fd = -1;
    uint16_t port = 0;

    explicit DataListener(const std::string& address = "0.0.0.0") {
        sockaddr_storage a;
        socklen_t len;
        socket_address(address, 0, a, len);
        fd = socket(a.ss_family, SOCK_STREAM, 0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        listen(fd, 5);
        len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~DataListener() { close(fd); }

    std::string port_command() const {
        return "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + "\r\n";
    }

    // Accepts one connection (the receive timeout bounds the wait) and gives
    // the peer's address.
    int accept_one(std::string* peer = nullptr) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        int c = accept(fd, reinterpret_cast<sockaddr*>(&a), &len);
        if (peer && c >= 0) *peer = address_text(a);
        return c;
    }
};

// The data port a 229 or 227 reply names, or 0.
uint16_t passive_reply_port(const std::string& reply) {
    unsigned h[4], p1, p2, port;
    size_t open = reply.find('(');
    if (open == std::string::npos) return 0;
    const char* args = reply.c_str() + open + 1;
    if (std::sscanf(args, "|||%u|)", &port) == 1) return static_cast<uint16_t>(port);
    if (std::sscanf(args, "%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3], &p1, &p2) == 6)
        return static_cast<uint16_t>(p1 * 256 + p2);
    return 0;
}

}  // namespace

TEST(ScriptServer, SendsBytesIntactWhateverTheChunking) {
    const std::string big_line = "211-" + std::string(1 << 20, 'x') + "\r\n";
    struct Case {
        std::string bytes;
        size_t chunk;
        int pause_ms;
        bool expect_pieces;
    };
    const std::vector<Case> cases = {
        {"220 hello\r\n", 0, 0, false},
        {"220 cut into single bytes\r\n", 1, 5, true},
        {std::string("220-a\rb\0c\x01\xff\r\n\r\n220 z\r\n", 21), 3, 5, true},
        {big_line, 65536, 0, false},
    };
    for (const Case& c : cases) {
        Script s;
        s.send(c.bytes, c.chunk, c.pause_ms).wait_client_close();
        ScriptServer server(s);
        {
            Client client(server.port());
            ASSERT_GE(client.fd, 0);
            EXPECT_EQ(client.read_bytes(c.bytes.size()), c.bytes) << "chunk " << c.chunk;
            if (c.expect_pieces) {
                EXPECT_GE(client.reads, 2) << "pauses should split the reply";
            }
        }
        EXPECT_TRUE(server.wait_done(5000)) << server.report();
    }
}

TEST(ScriptServer, ExpectMatchesAndReportsMismatch) {
    struct Case {
        Script script;
        std::string line;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({Script().expect("USER anonymous"), "USER anonymous\r\n", true});
    cases.push_back({Script().expect("USER anonymous"), "USER anonymous\n", true});
    cases.push_back({Script().expect("USER anonymous"), "USER bob\r\n", false});
    cases.push_back({Script().expect("USER anonymous"), "USER anonymous \r\n", false});
    cases.push_back({Script().expect_prefix("PASS "), "PASS secret\r\n", true});
    cases.push_back({Script().expect_prefix("PASS "), "PASSsecret\r\n", false});
    cases.push_back({Script().expect_any(), "\r\n", true});
    for (Case& c : cases) {
        c.script.send("200 seen\r\n");
        ScriptServer server(c.script);
        Client client(server.port());
        client.send_text(c.line);
        if (c.ok) {
            EXPECT_EQ(client.read_until("\r\n"), "200 seen\r\n");
        }
        EXPECT_EQ(server.wait_done(5000), c.ok) << c.line << server.report();
        if (!c.ok) {
            ASSERT_EQ(server.failures().size(), 1u);
            std::string f = server.failures()[0];
            EXPECT_NE(f.find("step 1"), std::string::npos) << f;
            std::string got = c.line.substr(0, c.line.find('\r'));
            EXPECT_NE(f.find("got \"" + got + "\""), std::string::npos) << f;
            // A failed script stops: the reply is never sent.
            int how = -1;
            EXPECT_EQ(client.read_to_end(how), "");
        }
        ASSERT_EQ(server.lines().size(), 1u);
    }
}

TEST(ScriptServer, RecordsEveryLineAndTheClientsClose) {
    Script s;
    s.send("220 hi\r\n").expect("USER a").wait_client_close();
    ScriptServer server(s);
    {
        Client client(server.port());
        client.read_until("\r\n");
        client.send_text("USER a\r\nPASS sec");  // the second line split
        usleep(20000);
        client.send_text("ret\r\nQUIT\r\ntail-without-lf");
    }
    ASSERT_TRUE(server.wait_done(5000)) << server.report();
    EXPECT_EQ(server.lines(), (std::vector<std::string>{"USER a", "PASS secret", "QUIT"}));
    EXPECT_EQ(server.received(), "USER a\r\nPASS secret\r\nQUIT\r\ntail-without-lf");
    EXPECT_EQ(server.connections(), 1);
}

TEST(ScriptServer, ClosesGracefullyOrWithReset) {
    for (bool reset : {false, true}) {
        Script s;
        s.send("220 bye\r\n");
        if (reset) {
            s.pause(50).reset();  // the pause lets the reply leave first
        } else {
            s.close();
        }
        ScriptServer server(s);
        Client client(server.port());
        client.read_until("\r\n");
        int how = -1;
        client.read_to_end(how);
        EXPECT_EQ(how, reset ? ECONNRESET : 0);
        EXPECT_TRUE(server.wait_done(5000)) << server.report();
    }
}

TEST(ScriptServer, ServesConnectionsInSequence) {
    Script s;
    s.send("220 one\r\n").wait_client_close().next_connection().send("220 two\r\n").wait_client_close();
    ScriptServer server(s);
    for (const char* greeting : {"220 one\r\n", "220 two\r\n"}) {
        Client client(server.port());
        EXPECT_EQ(client.read_until("\r\n"), greeting);
    }
    EXPECT_TRUE(server.wait_done(5000)) << server.report();
    EXPECT_EQ(server.connections(), 2);
}

TEST(ScriptServer, PortDataConnectionDeliversTheListing) {
    const std::string listing =
        "drwxr-xr-x   2 ftp ftp  4096 Jan 01 10:00 pub\r\n"
        "-rw-r--r--   1 ftp ftp 12345 Mar 03  1996 readme.txt\r\n";
    Script s;
    s.port_listing("/", listing, 7).wait_client_close();
    ScriptServer server(s);
    Client control(server.port());
    DataListener listener;
    control.send_text(listener.port_command());
    EXPECT_EQ(control.read_until("\r\n"), "200 PORT command successful\r\n");
    control.send_text("LIST /\r\n");
    EXPECT_EQ(control.read_until("\r\n"), "150 Here comes the directory listing\r\n");
    std::string peer;
    Client data(listener.accept_one(&peer));
    ASSERT_GE(data.fd, 0);
    EXPECT_EQ(peer, "127.0.0.1");
    int how = -1;
    EXPECT_EQ(data.read_to_end(how), listing);
    EXPECT_EQ(how, 0);
    EXPECT_EQ(control.read_until("\r\n"), "226 Directory send OK\r\n");
    close(control.fd);
    control.fd = -1;
    EXPECT_TRUE(server.wait_done(5000)) << server.report();
    EXPECT_EQ(server.last_port(), "127.0.0.1:" + std::to_string(listener.port));
}

TEST(ScriptServer, PassiveDataConnectionsDeliverTheListing) {
    const std::string listing = crlf_lines({"drwxr-xr-x   2 ftp ftp  4096 Jan 01 10:00 pub",
                                            "-rw-r--r--   1 ftp ftp   120 Mar 03  1996 readme.txt"});
    struct Case {
        Script script;
        std::string command;
        std::string reply_start;  // up to the port
        std::string tail;         // the replies after the listing
    };
    const std::string canned_tail = "150 Here comes the directory listing\r\n226 Directory send OK\r\n";
    std::vector<Case> cases;
    cases.push_back(
        {Script().epsv_listing("/", listing, 7), "EPSV", "229 Entering Extended Passive Mode (|||", canned_tail});
    cases.push_back(
        {Script().pasv_listing("/", listing), "PASV", "227 Entering Passive Mode (127,0,0,1,", canned_tail});
    // A server behind NAT naming its private address: the client has to
    // reach the listener on the control connection's host all the same.
    cases.push_back({Script()
                         .expect("PASV")
                         .passive_listen()
                         .send_pasv("10.1.2.3")
                         .expect("LIST /")
                         .data_accept()
                         .data_send(listing)
                         .data_close(),
                     "PASV", "227 Entering Passive Mode (10,1,2,3,", ""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.reply_start);
        c.script.wait_client_close();
        ScriptServer server(c.script);
        Client control(server.port());
        control.send_text(c.command + "\r\n");
        std::string reply = control.read_until("\r\n");
        EXPECT_EQ(reply.substr(0, c.reply_start.size()), c.reply_start) << reply;
        uint16_t port = passive_reply_port(reply);
        ASSERT_NE(port, 0) << reply;
        // LIST before the connect, as a client racing its own connect does.
        control.send_text("LIST /\r\n");
        Client data("127.0.0.1", port);
        ASSERT_GE(data.fd, 0);
        int how = -1;
        EXPECT_EQ(data.read_to_end(how), listing);
        EXPECT_EQ(how, 0);
        EXPECT_EQ(server.data_peer(), "127.0.0.1");
        EXPECT_LT(Client("127.0.0.1", port).fd, 0) << "the listener takes one connection only";
        EXPECT_EQ(control.read_until(c.tail), c.tail);
        close(control.fd);
        control.fd = -1;
        EXPECT_TRUE(server.wait_done(5000)) << server.report();
    }
}

TEST(ScriptServer, ServesOverIpv6BothWays) {
    // A machine without IPv6 loopback is no fault of the tests: skipped, even under CI.
    if (!ipv6_loopback_available()) GTEST_SKIP() << "this machine has no ::1 to listen on";
    Script s;
    s.epsv_listing("/", "passive\r\n")
        .expect_prefix("EPRT ")
        .send("200 EPRT command successful\r\n")
        .data_connect()
        .data_send("active\r\n")
        .data_close()
        .wait_client_close();
    ScriptServer server(s, 10000, "::1");
    EXPECT_EQ(server.host(), "[::1]:" + std::to_string(server.port()));
    Client control("::1", server.port());
    ASSERT_GE(control.fd, 0);

    control.send_text("EPSV\r\n");
    uint16_t port = passive_reply_port(control.read_until("\r\n"));
    ASSERT_NE(port, 0);
    control.send_text("LIST /\r\n");
    int how = -1;
    EXPECT_EQ(Client("::1", port).read_to_end(how), "passive\r\n");
    EXPECT_EQ(server.data_peer(), "::1");
    EXPECT_EQ(control.read_until("226 Directory send OK\r\n"),
              "150 Here comes the directory listing\r\n226 Directory send OK\r\n");

    DataListener listener("::1");
    control.send_text("EPRT |2|::1|" + std::to_string(listener.port) + "|\r\n");
    EXPECT_EQ(control.read_until("\r\n"), "200 EPRT command successful\r\n");
    std::string peer;
    Client data(listener.accept_one(&peer));
    EXPECT_EQ(peer, "::1");
    EXPECT_EQ(data.read_to_end(how), "active\r\n");
    close(control.fd);
    control.fd = -1;
    EXPECT_TRUE(server.wait_done(5000)) << server.report();
    EXPECT_EQ(server.last_port(), "[::1]:" + std::to_string(listener.port));
}

TEST(ScriptServer, LastPortReadsPortAndEprt) {
    struct Case {
        const char* line;
        const char* address;  // "" = not an address
    };
    const Case cases[] = {
        {"PORT 127,0,0,1,19,136", "127.0.0.1:5000"},
        {"EPRT |1|127.0.0.1|5000|", "127.0.0.1:5000"},
        {"EPRT |2|::1|5000|", "[::1]:5000"},
        {"EPRT !2!0:0:0:0:0:0:0:1!65535!", "[::1]:65535"},
        {"EPRT |1|::1|5000|", ""},
        {"EPRT |2|127.0.0.1|5000|", ""},
        {"EPRT |3|127.0.0.1|5000|", ""},
        {"EPRT |1|127.0.0.1|65536|", ""},
        {"EPRT |1|127.0.0.1|50x0|", ""},
        {"EPRT |1|127.0.0.1||", ""},
        {"EPRT |1|127.0.0.1|5000", ""},
        {"EPRT |1|127.0.0.1|5000||", ""},
    };
    for (const Case& c : cases) {
        Script s;
        s.expect_any().send("200 ok\r\n").wait_client_close();
        ScriptServer server(s);
        {
            Client client(server.port());
            client.send_text(std::string(c.line) + "\r\n");
            EXPECT_EQ(client.read_until("\r\n"), "200 ok\r\n");
        }
        EXPECT_TRUE(server.wait_done(5000)) << server.report();
        EXPECT_EQ(server.last_port(), c.address) << c.line;
    }
}

TEST(ScriptServer, DataConnectionsFromAForeignPeerAndTwice) {
    Script s;
    s.expect_prefix("PORT ")
        .data_connect(0, "127.0.0.2")
        .data_connect(1)
        .data_send("second\r\n", 0, 0, 1)
        .data_reset(1)
        .data_send("first\r\n")
        .data_close()
        .send("226 done\r\n")
        .wait_client_close();
    ScriptServer server(s);
    Client control(server.port());
    DataListener listener;
    control.send_text(listener.port_command());
    std::string peer1, peer2;
    Client first(listener.accept_one(&peer1));
    Client second(listener.accept_one(&peer2));
    EXPECT_EQ(peer1, "127.0.0.2");
    EXPECT_EQ(peer2, "127.0.0.1");
    int how = -1;
    EXPECT_EQ(second.read_to_end(how), "second\r\n");
    EXPECT_EQ(how, ECONNRESET);
    EXPECT_EQ(first.read_to_end(how), "first\r\n");
    EXPECT_EQ(how, 0);
    EXPECT_EQ(control.read_until("\r\n"), "226 done\r\n");
    close(control.fd);
    control.fd = -1;
    EXPECT_TRUE(server.wait_done(5000)) << server.report();
}

TEST(ScriptServer, DeadlineEndsAStalledScript) {
    // Stalled in three places: no client at all, a silent client, and a
    // client that never reads a large reply.
    for (int where = 0; where < 3; ++where) {
        Script s;
        if (where == 2) {
            s.send(std::string(64 << 20, 'x'));
        } else {
            s.expect("USER anonymous");
        }
        auto start = std::chrono::steady_clock::now();
        ScriptServer server(s, 300);
        std::unique_ptr<Client> client;
        if (where > 0) client = std::make_unique<Client>(server.port());
        EXPECT_FALSE(server.wait_done(5000));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(server.finished());
        EXPECT_LT(took, std::chrono::seconds(4));
        ASSERT_EQ(server.failures().size(), 1u);
        EXPECT_NE(server.failures()[0].find("deadline"), std::string::npos) << server.failures()[0];
        if (where == 1) {
            int how = -1;
            client->read_to_end(how);
            EXPECT_EQ(how, 0) << "the server's close should reach the client";
        }
    }
}

TEST(ScriptServer, HoldOpenUntilStopped) {
    Script s;
    s.send("220 hi\r\n").hold_open();
    ScriptServer server(s);
    Client client(server.port());
    client.read_until("\r\n");
    EXPECT_FALSE(server.wait_done(100));
    server.stop();
    EXPECT_TRUE(server.wait_done(2000)) << server.report();
}

TEST(RealServers, VsftpdServesAndRefuses) {
    TempDir tree;
    mkdir(tree.file("sub").c_str(), 0755);
    chmod(tree.path().c_str(), 0777);  // the fixture must make this servable
    for (bool refuse : {false, true}) {
        VsftpdOptions o;
        o.refuse_logins = refuse;
        RealServer server = start_vsftpd(tree.path(), o);
        VTEST_REQUIRE_SERVER(server);
        Client client(server.port);
        EXPECT_EQ(client.read_until("\r\n").substr(0, 4), "220 ");
        client.send_text("USER anonymous\r\n");
        EXPECT_EQ(client.read_until("\r\n").substr(0, 4), refuse ? "530 " : "230 ") << server.log();
        if (!refuse) {
            DataListener listener;
            client.send_text(listener.port_command());
            EXPECT_EQ(client.read_until("\r\n").substr(0, 4), "200 ");
            client.send_text("LIST /\r\n");
            Client data(listener.accept_one());
            int how = -1;
            std::string listing = data.read_to_end(how);
            EXPECT_NE(listing.find(" sub\r\n"), std::string::npos) << listing;
        }
        pid_t pid = server.pid;
        server.stop();
        EXPECT_NE(kill(pid, 0), 0) << "stopped and reaped";
    }
}

TEST(RealServers, PyftpdlibServesAnonymousAndAUser) {
    TempDir tree;
    mkdir(tree.file("sub").c_str(), 0755);
    PyftpdOptions o;
    o.user = "tester";
    o.password = "pw";
    RealServer server = start_pyftpdlib(tree.path(), o);
    VTEST_REQUIRE_SERVER(server);
    struct Login {
        const char* user;
        const char* pass;
        const char* reply;
    };
    for (Login l : {Login{"anonymous", "a@b", "230 "}, Login{"tester", "pw", "230 "}, Login{"tester", "no", "530 "}}) {
        Client client(server.port);
        EXPECT_EQ(client.read_until("\r\n").substr(0, 4), "220 ");
        client.send_text(std::string("USER ") + l.user + "\r\n");
        EXPECT_EQ(client.read_until("\r\n").substr(0, 4), "331 ");
        client.send_text(std::string("PASS ") + l.pass + "\r\n");
        EXPECT_EQ(client.read_until("\r\n").substr(0, 4), l.reply) << l.user << "/" << l.pass;
    }
}

TEST(GenTree, CountsNamesAndSparseSizes) {
    TempDir dir;
    std::string root = dir.file("tree");
    ProcessOptions o;
    o.timeout_ms = 20000;
    ProcessResult r = run_process({system_python(), source_dir() + "/tools/gen_tree.py", root, "--breadth", "2",
                                   "--depth", "2", "--files", "3", "--blanks", "--utf8", "--big", "--manifest",
                                   dir.file("manifest")},
                                  o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 2 + 4 directories below the root, 3 files in each of the 7.
    EXPECT_NE(r.out.find("dirs=6 files=21"), std::string::npos) << r.out;
    std::string manifest = read_file(dir.file("manifest"));
    int dirs = 0, files = 0;
    bool blank = false, utf8 = false, big = false;
    size_t pos = 0;
    while (pos < manifest.size()) {
        size_t end = manifest.find('\n', pos);
        std::string line = manifest.substr(pos, end - pos);
        pos = end + 1;
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        std::string type = line.substr(0, t1), path = line.substr(t2 + 1);
        unsigned long long size = std::stoull(line.substr(t1 + 1, t2 - t1 - 1));
        struct stat st;
        ASSERT_EQ(stat((root + path).c_str(), &st), 0) << path;
        (type == "d" ? dirs : files)++;
        if (type == "f") {
            EXPECT_EQ(static_cast<unsigned long long>(st.st_size), size) << path;
            if (size > (4ull << 30)) big = true;
            EXPECT_LT(st.st_blocks, 64) << "sparse: " << path;
        }
        blank |= path.find(' ') != std::string::npos;
        for (unsigned char c : path) utf8 |= c >= 0x80;
    }
    EXPECT_EQ(dirs, 6);
    EXPECT_EQ(files, 21);
    EXPECT_TRUE(blank);
    EXPECT_TRUE(utf8);
    EXPECT_TRUE(big);
}

TEST(TestUtil, RunProcessCapturesAndKillsOnTimeout) {
    ProcessOptions o;
    o.timeout_ms = 5000;
    o.stdin_text = "fed\n";
    ProcessResult r = run_process({"sh", "-c", "read x; echo \"out $x\"; echo err >&2; exit 3"}, o);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out fed\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timed_out);

    // A child that keeps its output open is killed at the deadline.
    o.timeout_ms = 200;
    o.stdin_text.clear();
    auto start = std::chrono::steady_clock::now();
    r = run_process({"sh", "-c", "echo partial; exec sleep 30"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_EQ(r.out, "partial\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ(run_process({"/nonexistent/program"}, o).exit_code, 127);
}
