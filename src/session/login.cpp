// The login dialogue: the greeting (after a 120 "ready in a while", the one
// that follows) answered with AUTH TLS (secure.cpp) or USER, then PASS or
// ACCT as the server asks, PBSZ and PROT over TLS, FEAT (features.cpp),
// the server type worked out from the greeting, SYST, HELP and SITE
// DIRSTYLE, the listing method chosen and APP_READY posted.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "core/run_outcome.h"
#include "core/text.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

// A server that says its MS-DOS-like output is on after every SITE DIRSTYLE
// would keep the login going for ever; two tries are enough for a toggle.
constexpr uint8_t DIRSTYLE_TRIES = 2;

unsigned short control_id(const CfSession* s) { return static_cast<unsigned short>(s->ControlSocket); }

// The reply text as if upper-cased (letters a to z only), without changing
// it: the needle is already upper case.
bool contains_upper(const char* text, const char* needle) {
    size_t length = strlen(needle);
    for (; *text != '\0'; ++text) {
        size_t i = 0;
        while (i < length && ascii_upper(text[i]) == needle[i]) ++i;
        if (i == length) return true;
    }
    return false;
}

int send_command(CfSession* s, SessionState next_state, const char* format, ...) __attribute__((format(printf, 3, 4)));
int send_command(CfSession* s, SessionState next_state, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(s->CommandText, sizeof s->CommandText, format, args);
    va_end(args);
    CF_set_state(s, next_state);
    return cmd_send(&s->Writer, s->CommandText);
}

int login_complete(CfSession* s) {
    s->LoggedIn = 1;
    CF_set_state(s, SessionState::Ready);
    CF_logged_in(s);
    pf_post_message(s->Window, s->ApplicationMessage, APP_READY, 0);
    return 1;
}

// SYST, HELP and SITE DIRSTYLE only help to guess the server type.
bool only_guessing(SessionState state) {
    return state == SessionState::Syst || state == SessionState::Help || state == SessionState::Dirstyle;
}

int login_failed(CfSession* s, const char* trace_text, bool recognised) {
    // A server that cannot or will not say what it is still gets listed, as
    // the type it has been found to be so far.
    if (only_guessing(s->State)) return login_complete(s);
    tracef(TRACE_LOGIN_FAILURE, "%s", trace_text);

    const char* what = "unexpected reply from the server";
    if (recognised) {
        switch (s->State) {
            case SessionState::Welcome: what = "the server refused the connection"; break;
            case SessionState::User:
            case SessionState::Pass:
            case SessionState::Acct: what = "login refused"; break;
            default: break;
        }
    }
    run_failure(s->Failure, "%s: %.*s", what, reply_summary(&s->Reader), CF_reply_text(s));
    return 0;
}

// What the server offers first: whether it lists with MLSD depends on it.
int after_login(CfSession* s) { return CF_send_feat(s); }

// A listing over an unprotected data connection would show what TLS is
// there to hide, so a refusal of either ends the run.
int protection_refused(CfSession* s) {
    run_failure(s->Failure, "the server refused %s: %.*s", s->State == SessionState::Pbsz ? "PBSZ 0" : "PROT P",
                reply_summary(&s->Reader), CF_reply_text(s));
    return 0;
}

int positive_reply(CfSession* s) {
    const char* text = CF_reply_text(s);
    switch (s->State) {
        case SessionState::Welcome:
            s->OperatingSystem = OS_UNKNOWN;
            if (strstr(text, "Serv-U") != nullptr)
                s->OperatingSystem = OS_SERV_U;
            else if (strstr(text, "SunOS") != nullptr)
                s->OperatingSystem = OS_SUNOS;
            s->Quirks = strstr(text, "Pure-FTPd") != nullptr ? QUIRK_LIST_ARGUMENT_ESCAPED : 0;
            // TLS before the login, so the password never goes in the clear.
            if ((Tls == TLS_EXPLICIT || Tls == TLS_IF_OFFERED) && !has_flag(s, SF_TLS))
                return send_command(s, SessionState::Auth, "AUTH TLS");
            return CF_send_user(s);
        case SessionState::User:
        case SessionState::Pass:
        case SessionState::Acct:
            // Data connections are protected too (RFC 4217): PBSZ 0, PROT P.
            if (has_flag(s, SF_TLS)) return send_command(s, SessionState::Pbsz, "PBSZ 0");
            return after_login(s);
        case SessionState::Pbsz: return send_command(s, SessionState::Prot, "PROT P");
        case SessionState::Prot:
            set_flag(s, SF_PROT_P);
            return after_login(s);
        case SessionState::Syst:
            CF_syst_type(s, text);
            if (s->OperatingSystem == OS_UNKNOWN) return send_command(s, SessionState::Help, "HELP");
            if (s->OperatingSystem == OS_WINDOWS_NT) return send_command(s, SessionState::Dirstyle, "SITE DIRSTYLE");
            return login_complete(s);
        case SessionState::Help:
            CF_help_type(s, text);
            return login_complete(s);
        case SessionState::Dirstyle:
            if (contains_upper(text, "MSDOS-LIKE DIRECTORY OUTPUT IS ON")) {
                ++s->DirstyleCount;
                if (s->DirstyleCount < DIRSTYLE_TRIES) return send_command(s, SessionState::Dirstyle, "SITE DIRSTYLE");
            }
            return login_complete(s);
        default: return 1;
    }
}

int intermediate_reply(CfSession* s, uint32_t code) {
    if (code == 331 && s->State == SessionState::User)
        return send_command(s, SessionState::Pass, "PASS %s", s->LoginPassword);
    if (s->State == SessionState::Acct) return login_failed(s, "Err: 3x", true);
    return send_command(s, SessionState::Acct, "ACCT %s", s->LoginUser);
}

struct TypeRule {
    const char* text;
    uint8_t type;
};

const TypeRule SYST_RULES[] = {
    {"BSD-199306", OS_BSD_199306}, {"BSD-199103", OS_BSD_199103}, {"BSD-44", OS_BSD_44},
    {"OSF/1", OS_OSF1},            {"UNIX", OS_UNIX},             {"CLIX", OS_CLIX},
    {"ULTRIX", OS_UNIX},           {"WINDOWS_NT", OS_WINDOWS_NT}, {"MVS", OS_MVS},
    {"QVT", OS_QVT},               {"NCSA", OS_NCSA},             {"CHAMALEON", OS_CHAMALEON},
    {"OS/400", OS_OS400},          {"OS/2", OS_OS2},
};

const TypeRule HELP_RULES[] = {
    {"NCSA", OS_UNIX},
    {"CUTCP", OS_UNIX},
    {"214-PC TCP SERVER", OS_QVT},
    {"QVT", OS_QVT},
};

}  // namespace

int CF_identify_server(CfSession* s) {
    if (s->OperatingSystem != OS_UNKNOWN) return login_complete(s);
    return send_command(s, SessionState::Syst, "SYST");
}

int CF_send_user(CfSession* s) { return send_command(s, SessionState::User, "USER %s", s->LoginUser); }

int CF_reply(CfSession* s, uint32_t code) {
    // Whatever the reply answers, the server is closing the connection.
    if (code == 421) s->Lost = 1;
    tracef(TRACE_PROTOCOL, "[%.4hx] - State: %d response: %d", control_id(s), session_state_number(s->State),
           static_cast<int>(code));
    if (s->Operation != OP_NONE) return CF_list_reply(s, code);
    // "Service ready in nnn minutes": the greeting proper follows, within
    // the idle timeout like any other reply.
    if (code == 120 && s->State == SessionState::Welcome) return CF_await_held_reply(s);
    if (s->State == SessionState::Auth) return CF_auth_reply(s, code);
    if (s->State == SessionState::Feat || s->State == SessionState::OptsUtf8 || s->State == SessionState::OptsMlst)
        return CF_feature_reply(s, code);
    if ((s->State == SessionState::Pbsz || s->State == SessionState::Prot) && code / 100 != 2) {
        if (code / 100 == 1) return reply_next(&s->Reader);
        return protection_refused(s);
    }
    switch (code / 100) {
        case 2: return positive_reply(s);
        case 3: return intermediate_reply(s, code);
        case 4: return login_failed(s, "Err: 4x", true);
        case 5: return login_failed(s, "Err: 5x", true);
        default: return login_failed(s, "Unrecognized response", false);
    }
}

void CF_syst_type(CfSession* s, const char* reply_text) {
    for (const TypeRule& rule : SYST_RULES) {
        if (contains_upper(reply_text, rule.text)) {
            s->OperatingSystem = rule.type;
            return;
        }
    }
    if (contains_upper(reply_text, "VMS")) {
        s->OperatingSystem = contains_upper(reply_text, "MULTINET") ? OS_MULTINET : OS_VMS_UCX;
        return;
    }
    s->OperatingSystem = OS_UNKNOWN;
}

void CF_help_type(CfSession* s, const char* reply_text) {
    for (const TypeRule& rule : HELP_RULES) {
        if (contains_upper(reply_text, rule.text)) {
            s->OperatingSystem = rule.type;
            return;
        }
    }
    s->OperatingSystem = OS_UNKNOWN;
}

void CF_logged_in(CfSession* s) {
    if (ListOverData || s->OperatingSystem == OS_SERV_U)
        set_flag(s, SF_LIST_OVER_DATA);
    else
        clear_flag(s, SF_LIST_OVER_DATA);
    s->Lines.format = listing_format(s->OperatingSystem);
    tracef(TRACE_GENERAL, "[%.4hx] OperatingSystem is: %d", control_id(s), static_cast<int>(s->OperatingSystem));
}
