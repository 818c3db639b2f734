// Real FTP servers for end-to-end tests: vsftpd, pyftpdlib and Twisted, each
// started as its own process on a loopback address (127.0.0.1, or ::1 for the
// first two) with a free port and stopped by its PID. The first two can also
// speak FTPS with the certificates of support/tls_certs.h.
#pragma once
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include "support/test_util.h"

namespace vtest {

// Which loopback address a server listens on: 127.0.0.1 or ::1.
enum class Family { ipv4, ipv6 };

struct RealServer {
    std::string name;        // "vsftpd", "pyftpdlib" or "twisted"
    Family family = Family::ipv4;
    pid_t pid = -1;
    uint16_t port = 0;
    // vsftpd's passive data ports, both ends included; 0 for the others,
    // which take any port the system gives.
    uint16_t pasv_min_port = 0;
    uint16_t pasv_max_port = 0;
    // The server cannot run here: not installed, no ::1 for an IPv6 one,
    // or (vsftpd) neither root nor a user namespace to chroot in (see
    // tools/vsftpd_conf.sh).
    bool missing = false;
    std::string error;       // why it did not start ("" when it did)
    std::string log_path;    // the server's stdout and stderr
    TempDir dir;             // its config and log; removed with the server

    RealServer() = default;
    RealServer(RealServer&& other) noexcept;
    RealServer& operator=(RealServer&& other) noexcept;
    ~RealServer();

    bool ok() const { return pid > 0 && port != 0; }
    // "127.0.0.1" or "::1"
    std::string address() const;
    // "127.0.0.1:<port>" or "[::1]:<port>", the form the Host setting takes.
    std::string host() const;
    std::string log() const;
    // SIGTERM, then SIGKILL after a few seconds; idempotent.
    void stop();
};

struct VsftpdOptions {
    // Every USER is answered with 530, for the refused-login case.
    bool refuse_logins = false;
    Family family = Family::ipv4;
    // The passive data ports, both ends included. Left at 0 and 0, the
    // fixture picks a few free ports below the system's ephemeral range;
    // RealServer says which. vsftpd's passive reply names the address the
    // client reached (on ::1 its PASV reply says 0,0,0,0).
    uint16_t pasv_min_port = 0;
    uint16_t pasv_max_port = 0;
    // PORT and EPRT answered with 550, so a client must go passive.
    bool refuse_port = false;
    // PASV and EPSV answered with 550, so a client must go active.
    bool refuse_pasv = false;
    // Lines appended to the config, e.g. "deny_file={secret}" to have the
    // server refuse to list a directory with 550.
    std::string extra_config;

    // FTPS. With `tls` the server offers AUTH TLS, PBSZ and PROT, and still
    // serves plain sessions unless tls_required; with `implicit_tls` (which
    // needs no `tls`) it expects a handshake as the first thing on the port.
    // TLS 1.2 suites are ECDHE with AES-GCM or ChaCha20 only. A certificate
    // request comes with every handshake; none is required.
    bool tls = false;
    bool implicit_tls = false;
    // Anonymous sessions must be protected: USER before AUTH is answered
    // with 530, and a listing under PROT C with 522.
    bool tls_required = false;
    // A protected data connection must resume the control connection's TLS
    // session, or the listing is answered with 522 ("session reuse
    // required"). On by default, as vsftpd ships.
    bool tls_session_reuse = true;
    // vsftpd always ends a protected listing with its close_notify; with
    // this it also waits for the client's, and a client that just closes
    // the socket gets 426 instead of 226.
    bool tls_strict_shutdown = false;
    // TLS 1.2 at most, through OpenSSL's config: vsftpd has no setting
    // for it.
    bool tls_max_12 = false;
    // PEM files; left empty, test_certs().good.
    std::string cert;
    std::string key;
};

// Anonymous, read-only, active and passive mode allowed (unless refused),
// serving `root`. There are no local users: a named user with a password is
// pyftpdlib's (local users would need accounts and a PAM service on the
// machine). vsftpd will not serve a root that others can write to: such
// a root gets its group and other write bits removed, and read and search
// bits added.
RealServer start_vsftpd(const std::string& root, const VsftpdOptions& options = {});

struct PyftpdOptions {
    // When set, this one user may also log in (read-only), besides anonymous.
    std::string user;
    std::string password;
    // On ::1 pyftpdlib's PASV reply is malformed ("(::1,p1,p2)"); EPSV works.
    Family family = Family::ipv4;

    // Explicit FTPS (AUTH TLS, PBSZ, PROT); plain sessions are served too
    // unless tls_required. There is no implicit TLS here, and a data
    // connection need not resume the control connection's session.
    bool tls = false;
    // USER and PASS before AUTH are answered with 550, and PASV, EPSV,
    // PORT and EPRT before PROT P with 550: the password is never sent in
    // the clear.
    bool tls_required = false;
    bool tls_max_12 = false;
    // PEM files; left empty, test_certs().good.
    std::string cert;
    std::string key;

    // A session past this many open ones from the client's address is
    // answered with 421 at the greeting; 0: no limit.
    int max_cons_per_ip = 0;
    // "reset", "silent" or "421" (see tools/pyftpd_server.py): the
    // fault_at-th listing command (LIST, MLSD, NLST, STAT with a path),
    // counted over all sessions, gets it instead of its reply, and with
    // fault_every each one after it too. "": no fault.
    std::string fault;
    int fault_at = 0;
    bool fault_every = false;
    // A data listing is sent in part and the fault comes in place of its
    // 226, rather than in place of the command's first reply.
    bool fault_mid_transfer = false;
};

RealServer start_pyftpdlib(const std::string& root, const PyftpdOptions& options = {});

// Anonymous (any password), read-only, on 127.0.0.1. It answers EPSV with
// 502 and offers PASV and PORT, and NLST without an argument is a 500.
RealServer start_twisted(const std::string& root);

bool vsftpd_installed();
bool pyftpdlib_installed();
bool twisted_installed();

}  // namespace vtest

// In a test body, right after start_vsftpd / start_pyftpdlib / start_twisted:
// a server that cannot run here skips the test (fails it under CI=true), and
// one that would not start fails it.
#define VTEST_REQUIRE_SERVER(server)                                              \
    do {                                                                          \
        if ((server).missing) VTEST_MISSING((server).error);                      \
        ASSERT_TRUE((server).ok()) << (server).name << ": " << (server).error     \
                                   << "\n" << (server).log();                     \
    } while (0)
