#!/usr/bin/env bash
# Writes a vsftpd config for a local, read-only, anonymous test server on
# 127.0.0.1 (or ::1), used by the test fixtures and for trying the program by
# hand:
#   tools/vsftpd_conf.sh ROOT PORT WORKDIR [OPTION...] > WORKDIR/vsftpd.conf
#   /usr/sbin/vsftpd WORKDIR/vsftpd.conf
# WORKDIR receives the empty directory vsftpd insists on and the user list.
# Options:
#   --refuse          answer every USER with 530 at once (refused logins)
#   --ipv6            listen on ::1 instead of 127.0.0.1
#   --pasv-ports A-B  hand out passive data ports from A to B only
#   --no-port         refuse PORT and EPRT (the client must go passive)
#   --no-pasv         refuse PASV and EPSV (the client must go active)
# No pasv_address: the passive reply names the address the client reached,
# so the same config serves either family (over ::1 the PASV reply, which
# has room for IPv4 only, says 0,0,0,0).
# Run as root, vsftpd chroots anonymous sessions into ROOT, which must not be
# writable by others. A plain user gets the same as root of a user namespace
# (package uidmap, and subordinate ids in /etc/subuid, as useradd gives):
#   unshare --user --map-root-user --map-auto bash tools/vsftpd_conf.sh ... > ...
#   unshare --user --map-root-user --map-auto /usr/sbin/vsftpd WORKDIR/vsftpd.conf
# Run as a plain user without that, it cannot chroot, and ROOT is then
# reached under its own absolute path.
set -euo pipefail
usage() {
  echo "usage: $0 ROOT PORT WORKDIR [--refuse] [--ipv6] [--pasv-ports MIN-MAX] [--no-port] [--no-pasv]" >&2
  exit 2
}
[ $# -ge 3 ] || usage
root=$1 port=$2 work=$3
shift 3
refuse=no ipv6=no port_enable=YES pasv_enable=YES pasv_min=0 pasv_max=0
while [ $# -gt 0 ]; do
  case $1 in
    --refuse) refuse=yes ;;
    --ipv6) ipv6=yes ;;
    --no-port) port_enable=NO ;;
    --no-pasv) pasv_enable=NO ;;
    --pasv-ports)
      [ $# -ge 2 ] && [[ $2 =~ ^([0-9]+)-([0-9]+)$ ]] || usage
      pasv_min=${BASH_REMATCH[1]} pasv_max=${BASH_REMATCH[2]}
      shift ;;
    *) usage ;;
  esac
  shift
done
mkdir -p "$work/empty"
# Empty and writable by its owner only, whatever the umask.
chmod 0755 "$work/empty"
: > "$work/allowed_users"

if [ "$ipv6" = yes ]; then
  # listen and listen_ipv6 exclude each other; each takes its own address key.
  printf 'listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n'
else
  printf 'listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n'
fi

cat <<EOF
listen_port=$port
background=NO
write_enable=NO
dirlist_enable=YES
port_enable=$port_enable
pasv_enable=$pasv_enable
pasv_min_port=$pasv_min
pasv_max_port=$pasv_max
connect_from_port_20=NO
port_promiscuous=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$work/empty
xferlog_enable=NO
max_clients=1000
max_per_ip=1000
anon_max_rate=0
use_localtime=NO
delay_failed_login=0
delay_successful_login=0
pam_service_name=vsftpd
EOF

if [ "$refuse" = yes ]; then
  # Local logins through an empty allow-list: refused before any password
  # round or PAM delay.
  cat <<EOF
anonymous_enable=NO
local_enable=YES
userlist_enable=YES
userlist_deny=NO
userlist_file=$work/allowed_users
EOF
else
  cat <<EOF
anonymous_enable=YES
anon_root=$root
no_anon_password=YES
local_enable=NO
EOF
fi

if [ "$(id -u)" -eq 0 ]; then
  nopriv=nobody; getent passwd nobody >/dev/null || nopriv=ftp
  ftpuser=ftp; getent passwd ftp >/dev/null || ftpuser=nobody
  echo "nopriv_user=$nopriv"
  echo "ftp_username=$ftpuser"
else
  # vsftpd also insists that its config belongs to the user running it,
  # which holds for a file this user writes.
  echo "run_as_launching_user=YES"
fi
