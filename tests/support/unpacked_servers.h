// ProFTPD and Pure-FTPd for end-to-end tests, run from the Debian packages
// tools/unpack_servers.sh unpacks into a cache folder (installed, they would
// take vsftpd's place): anonymous, read-only, on 127.0.0.1 with a free port,
// serving a given folder with LIST, STAT and MLSD, stopped by their PID.
#pragma once
#include <cstdint>
#include <string>

#include "support/real_servers.h"

namespace vtest {

struct UnpackedOptions {
    // The passive data ports, both ends included; left at 0 and 0, any port
    // the system gives.
    uint16_t pasv_min_port = 0;
    uint16_t pasv_max_port = 0;
};

// Both chroot the anonymous session into `root` and then run it as nobody,
// which only root can do: for another user they are missing. `root` and
// what is in it must be readable by others. USER anonymous or ftp, with any
// password.
RealServer start_proftpd(const std::string& root, const UnpackedOptions& options = {});
// Pure-FTPd serves the home of the system's "ftp" user to anonymous logins;
// it is given a copy of /etc/passwd with its own "ftp" line, bound over the
// real one in a mount namespace of its own, so the system stays as it was.
RealServer start_pureftpd(const std::string& root, const UnpackedOptions& options = {});

// The folder the packages are unpacked into, where tools/unpack_servers.sh
// puts them for this user (the folder's /root), whether or not it has run.
std::string unpacked_servers_root();

}  // namespace vtest
