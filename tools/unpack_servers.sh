#!/usr/bin/env bash
# Downloads the Debian packages of ProFTPD and Pure-FTPd and unpacks them into
# a cache folder, for the end-to-end tests to run the daemons from there: as
# installed packages they conflict with vsftpd (each is the system's ftp
# server). The libraries the daemons need that the machine lacks are unpacked
# beside them. Nothing is installed; a second run finds the cache and only
# prints where it is. The folder: $VANTREL_TEST_SERVERS, else
# /var/cache/vantrel-test-servers for root and
# ${XDG_CACHE_HOME:-$HOME/.cache}/vantrel-test-servers for others (the tests
# look in the same places).
set -euo pipefail

if [ -n "${VANTREL_TEST_SERVERS:-}" ]; then
  cache=$VANTREL_TEST_SERVERS
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/vantrel-test-servers
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/vantrel-test-servers
fi
root=$cache/root
stamp=$root/.unpacked

# The tests' corpus of listing lines is these versions' output: another
# version may list differently, so it is refused rather than unpacked.
# proftpd-core has the daemon with mod_ls and mod_facts (LIST, STAT, MLSD)
# built in; pure-ftpd has its daemon (its man page is in pure-ftpd-common,
# which the tests do not need).
servers=("proftpd-core 1.3.8" "pure-ftpd 1.0.50")
# What proftpd-core links to beyond a plain Debian system with the test
# tools installed; each is taken only where it is not installed.
libraries=(libhiredis0.14 libmemcached11 libmemcachedutil2 libhashkit2 libpcre2-posix3 libsodium23)
daemons=(usr/sbin/proftpd usr/sbin/pure-ftpd)

if [ -f "$stamp" ]; then
  echo "$root"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
# A fresh image may have no package lists yet.
if ! apt-cache show proftpd-core >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get update -q >&2
fi

debs=$cache/debs
mkdir -p "$debs"
rm -rf "$root.new"
mkdir -p "$root.new"

# Downloads the candidate of package $1 into $debs (once) and unpacks it;
# with $2 the version must begin with it.
fetch() {
  local package=$1 want=${2:-} version file
  version=$(apt-cache policy "$package" | awk '$1 == "Candidate:" { print $2 }')
  if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "unpack_servers.sh: no package $package in the package lists" >&2
    return 1
  fi
  if [ -n "$want" ] && [[ "$version" != "$want"* ]]; then
    echo "unpack_servers.sh: $package is $version here, the tests want $want" >&2
    return 1
  fi
  # The file name apt-get download writes has the version's ':' as %3a.
  file=$(ls "$debs/${package}_${version/:/%3a}_"*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$file" ]; then
    # The _apt user cannot write a cache that root owns; apt says so and
    # downloads as root, which is all that is wanted here.
    (cd "$debs" && apt-get download -q "$package=$version" 2>&1 | grep -v "unsandboxed as root" >&2 || true)
    file=$(ls "$debs/${package}_${version/:/%3a}_"*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$file" ]; then
      echo "unpack_servers.sh: apt-get download $package=$version gave no file" >&2
      return 1
    fi
  fi
  dpkg-deb -x "$file" "$root.new"
  echo "unpacked $(basename "$file")" >&2
}

for entry in "${servers[@]}"; do
  read -r package version <<<"$entry"
  fetch "$package" "$version"
done
for package in "${libraries[@]}"; do
  if ! dpkg -s "$package" >/dev/null 2>&1; then
    fetch "$package"
  fi
done

# The stamp names the folder of the unpacked libraries, which the tests put
# on the daemons' LD_LIBRARY_PATH.
libs=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=$root.new/$libs
for daemon in "${daemons[@]}"; do
  missing=$(LD_LIBRARY_PATH=$libdir ldd "$root.new/$daemon" | awk '/not found/ { print $1 }')
  if [ -n "$missing" ]; then
    echo "unpack_servers.sh: $daemon still lacks: $missing" >&2
    exit 1
  fi
done

echo "$libs" >"$root.new/.unpacked"
rm -rf "$root"
mv "$root.new" "$root"
echo "$root"
