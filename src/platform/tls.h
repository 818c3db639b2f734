// TLS client connections over the loop's non-blocking sockets (OpenSSL):
// one context per run (trust store, the count of full handshakes), one
// PfTls per connection, driven by the socket's readiness events. Every call
// returns at once; "would block" is PF_EWOULDBLOCK, as for plain sockets.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/async_socket.h"

struct PfTlsContext;
struct PfTls;

// The end of a TLS stream without close_notify (pf_tls_recv's error).
constexpr int PF_TLS_TRUNCATED = 10101;
// Any other TLS failure (pf_tls_recv, pf_tls_send, pf_tls_handshake);
// pf_tls_error_text says what.
constexpr int PF_TLS_FAILED = 10102;
// "AB:CD:..." of a SHA-256 digest and its terminator.
constexpr size_t PF_TLS_FINGERPRINT_SIZE = 96;

// A client context: TLS 1.2 or later, the system's trusted authorities (and
// SSL_CERT_FILE / SSL_CERT_DIR when set), session tickets kept for resuming.
// nullptr with the reason in `why` on failure.
PfTlsContext* pf_tls_context_new(char* why, size_t size);
void pf_tls_context_free(PfTlsContext* context);
// Full (not resumed) handshakes completed with this context so far.
unsigned pf_tls_full_handshakes(const PfTlsContext* context);

// A TLS client on a connected socket. `peer_name` is the host name to send
// (SNI) and to check the certificate against, or a numeric IPv4/IPv6 address
// to check it against (no SNI then); nullptr or "" checks no name. With
// `resume_from`, the new connection offers the latest session that
// connection has received (the control connection's, for a data
// connection). All reading and writing on the socket goes through the TLS
// connection from now on, via pf_recv and pf_send, so the socket's readiness
// events keep coming as for a plain socket.
PfTls* pf_tls_new(PfTlsContext* context, PfSocket socket, const char* peer_name, const PfTls* resume_from);
// Frees without sending anything (see pf_tls_close); the socket stays open.
void pf_tls_free(PfTls* tls);

// Drives the handshake: 1 done, 0 waiting (call again on the socket's next
// FD_READ or FD_WRITE), -1 failed (pf_tls_error_text). A certificate that
// does not verify does not fail the handshake: ask pf_tls_verify_error.
int pf_tls_handshake(PfTls* tls);
// Like pf_recv: bytes read (> 0); 0 at close_notify; -1 with pf_last_error()
// PF_EWOULDBLOCK (wait for FD_READ), PF_TLS_TRUNCATED (the peer closed the
// socket without close_notify) or PF_TLS_FAILED.
int pf_tls_recv(PfTls* tls, void* data, int length);
// Like pf_send: bytes taken (> 0) or -1 with PF_EWOULDBLOCK (wait for
// FD_WRITE, then send the same bytes again) or PF_TLS_FAILED.
int pf_tls_send(PfTls* tls, const void* data, int length);
// Decrypted bytes held that no readiness event will announce.
int pf_tls_pending(const PfTls* tls);
// Sends close_notify once, as far as the socket takes it without blocking.
void pf_tls_close(PfTls* tls);

// After the handshake: 0 when the certificate chain verified against the
// trusted authorities and the name, else OpenSSL's verify code, with its
// text from pf_tls_verify_text.
long pf_tls_verify_error(const PfTls* tls);
const char* pf_tls_verify_text(long error);
// The server certificate's SHA-256 fingerprint ("AB:CD:..."), "" without one.
void pf_tls_fingerprint(const PfTls* tls, char (&out)[PF_TLS_FINGERPRINT_SIZE]);
// "TLSv1.3" and the like.
const char* pf_tls_protocol(const PfTls* tls);
bool pf_tls_resumed(const PfTls* tls);
// The last failure's text (OpenSSL's error queue, or the system's error).
const char* pf_tls_error_text(const PfTls* tls);
