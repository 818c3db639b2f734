// Real FTP servers for end-to-end tests: vsftpd and pyftpdlib, each started
// as its own process on 127.0.0.1 with a free port and stopped by its PID.
#pragma once
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include "support/test_util.h"

namespace vtest {

struct RealServer {
    std::string name;        // "vsftpd" or "pyftpdlib"
    pid_t pid = -1;
    uint16_t port = 0;
    // The server cannot run here: not installed, or (vsftpd) neither root
    // nor a user namespace to chroot in (see tools/vsftpd_conf.sh).
    bool missing = false;
    std::string error;       // why it did not start ("" when it did)
    std::string log_path;    // the server's stdout and stderr
    TempDir dir;             // its config and log; removed with the server

    RealServer() = default;
    RealServer(RealServer&& other) noexcept;
    RealServer& operator=(RealServer&& other) noexcept;
    ~RealServer();

    bool ok() const { return pid > 0 && port != 0; }
    // "127.0.0.1:<port>", the form the Host setting takes.
    std::string host() const;
    std::string log() const;
    // SIGTERM, then SIGKILL after a few seconds; idempotent.
    void stop();
};

struct VsftpdOptions {
    // Every USER is answered with 530, for the refused-login case.
    bool refuse_logins = false;
    // Lines appended to the config, e.g. "deny_file={secret}" to have the
    // server refuse to list a directory with 550.
    std::string extra_config;
};

// Anonymous, read-only, active and passive mode allowed, serving `root`.
// vsftpd will not serve a root that others can write to: such a root gets
// its group and other write bits removed, and read and search bits added.
RealServer start_vsftpd(const std::string& root, const VsftpdOptions& options = {});

struct PyftpdOptions {
    // When set, this one user may also log in (read-only), besides anonymous.
    std::string user;
    std::string password;
};

RealServer start_pyftpdlib(const std::string& root, const PyftpdOptions& options = {});

bool vsftpd_installed();
bool pyftpdlib_installed();

}  // namespace vtest

// In a test body, right after start_vsftpd / start_pyftpdlib: a server that
// cannot run here skips the test (fails it under CI=true), and one that
// would not start fails it.
#define VTEST_REQUIRE_SERVER(server)                                              \
    do {                                                                          \
        if ((server).missing) VTEST_MISSING((server).error);                      \
        ASSERT_TRUE((server).ok()) << (server).name << ": " << (server).error     \
                                   << "\n" << (server).log();                     \
    } while (0)
