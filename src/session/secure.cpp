// TLS on the control connection: AUTH TLS or TLS from the first byte, the
// handshake driven by the socket's readiness, the server's certificate
// judged (authorities and name, or the pinned fingerprint), and the warnings
// a run gives when it goes on without a check or without TLS.
#include <cstdio>
#include <cstring>

#include "core/run_outcome.h"
#include "platform/tls.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

unsigned short control_id(const CfSession* s) { return static_cast<unsigned short>(s->ControlSocket); }

void warn(CfSession* s, const char* text) {
    tracef(TRACE_GENERAL, "Warning: %s", text);
    sink_warning(s->Status, text);
}

// What the certificate is worth, as the settings ask: 1 go on, 0 end the run.
int judge_certificate(CfSession* s) {
    char fingerprint[PF_TLS_FINGERPRINT_SIZE];
    pf_tls_fingerprint(s->ControlTls, fingerprint);
    tracef(TRACE_GENERAL, "[%.4hx] TLS %s, certificate SHA-256 %s", control_id(s), pf_tls_protocol(s->ControlTls),
           fingerprint);
    if (TlsFingerprint[0] != '\0') {
        if (strcmp(fingerprint, TlsFingerprint) == 0) return 1;
        run_failure(s->Failure, "the server's certificate is not the one TlsFingerprint names: its SHA-256 fingerprint is %s",
                    fingerprint);
        return 0;
    }
    const long error = pf_tls_verify_error(s->ControlTls);
    if (error == 0) return 1;
    const bool required = Tls == TLS_EXPLICIT || Tls == TLS_IMPLICIT;
    if (required && TlsVerify != 0) {
        run_failure(s->Failure,
                    "the server's certificate cannot be trusted: %s (SHA-256 fingerprint %s; TlsFingerprint=%s trusts "
                    "this certificate, TlsVerify=0 turns the check off)",
                    pf_tls_verify_text(error), fingerprint, fingerprint);
        return 0;
    }
    if (required) return 1;  // TlsVerify=0: asked for
    char text[PF_TLS_FINGERPRINT_SIZE + 200];
    snprintf(text, sizeof text, "the session is encrypted, but the server's identity was not checked: %s (SHA-256 %s)",
             pf_tls_verify_text(error), fingerprint);
    warn(s, text);
    return 1;
}

// The handshake is over and the certificate accepted: the dialogue goes on
// where TLS interrupted it.
int tls_up(CfSession* s) {
    set_flag(s, SF_TLS);
    s->Reader.tls = s->ControlTls;
    s->Writer.tls = s->ControlTls;
    if (!judge_certificate(s)) return 0;
    if (Tls == TLS_IMPLICIT) {
        CF_set_state(s, SessionState::Welcome);
        return reply_start(&s->Reader);
    }
    return CF_send_user(s);
}

}  // namespace

int CF_start_tls(CfSession* s) {
    if (s->TlsContext == nullptr) {
        char why[256];
        s->TlsContext = pf_tls_context_new(why, sizeof why);
        if (s->TlsContext == nullptr) {
            run_failure(s->Failure, "cannot set up TLS: %s", why);
            return 0;
        }
    }
    // The host as Host writes it: a name is sent and checked as the user
    // typed it (not the name the lookup ended at), an address is checked
    // against the certificate's addresses.
    s->ControlTls = pf_tls_new(s->TlsContext, s->ControlSocket, s->Resolver.given_host, nullptr);
    if (s->ControlTls == nullptr) {
        run_failure(s->Failure, "cannot set up TLS on the control connection");
        return 0;
    }
    CF_set_state(s, SessionState::TlsHandshake);
    return CF_tls_step(s);
}

int CF_tls_step(CfSession* s) {
    const int done = pf_tls_handshake(s->ControlTls);
    if (done == 0) return 1;
    if (done < 0) {
        tracef(TRACE_GENERAL, "[%.4hx] TLS handshake failed: %s", control_id(s), pf_tls_error_text(s->ControlTls));
        // With the default the user did not ask for TLS: say how to do without.
        run_failure(s->Failure, "the TLS handshake with the server failed: %s%s", pf_tls_error_text(s->ControlTls),
                    Tls == TLS_IF_OFFERED ? " (Tls=0 lists in plain FTP)" : "");
        return 0;
    }
    return tls_up(s);
}

int CF_auth_reply(CfSession* s, uint32_t code) {
    if (code / 100 == 1) return reply_next(&s->Reader);
    if (code == 234 || code / 100 == 2) {
        // The server's next bytes must be its side of the handshake; text
        // already behind the 234 is plain FTP where TLS belongs.
        if (reply_holds_more(&s->Reader)) {
            run_failure(s->Failure, "the TLS handshake with the server failed: it went on in plain text after %.*s",
                        reply_summary(&s->Reader), CF_reply_text(s));
            return 0;
        }
        return CF_start_tls(s);
    }
    if (Tls == TLS_EXPLICIT || code / 100 == 3 || code == 421) {
        run_failure(s->Failure, "the server refused AUTH TLS: %.*s", reply_summary(&s->Reader), CF_reply_text(s));
        return 0;
    }
    tracef(TRACE_GENERAL, "[%.4hx] AUTH TLS refused: plain FTP", control_id(s));
    if (strcmp(s->LoginPassword, DEFAULT_PASSWORD) != 0)
        warn(s, "the server does not offer TLS: the password goes over the network in the clear (Tls=1 refuses that)");
    return CF_send_user(s);
}

void CF_free_tls(CfSession* s) {
    s->Reader.tls = nullptr;
    s->Writer.tls = nullptr;
    pf_tls_free(s->ControlTls);
    s->ControlTls = nullptr;
    pf_tls_context_free(s->TlsContext);
    s->TlsContext = nullptr;
}
