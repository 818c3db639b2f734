// Whole runs over TLS (FTPS) against real servers and against a server that
// misbehaves on purpose: every listing method in explicit and implicit TLS
// gives the report plain FTP gives, certificates are judged as the settings
// say, a password never crosses the network in the clear, and a listing
// whose TLS stream is cut counts as cut.
#include <algorithm>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/real_servers.h"
#include "support/test_util.h"
#include "support/tls_certs.h"

using vtest::TempDir;

namespace {

struct TlsRun {
    vtest::ProcessResult result;
    std::string text;  // the text report, "" when there is none
    std::string trace;
};

// One run in `work` with the settings given; the test authority is trusted
// through SSL_CERT_FILE unless `trust_ca` is false.
TlsRun run_vantrel(const TempDir& work, const std::string& host, const std::string& extra, bool trust_ca = true) {
    const vtest::TestCerts& certs = vtest::test_certs();
    vtest::write_file(work.file("site.VTR"),
                      "[General]\r\nHost=" + host + "\r\nMyRootIs=/\r\nTimeout=10\r\nTrace=1\r\n" + extra);
    vtest::ProcessOptions options;
    options.cwd = work.path();
    options.timeout_ms = 60000;
    if (trust_ca) options.env = {"SSL_CERT_FILE=" + certs.ca};
    TlsRun run;
    run.result = vtest::run_process({vtest::vantrel_binary(), "site.VTR"}, options);
    if (vtest::file_exists(work.file("DAVIR/" + host))) run.text = vtest::read_file(work.file("DAVIR/" + host));
    if (vtest::file_exists(work.file(host + ".DBG"))) run.trace = vtest::read_file(work.file(host + ".DBG"));
    return run;
}

std::string describe(const TlsRun& run) {
    return "exit " + std::to_string(run.result.exit_code) + "\nstderr: " + run.result.err + "\nreport:\n" + run.text +
           "\ntrace:\n" + run.trace.substr(0, 4000);
}

#define REQUIRE_CERTS()                                                          \
    do {                                                                         \
        if (!vtest::test_certs().ok) VTEST_MISSING(vtest::test_certs().error);   \
    } while (0)

// The misbehaving server: one connection, then it exits by itself.
struct FaultServer {
    pid_t pid = -1;
    uint16_t port = 0;
    TempDir dir;
    explicit FaultServer(const std::string& mode) {
        const vtest::TestCerts& certs = vtest::test_certs();
        const std::string port_file = dir.file("port");
        pid = vtest::spawn_process({vtest::system_python(), vtest::source_dir() + "/tools/ftps_fault_server.py", mode,
                                    "--cert", certs.good.cert, "--key", certs.good.key, "--port-file", port_file},
                                   dir.file("log"));
        for (int i = 0; i < 100 && !vtest::file_exists(port_file); ++i) usleep(50000);
        if (vtest::file_exists(port_file)) port = static_cast<uint16_t>(std::stoi(vtest::read_file(port_file)));
    }
    ~FaultServer() {
        if (pid > 0) vtest::stop_process(pid);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// A listing's TLS stream that ends without close_notify counts as cut: the
// run ends, keeping the entries read before the cut; a refused PROT P ends
// the run before anything is listed.
TEST(TlsFaults, CutStreamAndRefusedProtection) {
    REQUIRE_CERTS();
    {
        FaultServer server("cut-data");
        ASSERT_NE(server.port, 0) << vtest::read_file(server.dir.file("log"));
        TempDir work;
        TlsRun run = run_vantrel(work, server.host(), "Tls=1\r\nTlsVerify=0\r\n");
        EXPECT_EQ(run.result.exit_code, 1) << describe(run);
        EXPECT_NE(run.result.err.find("the listing was cut: its TLS stream ended without close_notify"),
                  std::string::npos)
            << run.result.err;
        EXPECT_NE(run.text.find(" /file19.txt\r\n"), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("file20"), std::string::npos) << run.text;
        EXPECT_EQ(run.text.find("*** END"), std::string::npos);
    }
    {
        FaultServer server("refuse-prot");
        ASSERT_NE(server.port, 0) << vtest::read_file(server.dir.file("log"));
        TempDir work;
        TlsRun run = run_vantrel(work, server.host(), "Tls=1\r\nTlsVerify=0\r\n");
        EXPECT_EQ(run.result.exit_code, 1) << describe(run);
        EXPECT_NE(run.result.err.find("the server refused PROT P: 534"), std::string::npos) << run.result.err;
    }
}

// A small tree with names that need care.
void make_tree(const std::string& root) {
    mkdir(root.c_str(), 0755);
    for (const char* d : {"/docs", "/docs/deep", "/my dir", "/\xc3\xa9t\xc3\xa9"}) {
        mkdir((root + d).c_str(), 0755);
    }
    for (const char* f : {"/readme.txt", "/docs/read.me", "/docs/deep/notes.txt", "/my dir/a file.txt"})
        vtest::write_file(root + f, "some bytes\n");
    chmod(root.c_str(), 0755);
}

std::string without_trailer(const std::string& text) { return text.substr(0, text.find("*** END")); }

// MLSD (where pyftpdlib offers it) lists a directory in the order the file
// system gives, LIST in name order: its report is compared line by line
// regardless of order.
const char* const METHODS[] = {"FullRFC959=1\r\n", "FullRFC959=0\r\nPassive=0\r\nMlsd=0\r\n",
                               "FullRFC959=0\r\nPassive=1\r\nMlsd=0\r\n", "FullRFC959=0\r\nPassive=1\r\nMlsd=1\r\n"};

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every listing method over TLS gives the report plain FTP gives; every data
// connection resumes the control connection's session (vsftpd refuses the
// listing otherwise), in TLS 1.3 and 1.2, explicit and implicit.
TEST(TlsCrawl, EveryModeAndMethodReportsWhatPlainFtpReports) {
    REQUIRE_CERTS();
    TempDir served;
    make_tree(served.file("root"));
    struct Server {
        const char* name;
        const char* tls;  // the Tls setting for the protected runs
        std::function<vtest::RealServer()> start;
    };
    const std::string root = served.file("root");
    const Server servers[] = {
        {"vsftpd, explicit TLS", "Tls=1\r\n",
         [&] {
             vtest::VsftpdOptions o;
             o.tls = true;
             return vtest::start_vsftpd(root, o);
         }},
        {"vsftpd, explicit TLS 1.2", "Tls=1\r\n",
         [&] {
             vtest::VsftpdOptions o;
             o.tls = true;
             o.tls_max_12 = true;
             return vtest::start_vsftpd(root, o);
         }},
        // This one waits for the client's close_notify before it says 226.
        {"vsftpd, explicit TLS, strict shutdown", "Tls=1\r\n",
         [&] {
             vtest::VsftpdOptions o;
             o.tls = true;
             o.tls_strict_shutdown = true;
             return vtest::start_vsftpd(root, o);
         }},
        {"vsftpd, implicit TLS", "Tls=2\r\n",
         [&] {
             vtest::VsftpdOptions o;
             o.implicit_tls = true;
             return vtest::start_vsftpd(root, o);
         }},
        {"pyftpdlib, explicit TLS", "Tls=1\r\n",
         [&] {
             vtest::PyftpdOptions o;
             o.tls = true;
             return vtest::start_pyftpdlib(root, o);
         }},
    };
    std::string plain[2];  // vsftpd's and pyftpdlib's, each as its own server lists it
    for (const Server& server_kind : servers) {
        SCOPED_TRACE(server_kind.name);
        vtest::RealServer server = server_kind.start();
        VTEST_REQUIRE_SERVER(server);
        std::string& reference = plain[server.name == "pyftpdlib" ? 1 : 0];
        if (reference.empty() && std::string(server_kind.tls) == "Tls=1\r\n") {
            TempDir work;
            TlsRun run = run_vantrel(work, server.host(), "Tls=0\r\nMlsd=0\r\n");
            ASSERT_EQ(run.result.exit_code, 0) << describe(run);
            reference = without_trailer(run.text);
        }
        ASSERT_FALSE(reference.empty());
        for (const char* method : METHODS) {
            SCOPED_TRACE(method);
            TempDir work;
            TlsRun run = run_vantrel(work, server.host(), std::string(server_kind.tls) + method);
            ASSERT_EQ(run.result.exit_code, 0) << describe(run);
            EXPECT_EQ(vtest::without_summary(run.result.err), "");
            if (std::string(method).find("Mlsd=1") != std::string::npos) {
                EXPECT_EQ(sorted_lines(without_trailer(run.text)), sorted_lines(reference));
                // FEAT came back whole over TLS; vsftpd offers no MLST.
                EXPECT_EQ(vtest::count_of(run.trace, "Features: MLST") > 0, server.name == "pyftpdlib")
                    << run.trace.substr(0, 3000);
            } else
                EXPECT_EQ(without_trailer(run.text), reference);
            const bool tls12 = std::string(server_kind.name).find("1.2") != std::string::npos;
            EXPECT_NE(run.trace.find(tls12 ? "TLS TLSv1.2, certificate SHA-256 " : "TLS TLSv1.3, certificate SHA-256 "),
                      std::string::npos)
                << run.trace.substr(0, 3000);
            if (std::string(method).find("FullRFC959=0") != std::string::npos) {
                EXPECT_GT(vtest::count_of(run.trace, "session resumed"), 0u) << run.trace.substr(0, 3000);
                EXPECT_EQ(vtest::count_of(run.trace, "Data TLS TLSv1.") , vtest::count_of(run.trace, "session resumed"))
                    << "a data connection made a full handshake";
            }
        }
    }
}

// The certificate as the settings judge it: the authorities and the name
// (Tls=1), a pinned fingerprint, no check at all, or a warning (Tls=3).
TEST(TlsCrawl, CertificatesAreJudgedAsTheSettingsSay) {
    REQUIRE_CERTS();
    const vtest::TestCerts& certs = vtest::test_certs();
    TempDir served;
    make_tree(served.file("root"));
    struct Case {
        const vtest::CertPair* cert;
        std::string settings;
        int exit_code;
        std::string said;  // on standard error
    };
    const Case cases[] = {
        {&certs.good, "Tls=1\r\n", 0, ""},
        {&certs.other_host, "Tls=1\r\n", 1, "the server's certificate cannot be trusted: IP address mismatch"},
        {&certs.expired, "Tls=1\r\n", 1, "the server's certificate cannot be trusted: certificate has expired"},
        {&certs.self_signed, "Tls=1\r\n", 1,
         "the server's certificate cannot be trusted: self-signed certificate (SHA-256 fingerprint " +
             certs.self_signed.fingerprint + "; TlsFingerprint=" + certs.self_signed.fingerprint},
        {&certs.self_signed, "Tls=1\r\nTlsFingerprint=" + certs.self_signed.fingerprint + "\r\n", 0, ""},
        {&certs.good, "Tls=1\r\nTlsFingerprint=" + certs.self_signed.fingerprint + "\r\n", 1,
         "the server's certificate is not the one TlsFingerprint names: its SHA-256 fingerprint is " +
             certs.good.fingerprint},
        {&certs.expired, "Tls=2\r\nTlsVerify=0\r\n", 0, ""},
        {&certs.self_signed, "Tls=3\r\n", 0,
         "vantrel: warning: the session is encrypted, but the server's identity was not checked: self-signed "
         "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        vtest::VsftpdOptions o;
        const bool implicit = c.settings.find("Tls=2") != std::string::npos;
        o.tls = !implicit;
        o.implicit_tls = implicit;
        o.cert = c.cert->cert;
        o.key = c.cert->key;
        vtest::RealServer server = vtest::start_vsftpd(served.file("root"), o);
        VTEST_REQUIRE_SERVER(server);
        TempDir work;
        TlsRun run = run_vantrel(work, server.host(), c.settings + "FullRFC959=1\r\n");
        EXPECT_EQ(run.result.exit_code, c.exit_code) << describe(run);
        if (c.said.empty()) {
            EXPECT_EQ(vtest::without_summary(run.result.err), "");
        } else {
            EXPECT_NE(run.result.err.find(c.said), std::string::npos) << run.result.err;
        }
        if (c.exit_code == 1) {
            EXPECT_TRUE(run.text.empty()) << "reports are opened only after the login";
        }
    }
}

// A relay between the program and the server, keeping what the program
// sends: with TLS no password may be read there.
class Relay {
public:
    explicit Relay(uint16_t server_port) : server_port_(server_port) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 4) != 0) return;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    uint16_t port() const { return port_; }
    std::string sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    void run() {
        // One control connection, every wait bounded: 200 ms polls, 60 s in all.
        pollfd wait_for_client{listener_, POLLIN, 0};
        int client = -1;
        for (int i = 0; i < 300 && !stop_ && client < 0; ++i)
            if (poll(&wait_for_client, 1, 200) > 0) client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(server_port_);
        if (connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(client);
            close(server);
            return;
        }
        char buffer[16384];
        for (int i = 0; i < 300 && !stop_; ++i) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 200) <= 0) continue;
            bool closed = false;
            for (int side = 0; side < 2; ++side) {
                if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = read(fds[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                if (side == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    sent_.append(buffer, static_cast<size_t>(n));
                }
                if (write(fds[1 - side].fd, buffer, static_cast<size_t>(n)) != n) closed = true;
            }
            if (closed) break;
        }
        close(client);
        close(server);
    }

    uint16_t server_port_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string sent_;
    std::thread thread_;
};

TEST(TlsCrawl, APasswordNeverCrossesInTheClear) {
    REQUIRE_CERTS();
    TempDir served;
    make_tree(served.file("root"));
    vtest::PyftpdOptions o;
    o.tls = true;
    o.user = "alice";
    o.password = "s3cret-Passw0rd";
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"), o);
    VTEST_REQUIRE_SERVER(server);
    const std::string login = "User=alice\r\nPassword=s3cret-Passw0rd\r\nFullRFC959=1\r\n";
    {
        Relay relay(server.port);
        ASSERT_NE(relay.port(), 0);
        TempDir work;
        TlsRun run = run_vantrel(work, "127.0.0.1:" + std::to_string(relay.port()), "Tls=1\r\n" + login);
        EXPECT_EQ(run.result.exit_code, 0) << describe(run);
        const std::string sent = relay.sent();
        EXPECT_NE(sent.find("AUTH TLS\r\n"), std::string::npos);
        EXPECT_EQ(sent.find("PASS"), std::string::npos);
        EXPECT_EQ(sent.find("s3cret-Passw0rd"), std::string::npos);
        EXPECT_EQ(run.trace.find("s3cret-Passw0rd"), std::string::npos);
    }
    // Without TLS the same relay reads it: the check above can see it.
    {
        Relay relay(server.port);
        TempDir work;
        TlsRun run = run_vantrel(work, "127.0.0.1:" + std::to_string(relay.port()), "Tls=0\r\n" + login);
        EXPECT_EQ(run.result.exit_code, 0) << describe(run);
        EXPECT_NE(relay.sent().find("PASS s3cret-Passw0rd\r\n"), std::string::npos);
    }
}

// With the default Tls=3 a server without TLS still gets crawled, but a
// password goes to it only with a warning.
TEST(TlsCrawl, PlainServerGetsAPasswordOnlyWithAWarning) {
    TempDir served;
    make_tree(served.file("root"));
    vtest::PyftpdOptions o;
    o.user = "alice";
    o.password = "s3cret-Passw0rd";
    vtest::RealServer server = vtest::start_pyftpdlib(served.file("root"), o);
    VTEST_REQUIRE_SERVER(server);
    TempDir work;
    TlsRun run = run_vantrel(work, server.host(), "User=alice\r\nPassword=s3cret-Passw0rd\r\n", false);
    EXPECT_EQ(run.result.exit_code, 0) << describe(run);
    EXPECT_EQ(vtest::without_summary(run.result.err),
              "vantrel: warning: the server does not offer TLS: the password goes over the network in the clear "
              "(Tls=1 refuses that)\n");
    EXPECT_NE(run.trace.find("Warning: the server does not offer TLS"), std::string::npos);
    TempDir anonymous;
    TlsRun quiet = run_vantrel(anonymous, server.host(), "", false);
    EXPECT_EQ(quiet.result.exit_code, 0) << describe(quiet);
    EXPECT_EQ(vtest::without_summary(quiet.result.err), "") << "the anonymous default is no secret";
}

}  // namespace
