// TLS client connections with OpenSSL over the loop's sockets: a BIO that
// reads and writes through pf_recv/pf_send (so readiness events re-arm as
// for plain sockets), the session kept per connection for resuming, and the
// mapping of OpenSSL's outcomes onto the socket layer's error codes.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/tls.h"

struct PfTlsContext {
    SSL_CTX* ctx = nullptr;
    BIO_METHOD* socket_bio = nullptr;
    unsigned full_handshakes = 0;
};

struct PfTls {
    PfTlsContext* context = nullptr;
    SSL* ssl = nullptr;
    PfSocket socket = PF_INVALID_SOCKET;
    SSL_SESSION* latest = nullptr;  // one reference held
    bool eof = false;               // the socket read 0
    int socket_error = 0;           // the last pf_recv/pf_send failure other than would-block
    bool counted = false;           // the finished handshake is in full_handshakes (or was resumed)
    bool close_sent = false;
    char error[256] = "";
};

namespace {

int tls_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

PfTls* tls_of(SSL* ssl) { return static_cast<PfTls*>(SSL_get_ex_data(ssl, tls_index())); }

void copy_text(char* to, size_t size, const char* from) {
    if (size == 0) return;
    snprintf(to, size, "%s", from);
}

// The first queued OpenSSL error's reason ("wrong version number", "tlsv1
// alert protocol version"): the part a user can act on. Empties the queue.
void take_openssl_error(char* to, size_t size, const char* otherwise) {
    unsigned long code = ERR_get_error();
    if (code == 0) {
        copy_text(to, size, otherwise);
    } else if (const char* reason = ERR_reason_error_string(code)) {
        copy_text(to, size, reason);
    } else {
        ERR_error_string_n(code, to, size);
    }
    ERR_clear_error();
}

// OpenSSL sees the socket only through these, so every read re-arms FD_READ
// and every refused write re-arms FD_WRITE, exactly as the session expects.
int bio_write(BIO* bio, const char* data, int length) {
    PfTls* tls = static_cast<PfTls*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = pf_send(tls->socket, data, length);
    if (n >= 0) return n;
    if (pf_last_error() == PF_EWOULDBLOCK) {
        BIO_set_retry_write(bio);
    } else {
        tls->socket_error = pf_last_error();
    }
    return -1;
}

int bio_read(BIO* bio, char* data, int length) {
    PfTls* tls = static_cast<PfTls*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = pf_recv(tls->socket, data, length);
    if (n > 0) return n;
    if (n == 0) {
        tls->eof = true;
        return 0;
    }
    if (pf_last_error() == PF_EWOULDBLOCK) {
        BIO_set_retry_read(bio);
    } else {
        tls->socket_error = pf_last_error();
    }
    return -1;
}

long bio_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
        // Lets OpenSSL tell a cut connection (no close_notify) from a failed read.
        return static_cast<PfTls*>(BIO_get_data(bio))->eof ? 1 : 0;
    default:
        return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The session tickets a server hands out (after the handshake in TLS 1.3,
// possibly several): the newest is what a data connection offers.
int keep_session(SSL* ssl, SSL_SESSION* session) {
    PfTls* tls = tls_of(ssl);
    if (tls == nullptr) return 0;
    if (tls->latest != nullptr) SSL_SESSION_free(tls->latest);
    tls->latest = session;
    return 1;  // the reference OpenSSL passed is ours now
}

bool numeric_address(const char* name) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, name, buffer) == 1 || inet_pton(AF_INET6, name, buffer) == 1;
}

// A fresh copy for each resuming connection: OpenSSL marks a connection's
// session unusable when that connection fails or ends without close_notify,
// and a data connection cut by the server must not spoil the next one's.
void offer_session(SSL* ssl, const PfTls* from) {
    if (from == nullptr || from->latest == nullptr || !SSL_SESSION_is_resumable(from->latest)) return;
    SSL_SESSION* copy = SSL_SESSION_dup(from->latest);
    if (copy == nullptr) return;
    SSL_set_session(ssl, copy);
    SSL_SESSION_free(copy);
}

void note_finished(PfTls* tls) {
    if (tls->counted || !SSL_is_init_finished(tls->ssl)) return;
    tls->counted = true;
    if (!SSL_session_reused(tls->ssl)) ++tls->context->full_handshakes;
}

int fail(PfTls* tls, int code, const char* otherwise) {
    if (tls->socket_error != 0) {
        copy_text(tls->error, sizeof tls->error, strerror(tls->socket_error));
        ERR_clear_error();
    } else {
        take_openssl_error(tls->error, sizeof tls->error, otherwise);
    }
    pf_set_last_error(code);
    return -1;
}

bool unexpected_eof(const PfTls* tls, int ssl_error) {
    if (ssl_error == SSL_ERROR_SYSCALL) return tls->socket_error == 0;
    if (ssl_error != SSL_ERROR_SSL) return false;
    return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

bool would_block(int ssl_error) { return ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE; }

void start_call(PfTls* tls) {
    ERR_clear_error();
    tls->socket_error = 0;
}

// SSL_read_ex's or SSL_write_ex's outcome as pf_recv or pf_send says it.
int as_socket_result(PfTls* tls, int ok, size_t count, const char* failed) {
    if (ok == 1) {
        note_finished(tls);
        return static_cast<int>(count);
    }
    int error = SSL_get_error(tls->ssl, 0);
    if (would_block(error)) {
        pf_set_last_error(PF_EWOULDBLOCK);
        return -1;
    }
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (unexpected_eof(tls, error)) {
        ERR_clear_error();
        copy_text(tls->error, sizeof tls->error, "the peer closed the connection without a TLS close_notify");
        pf_set_last_error(PF_TLS_TRUNCATED);
        return -1;
    }
    return fail(tls, PF_TLS_FAILED, failed);
}

}  // namespace

PfTlsContext* pf_tls_context_new(char* why, size_t size) {
    PfTlsContext* context = new PfTlsContext;
    ERR_clear_error();
    context->ctx = SSL_CTX_new(TLS_client_method());
    context->socket_bio = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "loop socket");
    bool ok = context->ctx != nullptr && context->socket_bio != nullptr && tls_index() >= 0;
    ok = ok && BIO_meth_set_write(context->socket_bio, bio_write) && BIO_meth_set_read(context->socket_bio, bio_read) &&
         BIO_meth_set_ctrl(context->socket_bio, bio_ctrl) && BIO_meth_set_create(context->socket_bio, bio_create);
    ok = ok && SSL_CTX_set_min_proto_version(context->ctx, TLS1_2_VERSION) &&
         SSL_CTX_set_default_verify_paths(context->ctx);
    if (!ok) {
        take_openssl_error(why, size, "cannot set up TLS");
        pf_tls_context_free(context);
        return nullptr;
    }
    // The chain is still checked, so pf_tls_verify_error has the answer; what
    // to do about a bad one is the caller's choice, not a failed handshake.
    SSL_CTX_set_verify(context->ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context->ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context->ctx, keep_session);
    // A send refused as would-block may be retried from another buffer
    // address, and a large send returns after each record the socket took.
    SSL_CTX_set_mode(context->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (size > 0) why[0] = 0;
    return context;
}

void pf_tls_context_free(PfTlsContext* context) {
    if (context == nullptr) return;
    SSL_CTX_free(context->ctx);
    BIO_meth_free(context->socket_bio);
    delete context;
}

unsigned pf_tls_full_handshakes(const PfTlsContext* context) { return context ? context->full_handshakes : 0; }

PfTls* pf_tls_new(PfTlsContext* context, PfSocket socket, const char* peer_name, const PfTls* resume_from) {
    if (context == nullptr) return nullptr;
    ERR_clear_error();
    PfTls* tls = new PfTls;
    tls->context = context;
    tls->socket = socket;
    tls->ssl = SSL_new(context->ctx);
    BIO* bio = tls->ssl ? BIO_new(context->socket_bio) : nullptr;
    if (bio == nullptr || !SSL_set_ex_data(tls->ssl, tls_index(), tls)) {
        BIO_free(bio);
        ERR_clear_error();
        pf_tls_free(tls);
        return nullptr;
    }
    BIO_set_data(bio, tls);
    SSL_set_bio(tls->ssl, bio, bio);
    SSL_set_connect_state(tls->ssl);
    bool named = true;
    if (peer_name != nullptr && peer_name[0] != 0) {
        if (numeric_address(peer_name)) {
            // An address is checked against the certificate's IP entries and
            // never sent as SNI, which carries host names only.
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls->ssl), peer_name) == 1;
        } else {
            named = SSL_set1_host(tls->ssl, peer_name) == 1 && SSL_set_tlsext_host_name(tls->ssl, peer_name) == 1;
        }
    }
    if (!named) {
        ERR_clear_error();
        pf_tls_free(tls);
        return nullptr;
    }
    offer_session(tls->ssl, resume_from);
    ERR_clear_error();
    return tls;
}

void pf_tls_free(PfTls* tls) {
    if (tls == nullptr) return;
    SSL_free(tls->ssl);
    if (tls->latest != nullptr) SSL_SESSION_free(tls->latest);
    delete tls;
}

int pf_tls_handshake(PfTls* tls) {
    if (SSL_is_init_finished(tls->ssl)) {
        note_finished(tls);
        return 1;
    }
    start_call(tls);
    int rc = SSL_do_handshake(tls->ssl);
    if (rc == 1) {
        note_finished(tls);
        return 1;
    }
    int error = SSL_get_error(tls->ssl, rc);
    if (would_block(error)) return 0;
    if (unexpected_eof(tls, error)) {
        ERR_clear_error();
        copy_text(tls->error, sizeof tls->error, "the peer closed the connection during the TLS handshake");
        pf_set_last_error(PF_TLS_FAILED);
        return -1;
    }
    return fail(tls, PF_TLS_FAILED, "TLS handshake failed");
}

int pf_tls_recv(PfTls* tls, void* data, int length) {
    if (length <= 0) {
        pf_set_last_error(EINVAL);
        return -1;
    }
    start_call(tls);
    size_t got = 0;
    int ok = SSL_read_ex(tls->ssl, data, static_cast<size_t>(length), &got);
    return as_socket_result(tls, ok, got, "TLS read failed");
}

int pf_tls_send(PfTls* tls, const void* data, int length) {
    if (length < 0) {
        pf_set_last_error(EINVAL);
        return -1;
    }
    start_call(tls);
    size_t taken = 0;
    int ok = SSL_write_ex(tls->ssl, data, static_cast<size_t>(length), &taken);
    return as_socket_result(tls, ok, taken, "TLS write failed");
}

int pf_tls_pending(const PfTls* tls) { return SSL_pending(tls->ssl); }

void pf_tls_close(PfTls* tls) {
    if (tls->close_sent) return;
    tls->close_sent = true;
    // Before the handshake there is nothing to close; after a failure OpenSSL
    // refuses on its own. Either way what is left is the socket's close.
    if (!SSL_is_init_finished(tls->ssl)) return;
    start_call(tls);
    SSL_shutdown(tls->ssl);
    ERR_clear_error();
}

long pf_tls_verify_error(const PfTls* tls) {
    if (SSL_get0_peer_certificate(tls->ssl) == nullptr) return X509_V_ERR_UNSPECIFIED;
    return SSL_get_verify_result(tls->ssl);
}

const char* pf_tls_verify_text(long error) { return X509_verify_cert_error_string(error); }

void pf_tls_fingerprint(const PfTls* tls, char (&out)[PF_TLS_FINGERPRINT_SIZE]) {
    out[0] = 0;
    X509* cert = SSL_get0_peer_certificate(tls->ssl);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &length) != 1) {
        ERR_clear_error();
        return;
    }
    static const char hex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (unsigned int i = 0; i < length && at + 3 < sizeof out; ++i) {
        if (i > 0) out[at++] = ':';
        out[at++] = hex[digest[i] >> 4];
        out[at++] = hex[digest[i] & 15];
    }
    out[at] = 0;
}

const char* pf_tls_protocol(const PfTls* tls) { return SSL_get_version(tls->ssl); }

bool pf_tls_resumed(const PfTls* tls) { return SSL_session_reused(tls->ssl) == 1; }

const char* pf_tls_error_text(const PfTls* tls) { return tls->error; }
