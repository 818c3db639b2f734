// TLS client connections driven by the loop's socket events, against a
// blocking OpenSSL server on a thread of the test: echo both ways, how a
// stream can end, session resumption in TLS 1.2 and 1.3, failed handshakes,
// and what the certificate check and the fingerprint say.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async_socket.h"
#include "platform/loop_fixture.h"
#include "platform/net_address.h"
#include "platform/tls.h"
#include "support/test_util.h"
#include "support/tls_certs.h"

namespace {

using vtest::CertPair;

const vtest::TestCerts& certs() { return vtest::test_certs(); }

// ---- the server: blocking OpenSSL on a thread, every wait bounded ----

struct Conn {
    SSL* ssl = nullptr;
    int fd = -1;
};
using Serve = std::function<void(Conn&)>;

void set_timeouts(int fd) {
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

PfAddress loopback(uint16_t port) {
    PfAddress a;
    pf_address_from_text("127.0.0.1", port, &a);
    return a;
}

std::string openssl_errors() {
    char text[256] = "";
    unsigned long code = ERR_get_error();
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Accepts one connection per step, in order, handshakes it (unless made
// without a certificate: then the step gets the bare socket) and runs the
// step on it. Connections stay open until the last step is done, as a
// control connection does while its data connections come and go.
class TestServer {
public:
    explicit TestServer(const CertPair* cert, int max_version = 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        PfAddress a = loopback(0);
        bind(listener, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
        listen(listener, 8);
        set_timeouts(listener);  // bounds accept too
        socklen_t length = sizeof a.storage;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a.storage), &length);
        port = pf_address_port(&a);
        if (cert == nullptr) return;
        ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, cert->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, cert->key.c_str(), SSL_FILETYPE_PEM) != 1)
            failure = "server certificate: " + openssl_errors();
        if (max_version != 0) SSL_CTX_set_max_proto_version(ctx, max_version);
    }
    ~TestServer() {
        finish();
        close(listener);
        SSL_CTX_free(ctx);
    }

    void start(std::vector<Serve> steps) {
        thread = std::thread([this, steps = std::move(steps)] { run(steps); });
    }
    // Waits for the thread; what it recorded may be read after this.
    void finish() {
        if (thread.joinable()) thread.join();
    }

    uint16_t port = 0;
    std::vector<std::string> sni;  // per TLS connection: the name the client sent, "" none
    std::vector<bool> resumed;     // per TLS connection, as the server saw it
    std::string failure;

private:
    void run(const std::vector<Serve>& steps) {
        std::vector<Conn> open;
        for (const Serve& step : steps) {
            Conn c;
            c.fd = accept(listener, nullptr, nullptr);
            if (c.fd < 0) {
                failure += "accept timed out; ";
                break;
            }
            set_timeouts(c.fd);
            if (ctx != nullptr) {
                c.ssl = SSL_new(ctx);
                SSL_set_fd(c.ssl, c.fd);
                if (SSL_accept(c.ssl) != 1) {
                    failure += "server handshake: " + openssl_errors() + "; ";
                    open.push_back(c);
                    break;
                }
                const char* name = SSL_get_servername(c.ssl, TLSEXT_NAMETYPE_host_name);
                sni.push_back(name ? name : "");
                resumed.push_back(SSL_session_reused(c.ssl) == 1);
            }
            open.push_back(c);
            step(open.back());
        }
        for (Conn& c : open) {
            SSL_free(c.ssl);
            if (c.fd >= 0) close(c.fd);
        }
    }

    int listener = -1;
    SSL_CTX* ctx = nullptr;
    std::thread thread;
};

// Steps.
Serve answer(const std::string& expect, const std::string& reply, std::string* got) {
    return [=](Conn& c) {
        std::string in(expect.size(), '\0');
        size_t n = 0;
        if (SSL_read_ex(c.ssl, in.data(), in.size(), &n) == 1) *got = in.substr(0, n);
        SSL_write_ex(c.ssl, reply.data(), reply.size(), &n);
    };
}

// Echoes `total` bytes, sends close_notify and waits for the client's.
Serve echo(size_t total, bool* client_closed) {
    return [=](Conn& c) {
        std::vector<char> buffer(16384);
        size_t done = 0;
        while (done < total) {
            size_t n = 0;
            if (SSL_read_ex(c.ssl, buffer.data(), buffer.size(), &n) != 1) return;
            size_t written = 0;
            if (SSL_write_ex(c.ssl, buffer.data(), n, &written) != 1) return;
            done += n;
        }
        SSL_shutdown(c.ssl);
        size_t n = 0;
        *client_closed = SSL_read_ex(c.ssl, buffer.data(), buffer.size(), &n) == 0 &&
                         SSL_get_error(c.ssl, 0) == SSL_ERROR_ZERO_RETURN;
    };
}

void write_all(Conn& c, const std::string& data) {
    size_t n = 0;
    if (!data.empty()) SSL_write_ex(c.ssl, data.data(), data.size(), &n);
}

void raw_write(Conn& c, const std::string& bytes) {
    if (send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return;
}

void cut(Conn& c) { shutdown(c.fd, SHUT_WR); }

// ---- the client side, through the loop ----

std::string pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// What a read loop has seen: the bytes and how the stream ended (0 at
// close_notify, else the error code; -2 not yet).
struct Received {
    std::string data;
    int end = -2;
    int held = 0;  // reads that left decrypted bytes for pf_tls_pending
};

// One receive, then whatever pf_tls_pending says is held, as the session
// reads on each FD_READ: a small buffer, so records are left half read.
// True when the stream has ended or `want` bytes are in.
bool read_some(PfTls* tls, Received& r, size_t want) {
    char buffer[1000];
    for (;;) {
        int n = pf_tls_recv(tls, buffer, sizeof buffer);
        if (n > 0) {
            r.data.append(buffer, static_cast<size_t>(n));
            if (pf_tls_pending(tls) > 0) {
                ++r.held;
                continue;
            }
            return want != 0 && r.data.size() >= want;
        }
        if (n == 0) {
            r.end = 0;
            return true;
        }
        if (pf_last_error() == PF_EWOULDBLOCK) return false;
        r.end = pf_last_error();
        return true;
    }
}

class TlsTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        if (!certs().ok) VTEST_MISSING("test certificates: " << certs().error);
        // Read when the context loads its trust store, so set before that.
        setenv("SSL_CERT_FILE", certs().ca.c_str(), 1);
        msg = pf_register_message("tls-test");
        char why[256];
        context = pf_tls_context_new(why, sizeof why);
        ASSERT_NE(context, nullptr) << why;
    }
    void TearDown() override {
        for (PfTls* tls : connections) pf_tls_free(tls);
        for (PfSocket s : sockets) pf_close_socket(s);
        pf_tls_context_free(context);
        unsetenv("SSL_CERT_FILE");
        LoopTest::TearDown();
    }

    // Runs step() now and then on each event of socket s only, until it
    // returns true or the deadline passes: a stall means an event that
    // never came.
    bool on_events(PfSocket s, const std::function<bool()>& step, uint32_t ms = 5000) {
        size_t next = seen().size();
        bool done = step();
        run_until(window, [&] {
            while (!done && next < seen().size()) {
                const SeenMsg m = seen()[next++];
                if (m.message == msg && m.wparam == static_cast<uintptr_t>(s)) done = step();
            }
            return done;
        }, ms);
        return done;
    }

    // A TLS client on a new connection to the server's port (nullptr when
    // the TCP connection failed).
    PfTls* open(uint16_t port, const char* name, const PfTls* resume_from = nullptr) {
        PfSocket s = pf_socket(AF_INET, SOCK_STREAM, 0);
        if (s == PF_INVALID_SOCKET) return nullptr;
        sockets.push_back(s);
        pf_async_select(s, window, msg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
        PfAddress to = loopback(port);
        pf_connect(s, &to);
        size_t from = seen().size();
        bool connected = run_until(window, [&] {
            for (size_t i = from; i < seen().size(); ++i)
                if (seen()[i].wparam == static_cast<uintptr_t>(s) && pf_select_event(seen()[i].lparam) == FD_CONNECT)
                    return pf_select_error(seen()[i].lparam) == 0;
            return false;
        });
        if (!connected) return nullptr;
        PfTls* tls = pf_tls_new(context, s, name, resume_from);
        if (tls != nullptr) {
            connections.push_back(tls);
            socket_of.push_back(s);
        }
        return tls;
    }
    PfSocket socket(const PfTls* tls) const {
        for (size_t i = 0; i < connections.size(); ++i)
            if (connections[i] == tls) return socket_of[i];
        return PF_INVALID_SOCKET;
    }

    // 1 done, -1 failed, 0 still waiting at the deadline.
    int handshake(PfTls* tls) {
        int result = 0;
        on_events(socket(tls), [&] { return (result = pf_tls_handshake(tls)) != 0; });
        return result;
    }
    Received read(PfTls* tls, size_t want = 0) {
        Received r;
        on_events(socket(tls), [&] { return read_some(tls, r, want); });
        return r;
    }
    bool send(PfTls* tls, const std::string& data) {
        size_t sent = 0;
        return on_events(socket(tls), [&] {
            while (sent < data.size()) {
                int n = pf_tls_send(tls, data.data() + sent, static_cast<int>(data.size() - sent));
                if (n < 0) return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        });
    }
    // The control connection's first exchange; with TLS 1.3 the session
    // tickets are read on the way.
    bool ping(PfTls* tls) { return send(tls, "ping") && read(tls, 4).data == "pong"; }

    uint32_t msg = 0;
    PfTlsContext* context = nullptr;
    std::vector<PfSocket> sockets;
    std::vector<PfTls*> connections;
    std::vector<PfSocket> socket_of;
};

}  // namespace

TEST_F(TlsTest, EchoesBothWaysAtOnceAndEndsWithCloseNotifyEachWay) {
    const std::string out = pattern(300000, 7);
    bool client_closed = false;
    TestServer server(&certs().good);
    server.start({echo(out.size(), &client_closed)});
    PfTls* tls = open(server.port, "localhost");
    ASSERT_NE(tls, nullptr);
    ASSERT_EQ(handshake(tls), 1) << pf_tls_error_text(tls) << server.failure;
    EXPECT_STREQ(pf_tls_protocol(tls), "TLSv1.3");
    EXPECT_FALSE(pf_tls_resumed(tls));

    // Sending and reading in turn on every event: the server echoes while
    // the client still sends, so both directions fill up and wait.
    Received in;
    size_t sent = 0;
    on_events(socket(tls), [&] {
        while (sent < out.size()) {
            int n = pf_tls_send(tls, out.data() + sent, static_cast<int>(out.size() - sent));
            if (n < 0) {
                EXPECT_EQ(pf_last_error(), PF_EWOULDBLOCK);
                break;
            }
            sent += static_cast<size_t>(n);
        }
        bool ended = read_some(tls, in, 0);
        return ended || (sent == out.size() && in.data.size() >= out.size());
    }, 20000);
    EXPECT_EQ(sent, out.size());
    EXPECT_TRUE(in.data == out) << in.data.size() << " of " << out.size() << " bytes came back";
    EXPECT_GT(in.held, 0) << "no read ever left bytes held by TLS";

    EXPECT_EQ(read(tls).end, 0) << pf_tls_error_text(tls);
    pf_tls_close(tls);
    server.finish();
    EXPECT_TRUE(client_closed) << server.failure;
    EXPECT_EQ(pf_tls_full_handshakes(context), 1u);
}

struct EndRow {
    const char* name;
    std::function<void(Conn&)> end;
    int expected;  // 0: close_notify
};
void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }

class TlsEndTest : public TlsTest, public ::testing::WithParamInterface<EndRow> {};

TEST_P(TlsEndTest, LastBytesThenHowTheStreamEnded) {
    const EndRow& row = GetParam();
    TestServer server(&certs().good);
    server.start({[&](Conn& c) {
        write_all(c, "last words");
        row.end(c);
        // Held open until the client has seen the end: no FIN of ours muddles it.
        char byte;
        SSL_read(c.ssl, &byte, 1);
    }});
    PfTls* tls = open(server.port, "localhost");
    ASSERT_NE(tls, nullptr);
    ASSERT_EQ(handshake(tls), 1) << pf_tls_error_text(tls) << server.failure;
    Received r = read(tls);
    EXPECT_EQ(r.data, "last words");
    EXPECT_EQ(r.end, row.expected) << pf_tls_error_text(tls);
    if (row.expected == PF_TLS_FAILED) {
        EXPECT_STRNE(pf_tls_error_text(tls), "");
    }
    pf_tls_close(tls);
    pf_close_socket(socket(tls));
    sockets.clear();
    server.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TlsEndTest,
    ::testing::Values(EndRow{"CloseNotify", [](Conn& c) { SSL_shutdown(c.ssl); }, 0},
                      EndRow{"ClosedWithoutCloseNotify", cut, PF_TLS_TRUNCATED},
                      // A record header promising 64 bytes, 3 of them sent.
                      EndRow{"ClosedInsideARecord",
                             [](Conn& c) {
                                 raw_write(c, std::string("\x17\x03\x03\x00\x40" "abc", 8));
                                 cut(c);
                             },
                             PF_TLS_TRUNCATED},
                      EndRow{"ForgedRecord",
                             [](Conn& c) { raw_write(c, std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x')); },
                             PF_TLS_FAILED}),
    [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

struct VersionRow {
    int max_version;
    const char* protocol;
};
void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.protocol; }

class TlsResumeTest : public TlsTest, public ::testing::WithParamInterface<VersionRow> {};

// The FTPS pattern: a control connection, then data connections that must
// resume its session, one of them cut by the server; then one that does not ask.
TEST_P(TlsResumeTest, DataConnectionsResumeTheControlConnectionsSession) {
    const VersionRow& row = GetParam();
    std::string got;
    TestServer server(&certs().good, row.max_version);
    server.start({answer("ping", "pong", &got), cut, [](Conn& c) { SSL_shutdown(c.ssl); },
                  [](Conn& c) { SSL_shutdown(c.ssl); }});

    PfTls* control = open(server.port, "localhost");
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(handshake(control), 1) << pf_tls_error_text(control) << server.failure;
    EXPECT_STREQ(pf_tls_protocol(control), row.protocol);
    ASSERT_TRUE(ping(control)) << server.failure;

    PfTls* cut_off = open(server.port, "localhost", control);
    ASSERT_NE(cut_off, nullptr);
    ASSERT_EQ(handshake(cut_off), 1) << pf_tls_error_text(cut_off) << server.failure;
    EXPECT_TRUE(pf_tls_resumed(cut_off));
    EXPECT_EQ(read(cut_off).end, PF_TLS_TRUNCATED);

    // A cut data connection must not spoil the session for the next one.
    PfTls* data = open(server.port, "localhost", control);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(handshake(data), 1) << pf_tls_error_text(data) << server.failure;
    EXPECT_TRUE(pf_tls_resumed(data));
    EXPECT_STREQ(pf_tls_protocol(data), row.protocol);
    EXPECT_EQ(read(data).end, 0);
    EXPECT_EQ(pf_tls_full_handshakes(context), 1u);

    PfTls* fresh = open(server.port, "localhost");
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(handshake(fresh), 1) << pf_tls_error_text(fresh) << server.failure;
    EXPECT_FALSE(pf_tls_resumed(fresh));
    EXPECT_EQ(pf_tls_full_handshakes(context), 2u);

    server.finish();
    EXPECT_EQ(got, "ping");
    EXPECT_EQ(server.resumed, (std::vector<bool>{false, true, true, false})) << server.failure;
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsResumeTest,
                         ::testing::Values(VersionRow{TLS1_2_VERSION, "TLSv1.2"}, VersionRow{TLS1_3_VERSION, "TLSv1.3"}),
                         [](const ::testing::TestParamInfo<VersionRow>& info) {
                             std::string name = info.param.protocol;
                             name.erase(name.find('.'), 1);
                             return name;
                         });

struct VerifyRow {
    const char* name;
    const CertPair* (*cert)();
    const char* peer_name;  // nullptr: no name checked
    long expected;
    const char* sni;  // what the server is told
};
void PrintTo(const VerifyRow& row, std::ostream* os) { *os << row.name; }

class TlsVerifyTest : public TlsTest, public ::testing::WithParamInterface<VerifyRow> {};

TEST_P(TlsVerifyTest, ChainAndNameCheckedWithoutFailingTheHandshake) {
    const VerifyRow& row = GetParam();
    const CertPair& cert = *row.cert();
    TestServer server(&cert);
    server.start({[](Conn& c) { SSL_shutdown(c.ssl); }});
    PfTls* tls = open(server.port, row.peer_name);
    ASSERT_NE(tls, nullptr);
    ASSERT_EQ(handshake(tls), 1) << pf_tls_error_text(tls) << server.failure;
    EXPECT_EQ(pf_tls_verify_error(tls), row.expected) << pf_tls_verify_text(pf_tls_verify_error(tls));
    EXPECT_STRNE(pf_tls_verify_text(row.expected), "");
    char fingerprint[PF_TLS_FINGERPRINT_SIZE];
    pf_tls_fingerprint(tls, fingerprint);
    EXPECT_EQ(fingerprint, cert.fingerprint);
    server.finish();
    EXPECT_EQ(server.sni, std::vector<std::string>{row.sni});
}

const CertPair* good() { return &certs().good; }
const CertPair* other_host() { return &certs().other_host; }
const CertPair* expired() { return &certs().expired; }
const CertPair* self_signed() { return &certs().self_signed; }

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsVerifyTest,
    ::testing::Values(VerifyRow{"RightName", good, "localhost", X509_V_OK, "localhost"},
                      VerifyRow{"IPv4InTheAddressEntries", good, "127.0.0.1", X509_V_OK, ""},
                      VerifyRow{"IPv6InTheAddressEntries", good, "::1", X509_V_OK, ""},
                      VerifyRow{"AddressNotInTheCertificate", good, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
                      VerifyRow{"WrongName", other_host, "localhost", X509_V_ERR_HOSTNAME_MISMATCH, "localhost"},
                      VerifyRow{"NoNameChecksTheChainOnly", other_host, nullptr, X509_V_OK, ""},
                      VerifyRow{"Expired", expired, "localhost", X509_V_ERR_CERT_HAS_EXPIRED, "localhost"},
                      VerifyRow{"UntrustedSelfSigned", self_signed, "localhost", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                                "localhost"}),
    [](const ::testing::TestParamInfo<VerifyRow>& info) { return std::string(info.param.name); });

struct RefusalRow {
    const char* name;
    std::function<void(Conn&)> serve;
};
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class TlsRefusalTest : public TlsTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(TlsRefusalTest, HandshakeFailsWithAReason) {
    TestServer server(nullptr);
    server.start({GetParam().serve});
    PfTls* tls = open(server.port, "localhost");
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(handshake(tls), -1);
    EXPECT_EQ(pf_last_error(), PF_TLS_FAILED);
    EXPECT_STRNE(pf_tls_error_text(tls), "");
    char fingerprint[PF_TLS_FINGERPRINT_SIZE];
    pf_tls_fingerprint(tls, fingerprint);
    EXPECT_STREQ(fingerprint, "");
    EXPECT_NE(pf_tls_verify_error(tls), X509_V_OK);
    EXPECT_EQ(pf_tls_full_handshakes(context), 0u);
    server.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsRefusalTest,
    ::testing::Values(RefusalRow{"ClosesAtOnce", cut},
                      RefusalRow{"SpeaksPlainFtp",
                                 [](Conn& c) {
                                     raw_write(c, "220 plain FTP here\r\n");
                                     char buffer[512];
                                     recv(c.fd, buffer, sizeof buffer, 0);
                                 }}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });
