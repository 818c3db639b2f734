// Starting ProFTPD and Pure-FTPd from the unpacked packages: a config of the
// test's own in the server's temp dir (nothing of the system's is read or
// changed), the unpacked libraries on the daemon's LD_LIBRARY_PATH, a free
// port retried when another process takes it first, and a bounded wait until
// the port answers.
#include "support/unpacked_servers.h"

#include <chrono>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vtest {

namespace {

constexpr int START_TIMEOUT_MS = 10000;
constexpr int START_ATTEMPTS = 3;

// The stamp tools/unpack_servers.sh writes last; it names the folder of the
// unpacked libraries.
const char* const STAMP = "/.unpacked";

struct Unpacked {
    std::string root;
    std::string library_path;  // "" when the packages are not unpacked
};

Unpacked unpacked() {
    Unpacked u;
    u.root = unpacked_servers_root();
    std::string libs = read_file(u.root + STAMP);
    while (!libs.empty() && (libs.back() == '\n' || libs.back() == ' ')) libs.pop_back();
    if (!libs.empty()) u.library_path = u.root + "/" + libs;
    return u;
}

// The user an anonymous session runs as, and its group's name (nogroup on
// Debian).
struct Nobody {
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::string group = "nogroup";
};

Nobody nobody() {
    Nobody n;
    if (const passwd* p = getpwnam("nobody")) {
        n.uid = p->pw_uid;
        n.gid = p->pw_gid;
    }
    if (const group* g = getgrgid(n.gid)) n.group = g->gr_name;
    return n;
}

// Whether a mount namespace can be had (root, and a container that lets
// root make one), asked once.
bool mount_namespaces() {
    static const bool can = [] {
        if (find_on_path("unshare").empty()) return false;
        ProcessOptions o;
        o.timeout_ms = 5000;
        return run_process({"unshare", "--mount", "--propagation", "private", "true"}, o).exit_code == 0;
    }();
    return can;
}

// A server about to start: its temp dir, the folder it will serve, and the
// daemon's command with the unpacked libraries; ok false when it cannot run
// here (the server says why, and whether it is missing).
struct Launch {
    RealServer server;
    std::string served;
    std::vector<std::string> daemon;
    bool ok = false;
};

Launch prepare(const char* name, const char* daemon) {
    Launch launch;
    RealServer& s = launch.server;
    s.name = name;
    const Unpacked u = unpacked();
    if (u.library_path.empty() || access((u.root + daemon).c_str(), X_OK) != 0) {
        s.missing = true;
        s.error = s.name + " is not unpacked in " + u.root + ": run tools/unpack_servers.sh";
        return launch;
    }
    if (geteuid() != 0) {
        s.missing = true;
        s.error = s.name + " needs root here: it chroots the anonymous session and then runs it as nobody";
        return launch;
    }
    if (!mount_namespaces()) {
        s.missing = true;
        s.error = s.name + " serves the tree through a mount of its own, and `unshare --mount` (util-linux) " +
                  "cannot make one here";
        return launch;
    }
    if (!s.dir.ok()) {
        s.error = "no temporary directory";
        return launch;
    }
    s.log_path = s.dir.file(s.name + ".log");
    // The served tree as the daemon reaches it: `root` bound onto a folder
    // of the server's own, whose parents the anonymous user can pass
    // through (ProFTPD enters the tree as that user; a test's temp folders
    // let only their owner in).
    launch.served = s.dir.file("served");
    if (mkdir(launch.served.c_str(), 0755) != 0 || chmod(s.dir.path().c_str(), 0711) != 0) {
        s.error = "cannot make " + launch.served;
        return launch;
    }
    launch.daemon = {"env", "LD_LIBRARY_PATH=" + u.library_path, u.root + daemon};
    launch.ok = true;
    return launch;
}

bool wait_until_serving(RealServer& s) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < end) {
        if (!process_running(s.pid)) {
            s.error = "exited during start-up";
            s.pid = -1;
            return false;
        }
        if (wait_for_port(s.port, 100)) return true;
    }
    s.error = "did not answer on its port within " + std::to_string(START_TIMEOUT_MS) + " ms";
    return false;
}

// argv run in a mount namespace of its own, with each (source, target) of
// binds bound over its target there alone; unshare and sh exec the command
// in their place, so the PID is its.
std::vector<std::string> with_binds(const std::vector<std::pair<std::string, std::string>>& binds,
                                    const std::vector<std::string>& argv) {
    std::vector<std::string> full = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                     "while [ \"$1\" != -- ]; do mount --bind \"$1\" \"$2\" || exit 1; shift 2; "
                                     "done; shift; exec \"$@\"",
                                     "sh"};
    for (const auto& [source, target] : binds) full.insert(full.end(), {source, target});
    full.push_back("--");
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// Starts the argv that write_argv gives for a port, with another free port
// when the last one was taken before the server could bind it.
template <typename WriteArgv>
RealServer start_on_free_port(RealServer s, const UnpackedOptions& options, WriteArgv write_argv) {
    s.pasv_min_port = options.pasv_min_port;
    s.pasv_max_port = options.pasv_max_port;
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        s.port = free_port();
        std::vector<std::string> argv;
        if (s.port == 0 || !write_argv(s, argv)) {
            if (s.error.empty()) s.error = "no free port on 127.0.0.1";
            s.port = 0;
            return s;
        }
        s.pid = spawn_process(argv, s.log_path);
        if (s.pid < 0) {
            s.error = "cannot start " + argv.front();
            s.port = 0;
            return s;
        }
        if (wait_until_serving(s)) {
            s.error.clear();
            return s;
        }
        s.stop();
    }
    s.port = 0;
    return s;
}

// ProFTPD refuses user and group files that others can read.
bool write_private(const std::string& path, const std::string& text) {
    return write_file(path, text) && chmod(path.c_str(), 0600) == 0;
}

// Its own user and group files (mod_auth_file alone: neither PAM nor the
// system's users), so "ftp" is the anonymous user wherever the tests run.
// With -S and UseReverseDNS off it looks up neither the host's name nor the
// client's address; ident is not built in, so nothing else leaves loopback.
bool write_proftpd_config(RealServer& s, const std::string& root, const UnpackedOptions& options) {
    const Nobody n = nobody();
    const std::string ids = std::to_string(n.uid) + ":" + std::to_string(n.gid);
    if (!write_private(s.dir.file("passwd"), "ftp:x:" + ids + ":anonymous:" + root + ":/bin/false\n") ||
        !write_private(s.dir.file("group"), n.group + ":x:" + std::to_string(n.gid) + ":\n")) {
        s.error = "cannot write the user files in " + s.dir.path();
        return false;
    }
    std::string c;
    c += "ServerType standalone\nServerName \"vantrel test\"\n";
    c += "Port " + std::to_string(s.port) + "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n";
    c += "User nobody\nGroup " + n.group + "\n";
    c += "PidFile " + s.dir.file("proftpd.pid") + "\nScoreboardFile " + s.dir.file("proftpd.scoreboard") + "\n";
    // mod_delay holds each login back by what logins took before, half a
    // second and more: nothing a test of listings needs.
    c += "DelayEngine off\nDelayTable " + s.dir.file("proftpd.delay") + "\n";
    c += "WtmpLog off\nTransferLog none\nUseReverseDNS off\n";
    c += "AuthOrder mod_auth_file.c\nAuthUserFile " + s.dir.file("passwd") + "\nAuthGroupFile " +
         s.dir.file("group") + "\nRequireValidShell off\nUseFtpUsers off\n";
    if (options.pasv_min_port != 0 || options.pasv_max_port != 0)
        c += "PassivePorts " + std::to_string(options.pasv_min_port) + " " + std::to_string(options.pasv_max_port) +
             "\n";
    c += "<Anonymous \"" + root + "\">\n  User ftp\n  Group " + n.group + "\n  UserAlias anonymous ftp\n";
    c += "  <Limit WRITE>\n    DenyAll\n  </Limit>\n</Anonymous>\n";
    if (!write_file(s.dir.file("proftpd.conf"), c)) {
        s.error = "cannot write " + s.dir.file("proftpd.conf");
        return false;
    }
    return true;
}

// The system's users with "ftp" replaced by the anonymous user of `root`.
std::string passwd_with_ftp_home(const std::string& root) {
    const std::string system = read_file("/etc/passwd");
    std::string out;
    size_t pos = 0;
    while (pos < system.size()) {
        size_t end = system.find('\n', pos);
        if (end == std::string::npos) end = system.size();
        const std::string line = system.substr(pos, end - pos);
        if (line.rfind("ftp:", 0) != 0) out += line + "\n";
        pos = end + 1;
    }
    const Nobody n = nobody();
    return out + "ftp:x:" + std::to_string(n.uid) + ":" + std::to_string(n.gid) + ":anonymous:" + root +
           ":/usr/sbin/nologin\n";
}

}  // namespace

std::string unpacked_servers_root() {
    std::string cache;
    if (const char* set = getenv("VANTREL_TEST_SERVERS"); set != nullptr && *set != '\0') {
        cache = set;
    } else if (geteuid() == 0) {
        cache = "/var/cache/vantrel-test-servers";
    } else if (const char* xdg = getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
        cache = std::string(xdg) + "/vantrel-test-servers";
    } else {
        const char* home = getenv("HOME");
        cache = std::string(home != nullptr ? home : "") + "/.cache/vantrel-test-servers";
    }
    return cache + "/root";
}

RealServer start_proftpd(const std::string& root, const UnpackedOptions& options) {
    Launch launch = prepare("proftpd", "/usr/sbin/proftpd");
    if (!launch.ok) return std::move(launch.server);
    auto argv_for = [&](RealServer& server, std::vector<std::string>& argv) {
        if (!write_proftpd_config(server, launch.served, options)) return false;
        // -n: in the foreground, so the PID is the server's and its log goes
        // to our file; -4 and -S: IPv4 only, and no lookup of the host name.
        argv = with_binds({{root, launch.served}}, launch.daemon);
        argv.insert(argv.end(), {"-n", "-4", "-S", "127.0.0.1", "-c", server.dir.file("proftpd.conf")});
        return true;
    };
    return start_on_free_port(std::move(launch.server), options, argv_for);
}

RealServer start_pureftpd(const std::string& root, const UnpackedOptions& options) {
    Launch launch = prepare("pure-ftpd", "/usr/sbin/pure-ftpd");
    if (!launch.ok) return std::move(launch.server);
    const std::string passwd = launch.server.dir.file("passwd");
    if (!write_file(passwd, passwd_with_ftp_home(launch.served))) {
        launch.server.error = "cannot write " + passwd;
        return std::move(launch.server);
    }
    auto argv_for = [&](RealServer& server, std::vector<std::string>& argv) {
        // -e anonymous only, -i no uploads, -H no reverse lookups, -4 IPv4.
        argv = with_binds({{root, launch.served}, {passwd, "/etc/passwd"}}, launch.daemon);
        argv.insert(argv.end(), {"-S", "127.0.0.1," + std::to_string(server.port), "-e", "-i", "-H", "-4", "-g",
                                 server.dir.file("pure-ftpd.pid")});
        if (options.pasv_min_port != 0 || options.pasv_max_port != 0)
            argv.insert(argv.end(),
                        {"-p", std::to_string(options.pasv_min_port) + ":" + std::to_string(options.pasv_max_port)});
        return true;
    };
    return start_on_free_port(std::move(launch.server), options, argv_for);
}

}  // namespace vtest
