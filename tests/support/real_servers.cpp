// Starting vsftpd and pyftpdlib for the end-to-end tests: config in a temp
// dir, a free port on 127.0.0.1, a bounded wait until the port answers, and
// a stop by PID. A user other than root runs vsftpd as root of a user
// namespace of its own, so that it serves the tree at "/" as under root.
#include "support/real_servers.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vtest {

namespace {

const char* const VSFTPD = "/usr/sbin/vsftpd";
constexpr int START_TIMEOUT_MS = 10000;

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
bool write_vsftpd_config(RealServer& s, const std::string& root, const VsftpdOptions& options) {
    std::vector<std::string> argv = as_root({"bash", source_dir() + "/tools/vsftpd_conf.sh", root,
                                             std::to_string(s.port), s.dir.path()});
    if (options.refuse_logins) argv.push_back("--refuse");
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
        if (s.port != 0 && wait_for_port(s.port, 50)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (s.port == 0) {
            std::string text = read_file(s.dir.file("port"));
            if (!text.empty() && text.back() == '\n') s.port = static_cast<uint16_t>(std::stoi(text));
        }
    }
    s.error = "did not answer on its port within " + std::to_string(timeout_ms) + " ms";
    return false;
}

}  // namespace

RealServer::RealServer(RealServer&& o) noexcept
    : name(std::move(o.name)), pid(o.pid), port(o.port), missing(o.missing), error(std::move(o.error)),
      log_path(std::move(o.log_path)), dir(std::move(o.dir)) {
    o.pid = -1;
}

RealServer& RealServer::operator=(RealServer&& o) noexcept {
    if (this != &o) {
        stop();
        name = std::move(o.name);
        pid = o.pid;
        port = o.port;
        missing = o.missing;
        error = std::move(o.error);
        log_path = std::move(o.log_path);
        dir = std::move(o.dir);
        o.pid = -1;
    }
    return *this;
}

RealServer::~RealServer() { stop(); }

std::string RealServer::host() const { return "127.0.0.1:" + std::to_string(port); }

std::string RealServer::log() const { return log_path.empty() ? std::string() : read_file(log_path); }

void RealServer::stop() {
    if (pid > 0) stop_process(pid);
    pid = -1;
}

bool vsftpd_installed() { return access(VSFTPD, X_OK) == 0; }

bool pyftpdlib_installed() {
    static int known = -1;
    if (known < 0) {
        ProcessOptions o;
        o.timeout_ms = 10000;
        ProcessResult r = run_process({system_python(), "-c", "import pyftpdlib"}, o);
        known = r.exit_code == 0 ? 1 : 0;
    }
    return known == 1;
}

RealServer start_vsftpd(const std::string& root, const VsftpdOptions& options) {
    RealServer s;
    s.name = "vsftpd";
    if (!vsftpd_installed()) {
        s.missing = true;
        s.error = "vsftpd is not installed (" + std::string(VSFTPD) + "; Debian package vsftpd)";
        return s;
    }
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
    if (!options.refuse_logins) make_root_servable(root);
    s.log_path = s.dir.file("vsftpd.log");
    // The port is only known free until vsftpd binds it, so a lost race is
    // retried with another one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        s.port = free_port();
        if (!write_vsftpd_config(s, root, options)) return s;
        // unshare execs vsftpd in its own place, so the PID is the server's.
        s.pid = spawn_process(as_root({VSFTPD, s.dir.file("vsftpd.conf")}), s.log_path);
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
    if (!pyftpdlib_installed()) {
        s.missing = true;
        s.error = "pyftpdlib is not installed for " + system_python() + " (Debian package python3-pyftpdlib)";
        return s;
    }
    if (!s.dir.ok()) {
        s.error = "no temporary directory";
        return s;
    }
    s.log_path = s.dir.file("pyftpd.log");
    std::vector<std::string> argv = {system_python(), source_dir() + "/tools/pyftpd_server.py", root,
                                     "--port-file", s.dir.file("port")};
    if (!options.user.empty()) {
        argv.insert(argv.end(), {"--user", options.user, "--password", options.password});
    }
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

}  // namespace vtest
