#!/usr/bin/env bash
# Writes a vsftpd config for a local, read-only, anonymous test server on
# 127.0.0.1, used by the test fixtures and for trying the program by hand:
#   tools/vsftpd_conf.sh ROOT PORT WORKDIR [--refuse] > WORKDIR/vsftpd.conf
#   /usr/sbin/vsftpd WORKDIR/vsftpd.conf
# WORKDIR receives the empty directory vsftpd insists on and the user list.
# --refuse answers every USER with 530 at once (for refused-login tests).
# Run as root, vsftpd chroots anonymous sessions into ROOT, which must not be
# writable by others. A plain user gets the same as root of a user namespace
# (package uidmap, and subordinate ids in /etc/subuid, as useradd gives):
#   unshare --user --map-root-user --map-auto bash tools/vsftpd_conf.sh ... > ...
#   unshare --user --map-root-user --map-auto /usr/sbin/vsftpd WORKDIR/vsftpd.conf
# Run as a plain user without that, it cannot chroot, and ROOT is then
# reached under its own absolute path.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 ROOT PORT WORKDIR [--refuse]" >&2
  exit 2
fi
root=$1 port=$2 work=$3 refuse=${4:-}
mkdir -p "$work/empty"
# Empty and writable by its owner only, whatever the umask.
chmod 0755 "$work/empty"
: > "$work/allowed_users"

cat <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
write_enable=NO
dirlist_enable=YES
port_enable=YES
pasv_enable=YES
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

if [ "$refuse" = "--refuse" ]; then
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
