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
#   --tls CERT KEY    offer AUTH TLS with this certificate and key (PEM, RSA)
#   --implicit-tls    TLS from the first byte on PORT instead (with --tls)
#   --tls-required    an anonymous login and its listings must be protected
#   --no-tls-reuse    accept a data connection that does not resume the
#                     control connection's TLS session
#   --tls-strict-shutdown  a protected listing must be ended by the client's
#                     close_notify, not a bare TCP close
#   --tls-max-12      also write WORKDIR/openssl-tls12.cnf; run vsftpd with
#                     OPENSSL_CONF pointing at it to keep it to TLS 1.2
# No pasv_address: the passive reply names the address the client reached,
# so the same config serves either family (over ::1 the PASV reply, which
# has room for IPv4 only, says 0,0,0,0).
# vsftpd has no setting for the highest TLS version (ssl_tlsv1 turns TLS 1.0
# alone on or off), so --tls-max-12 caps it through OpenSSL's own config:
#   OPENSSL_CONF=WORKDIR/openssl-tls12.cnf /usr/sbin/vsftpd WORKDIR/vsftpd.conf
# The certificate and key are read before the session's chroot, so they may
# lie outside ROOT.
# Run as root, vsftpd chroots anonymous sessions into ROOT, which must not be
# writable by others. A plain user gets the same as root of a user namespace
# (package uidmap, and subordinate ids in /etc/subuid, as useradd gives):
#   unshare --user --map-root-user --map-auto bash tools/vsftpd_conf.sh ... > ...
#   unshare --user --map-root-user --map-auto /usr/sbin/vsftpd WORKDIR/vsftpd.conf
# Run as a plain user without that, it cannot chroot, and ROOT is then
# reached under its own absolute path.
set -euo pipefail
usage() {
  echo "usage: $0 ROOT PORT WORKDIR [--refuse] [--ipv6] [--pasv-ports MIN-MAX] [--no-port] [--no-pasv]" \
       "[--tls CERT KEY [--implicit-tls] [--tls-required] [--no-tls-reuse] [--tls-strict-shutdown]" \
       "[--tls-max-12]]" >&2
  exit 2
}
[ $# -ge 3 ] || usage
root=$1 port=$2 work=$3
shift 3
refuse=no ipv6=no port_enable=YES pasv_enable=YES pasv_min=0 pasv_max=0
cert= key= implicit=NO tls_required=NO tls_reuse=YES strict_shutdown=NO tls_max_12=no
while [ $# -gt 0 ]; do
  case $1 in
    --refuse) refuse=yes ;;
    --ipv6) ipv6=yes ;;
    --no-port) port_enable=NO ;;
    --no-pasv) pasv_enable=NO ;;
    --tls)
      [ $# -ge 3 ] || usage
      cert=$2 key=$3
      shift 2 ;;
    --implicit-tls) implicit=YES ;;
    --tls-required) tls_required=YES ;;
    --no-tls-reuse) tls_reuse=NO ;;
    --tls-strict-shutdown) strict_shutdown=YES ;;
    --tls-max-12) tls_max_12=yes ;;
    --pasv-ports)
      [ $# -ge 2 ] && [[ $2 =~ ^([0-9]+)-([0-9]+)$ ]] || usage
      pasv_min=${BASH_REMATCH[1]} pasv_max=${BASH_REMATCH[2]}
      shift ;;
    *) usage ;;
  esac
  shift
done
# The TLS-only options mean nothing without a certificate.
if [ -z "$cert" ] && { [ $implicit = YES ] || [ $tls_required = YES ] || [ $tls_reuse = NO ] ||
                       [ $strict_shutdown = YES ] || [ $tls_max_12 = yes ]; }; then
  usage
fi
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

if [ -n "$cert" ]; then
  # The certificate is RSA (rsa_cert_file). Left to the package, the TLS
  # 1.2 cipher list is the single suite ECDHE-RSA-AES256-GCM-SHA384, not
  # the man page's DES-CBC3-SHA; named here, a client offering any
  # forward-secret AES-GCM or ChaCha20 suite gets in. ssl_ciphers does not
  # touch the TLS 1.3 suites, which stay OpenSSL's own.
  # ssl_request_cert stays on, as on most servers: every handshake asks for
  # a client certificate, and none is required or checked.
  # With require_ssl_reuse a data connection that does not resume the
  # control connection's session gets 522 instead of the listing.
  # strict_ssl_read_eof only concerns uploads, which this server refuses;
  # on a listing vsftpd always sends its close_notify, and with
  # strict_ssl_write_shutdown it also waits for the client's and fails the
  # transfer (426) without it.
  cat <<EOF
ssl_enable=YES
implicit_ssl=$implicit
rsa_cert_file=$cert
rsa_private_key_file=$key
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=NO
ssl_ciphers=ECDHE+AESGCM:ECDHE+CHACHA20
require_ssl_reuse=$tls_reuse
strict_ssl_read_eof=YES
strict_ssl_write_shutdown=$strict_shutdown
allow_anon_ssl=YES
force_anon_logins_ssl=$tls_required
force_anon_data_ssl=$tls_required
force_local_logins_ssl=YES
force_local_data_ssl=YES
EOF
fi

if [ "$tls_max_12" = yes ]; then
  cat > "$work/openssl-tls12.cnf" <<EOF
openssl_conf = init
[init]
ssl_conf = ssl
[ssl]
system_default = cap
[cap]
MaxProtocol = TLSv1.2
EOF
fi
