// Starting vsftpd, pyftpdlib and Twisted for the end-to-end tests: config in
// a temp dir, a free port on the loopback address of the family asked for, a
// bounded wait until the port answers, and a stop by PID. A user other than
// root runs vsftpd as root of a user namespace of its own, so that it serves
// the tree at "/" as under root.
#include "support/real_servers.h"

#include "support/script_server.h"
#include "support/tls_certs.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vtest {

namespace {

const char* const VSFTPD = "/usr/sbin/vsftpd";
constexpr int START_TIMEOUT_MS = 10000;
// vsftpd retries a passive port that is taken with another from its range,
// so a handful is plenty for one test's sessions.
constexpr uint16_t PASV_RANGE_PORTS = 4;

const char* loopback_text(Family family) { return family == Family::ipv6 ? "::1" : "127.0.0.1"; }

// A stream socket on the loopback address of `family` at `port`, for the
// caller to bind or connect; -1 when there is none.
int loopback_socket(Family family, uint16_t port, sockaddr_storage& address, socklen_t& length) {
    if (!socket_address(loopback_text(family), port, address, length)) return -1;
    return socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Binds the loopback address of `family` at `port` (0: any) and lets go
// again. Returns the port it got, or 0 when it is taken.
uint16_t try_bind(Family family, uint16_t port) {
    sockaddr_storage a;
    socklen_t len = 0;
    int fd = loopback_socket(family, port, a, len);
    if (fd < 0) return 0;
    uint16_t bound = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        bound = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(a).sin_port);
    close(fd);
    return bound;
}

bool answers(Family family, uint16_t port) {
    sockaddr_storage a;
    socklen_t len = 0;
    int fd = loopback_socket(family, port, a, len);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    close(fd);
    return ok;
}

// The low end of the range the system takes ports for outgoing connections
// from; a passive range below it is not taken by the tests' own clients.
uint16_t ephemeral_low() {
    unsigned low = 0;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%u", &low) != 1 || low > 65535) low = 0;
        fclose(f);
    }
    return low != 0 ? static_cast<uint16_t>(low) : 32768;
}

// A run of PASV_RANGE_PORTS ports, all free a moment ago, below the ephemeral
// range; false when a few dozen tries found none.
bool pick_pasv_range(Family family, uint16_t& min_port, uint16_t& max_port) {
    uint16_t top = ephemeral_low();
    if (top < 2048 + PASV_RANGE_PORTS) return false;
    // Seeded per process, so that tests started in parallel try apart.
    static std::minstd_rand random(static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<unsigned> start(1024, top - PASV_RANGE_PORTS);
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto first = static_cast<uint16_t>(start(random));
        uint16_t p = first;
        while (p < first + PASV_RANGE_PORTS && try_bind(family, p) == p) ++p;
        if (p == first + PASV_RANGE_PORTS) {
            min_port = first;
            max_port = static_cast<uint16_t>(p - 1);
            return true;
        }
    }
    return false;
}

// An IPv6 server where ::1 cannot be bound is as absent as an uninstalled
// one: the test skips (outside CI) instead of failing on the machine.
bool family_missing(RealServer& s) {
    if (s.family == Family::ipv4 || ipv6_loopback_available()) return false;
    s.missing = true;
    s.error = "no IPv6 loopback address (::1) here";
    return true;
}

// Caches, per module, whether the system's python can import it.
bool python_imports(const std::string& module) {
    static std::map<std::string, bool> known;
    auto it = known.find(module);
    if (it == known.end()) {
        ProcessOptions o;
        o.timeout_ms = 10000;
        ProcessResult r = run_process({system_python(), "-c", "import " + module}, o);
        it = known.emplace(module, r.exit_code == 0).first;
    }
    return it->second;
}

// The certificate a TLS server is given: the options' own, or the test
// certificate for the loopback names. False, with the server's error, when
// the test certificates could not be made; a missing openssl command makes
// the server as missing as an uninstalled one.
bool pick_certificate(RealServer& s, const std::string& cert, const std::string& key, std::string& cert_out,
                      std::string& key_out) {
    if (!cert.empty()) {
        cert_out = cert;
        key_out = key.empty() ? cert : key;
        return true;
    }
    const TestCerts& certs = test_certs();
    if (!certs.ok) {
        s.missing = find_on_path("openssl").empty();
        s.error = "no test certificate: " + certs.error;
        return false;
    }
    cert_out = certs.good.cert;
    key_out = certs.good.key;
    return true;
}

// vsftpd refuses a chroot root that can be written to, and the anonymous
// user (not root) must be able to read and enter it.
void make_root_servable(const std::string& root) {
    struct stat st;
    if (stat(root.c_str(), &st) != 0) return;
    mode_t mode = (st.st_mode & 07777 & ~static_cast<mode_t>(022)) | 0555;
    if (mode != (st.st_mode & 07777)) chmod(root.c_str(), mode);
}

// vsftpd chroots a session into the served tree and then becomes one of its
// unprivileged users, which only root can do. A plain user gets both as root
// of a user namespace whose ids map onto the user's subordinate ids (through
// the setuid newuidmap); the probe checks that the users vsftpd changes to
// are mapped. The prefix is empty where that cannot be had: no newuidmap, no
// subordinate ids, or namespaces turned off.
const std::vector<std::string>& namespace_root_prefix() {
    static const std::vector<std::string> prefix = [] {
        std::vector<std::string> p = {"unshare", "--user", "--map-root-user", "--map-auto"};
        std::vector<std::string> probe = p;
        probe.insert(probe.end(), {"/bin/sh", "-c",
                                   "test \"$(id -u)\" = 0 && for m in uid_map gid_map; do"
                                   " awk '$1 <= 65534 && 65534 < $1 + $3 { found = 1 } END { exit !found }'"
                                   " /proc/self/$m || exit 1; done"});
        ProcessOptions o;
        o.timeout_ms = 5000;
        if (run_process(probe, o).exit_code != 0) p.clear();
        return p;
    }();
    return prefix;
}

// Runs argv as root: as it is when we are root, else in a user namespace
// (see above).
std::vector<std::string> as_root(std::vector<std::string> argv) {
    if (geteuid() == 0) return argv;
    std::vector<std::string> full = namespace_root_prefix();
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// The config comes from the same script a developer uses by hand, so the
// tests run the server exactly as documented there. It is run as vsftpd
// will be, since it writes the users to change to only for root.
bool write_vsftpd_config(RealServer& s, const std::string& root, const VsftpdOptions& options,
                         const std::string& cert, const std::string& key) {
    std::vector<std::string> argv = as_root({"bash", source_dir() + "/tools/vsftpd_conf.sh", root,
                                             std::to_string(s.port), s.dir.path(), "--pasv-ports",
                                             std::to_string(s.pasv_min_port) + "-" + std::to_string(s.pasv_max_port)});
    if (options.refuse_logins) argv.push_back("--refuse");
    if (s.family == Family::ipv6) argv.push_back("--ipv6");
    if (options.refuse_port) argv.push_back("--no-port");
    if (options.refuse_pasv) argv.push_back("--no-pasv");
    if (!cert.empty()) argv.insert(argv.end(), {"--tls", cert, key});
    if (options.implicit_tls) argv.push_back("--implicit-tls");
    if (options.tls_required) argv.push_back("--tls-required");
    if (!options.tls_session_reuse) argv.push_back("--no-tls-reuse");
    if (options.tls_strict_shutdown) argv.push_back("--tls-strict-shutdown");
    if (options.tls_max_12) argv.push_back("--tls-max-12");
    ProcessOptions o;
    o.timeout_ms = 10000;
    ProcessResult r = run_process(argv, o);
    if (r.exit_code != 0) {
        s.error = "tools/vsftpd_conf.sh failed: " + r.err;
        return false;
    }
    return write_file(s.dir.file("vsftpd.conf"), r.out + options.extra_config + "\n");
}

bool wait_until_serving(RealServer& s, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!process_running(s.pid)) {
            s.error = "exited during start-up";
            s.pid = -1;
            return false;
        }
        if (s.port != 0 && answers(s.family, s.port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (s.port == 0) {
            std::string text = read_file(s.dir.file("port"));
            if (!text.empty() && text.back() == '\n') s.port = static_cast<uint16_t>(std::stoi(text));
        }
    }
    s.error = "did not answer on its port within " + std::to_string(timeout_ms) + " ms";
    return false;
}

// A server script that binds a port of the system's choosing and writes it
// to --port-file, which is the only way to learn it without a race.
RealServer start_python_server(RealServer s, const std::string& script, std::vector<std::string> args) {
    if (s.missing || family_missing(s)) return s;
    if (!s.dir.ok()) {
        s.error = "no temporary directory";
        return s;
    }
    s.log_path = s.dir.file(s.name + ".log");
    std::vector<std::string> argv = {system_python(), source_dir() + "/tools/" + script, "--port-file",
                                     s.dir.file("port")};
    argv.insert(argv.end(), args.begin(), args.end());
    s.pid = spawn_process(argv, s.log_path);
    if (s.pid < 0) {
        s.error = "cannot start " + system_python();
        return s;
    }
    if (!wait_until_serving(s, START_TIMEOUT_MS)) {
        s.stop();
        s.port = 0;
    }
    return s;
}

}  // namespace

RealServer::RealServer(RealServer&& o) noexcept
    : name(std::move(o.name)), family(o.family), pid(o.pid), port(o.port), pasv_min_port(o.pasv_min_port),
      pasv_max_port(o.pasv_max_port), missing(o.missing), error(std::move(o.error)), log_path(std::move(o.log_path)),
      dir(std::move(o.dir)) {
    o.pid = -1;
}

RealServer& RealServer::operator=(RealServer&& o) noexcept {
    if (this != &o) {
        stop();
        name = std::move(o.name);
        family = o.family;
        pid = o.pid;
        port = o.port;
        pasv_min_port = o.pasv_min_port;
        pasv_max_port = o.pasv_max_port;
        missing = o.missing;
        error = std::move(o.error);
        log_path = std::move(o.log_path);
        dir = std::move(o.dir);
        o.pid = -1;
    }
    return *this;
}

RealServer::~RealServer() { stop(); }

std::string RealServer::address() const { return loopback_text(family); }

std::string RealServer::host() const {
    std::string bracketed = family == Family::ipv6 ? "[" + address() + "]" : address();
    return bracketed + ":" + std::to_string(port);
}

std::string RealServer::log() const { return log_path.empty() ? std::string() : read_file(log_path); }

void RealServer::stop() {
    if (pid > 0) stop_process(pid);
    pid = -1;
}

bool vsftpd_installed() { return access(VSFTPD, X_OK) == 0; }

bool pyftpdlib_installed() { return python_imports("pyftpdlib"); }

bool twisted_installed() { return python_imports("twisted.protocols.ftp"); }

RealServer start_vsftpd(const std::string& root, const VsftpdOptions& options) {
    RealServer s;
    s.name = "vsftpd";
    s.family = options.family;
    if (!vsftpd_installed()) {
        s.missing = true;
        s.error = "vsftpd is not installed (" + std::string(VSFTPD) + "; Debian package vsftpd)";
        return s;
    }
    if (family_missing(s)) return s;
    if (!s.dir.ok()) {
        s.error = "no temporary directory";
        return s;
    }
    // Without a chroot vsftpd would serve the whole file system, and the
    // tests would list the machine instead of their tree.
    if (geteuid() != 0 && namespace_root_prefix().empty()) {
        s.missing = true;
        s.error = "vsftpd needs root, or a user namespace to chroot in: package uidmap and subordinate ids for "
                  "this user in /etc/subuid and /etc/subgid (useradd gives them)";
        return s;
    }
    std::string cert, key;
    if ((options.tls || options.implicit_tls) && !pick_certificate(s, options.cert, options.key, cert, key)) return s;
    if (!options.refuse_logins) make_root_servable(root);
    s.log_path = s.dir.file("vsftpd.log");
    // The port, and a passive range of the fixture's choosing, are only
    // known free until vsftpd binds them, so a lost race is retried with
    // others.
    for (int attempt = 0; attempt < 3; ++attempt) {
        s.port = try_bind(s.family, 0);
        s.pasv_min_port = options.pasv_min_port;
        s.pasv_max_port = options.pasv_max_port;
        if (s.pasv_min_port == 0 && s.pasv_max_port == 0 &&
            !pick_pasv_range(s.family, s.pasv_min_port, s.pasv_max_port)) {
            s.error = "no run of " + std::to_string(PASV_RANGE_PORTS) + " free ports for the passive range";
            return s;
        }
        if (!write_vsftpd_config(s, root, options, cert, key)) return s;
        // unshare and env exec vsftpd in their own place, so the PID is the
        // server's.
        std::vector<std::string> argv = {VSFTPD, s.dir.file("vsftpd.conf")};
        if (options.tls_max_12) argv.insert(argv.begin(), {"env", "OPENSSL_CONF=" + s.dir.file("openssl-tls12.cnf")});
        s.pid = spawn_process(as_root(argv), s.log_path);
        if (s.pid < 0) {
            s.error = "cannot start " + std::string(VSFTPD);
            return s;
        }
        if (wait_until_serving(s, START_TIMEOUT_MS)) {
            s.error.clear();
            return s;
        }
        s.stop();
    }
    s.port = 0;
    return s;
}

RealServer start_pyftpdlib(const std::string& root, const PyftpdOptions& options) {
    RealServer s;
    s.name = "pyftpdlib";
    s.family = options.family;
    if (!pyftpdlib_installed()) {
        s.missing = true;
        s.error = "pyftpdlib is not installed for " + system_python() + " (Debian package python3-pyftpdlib)";
    }
    std::vector<std::string> args = {root, "--address", s.address()};
    if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--password", options.password});
    if (options.tls && !s.missing) {
        std::string cert, key;
        if (!python_imports("OpenSSL")) {
            s.missing = true;
            s.error = "pyftpdlib's TLS needs pyOpenSSL for " + system_python() + " (Debian package python3-openssl)";
        } else if (!pick_certificate(s, options.cert, options.key, cert, key)) {
            return s;
        }
        args.insert(args.end(), {"--tls-cert", cert, "--tls-key", key});
    }
    if (options.tls_required) args.push_back("--tls-required");
    if (options.tls_max_12) args.push_back("--tls-max-12");
    if (options.max_cons_per_ip > 0)
        args.insert(args.end(), {"--max-cons-per-ip", std::to_string(options.max_cons_per_ip)});
    if (!options.fault.empty())
        args.insert(args.end(), {"--fault", options.fault, "--fault-at", std::to_string(options.fault_at)});
    if (options.fault_every) args.push_back("--fault-every");
    if (options.fault_mid_transfer) args.push_back("--fault-mid-transfer");
    return start_python_server(std::move(s), "pyftpd_server.py", args);
}

RealServer start_twisted(const std::string& root) {
    RealServer s;
    s.name = "twisted";
    if (!twisted_installed()) {
        s.missing = true;
        s.error = "Twisted is not installed for " + system_python() + " (Debian package python3-twisted)";
    }
    return start_python_server(std::move(s), "twisted_ftp_server.py", {root});
}

}  // namespace vtest
