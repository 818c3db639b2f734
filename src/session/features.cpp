// FEAT (RFC 2389) right after the login, OPTS MLST when MLST offers the
// unique fact unasked, and OPTS UTF8 ON when the server offers UTF8. What the server offers is kept in Features; a server that
// refuses either command is listed as it would have been without them.
#include <cstring>
#include <string_view>

#include "core/run_outcome.h"
#include "core/text.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

// The feature's name: the word the line starts with after its blank.
bool names_feature(const char* text, size_t length, const char* name) {
    const std::string_view line(text, length);
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    const size_t end = line.find_first_of(" \r\n", start);
    return ascii_same(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), name);
}

int send(CfSession* s, SessionState next, const char* command) {
    CF_set_state(s, next);
    std::snprintf(s->CommandText, sizeof s->CommandText, "%s", command);
    return cmd_send(&s->Writer, s->CommandText);
}

// " MLST type*;size*;modify*;unique;": whether the unique fact is offered
// without the '*' that says it is sent.
bool unique_unasked(const char* text, size_t length) {
    const std::string_view facts(text, length);
    for (size_t start = facts.find_first_not_of(' '); start < facts.size();) {
        size_t end = facts.find(';', start);
        if (end == std::string_view::npos) end = facts.size();
        std::string_view fact = facts.substr(start, end - start);
        const size_t blank = fact.rfind(' ');
        if (blank != std::string_view::npos) fact = fact.substr(blank + 1);
        if (ascii_same(fact, "unique")) return true;
        start = end + 1;
    }
    return false;
}

int send_utf8_or_go_on(CfSession* s) {
    // Names stay byte for byte either way; UTF-8 on the wire is what the
    // reports are written in.
    if ((s->Features & FEAT_UTF8) != 0) return send(s, SessionState::OptsUtf8, "OPTS UTF8 ON");
    return CF_identify_server(s);
}

int features_known(CfSession* s) {
    tracef(TRACE_GENERAL, "[%.4hx] Features:%s%s", static_cast<unsigned short>(s->ControlSocket),
           (s->Features & FEAT_MLST) != 0 ? " MLST" : "", (s->Features & FEAT_UTF8) != 0 ? " UTF8" : "");
    if ((s->Features & FEAT_UNIQUE_UNASKED) != 0 && Mlsd != 0)
        return send(s, SessionState::OptsMlst, "OPTS MLST type;size;modify;unique;");
    return send_utf8_or_go_on(s);
}

}  // namespace

int CF_send_feat(CfSession* s) {
    s->Features = 0;
    return send(s, SessionState::Feat, "FEAT");
}

void CF_feature_line(CfSession* s, const char* text) {
    size_t bound = CF_text_bound(s, text);
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', bound));
    size_t length = lf == nullptr ? bound : static_cast<size_t>(lf - text);
    // Feature lines begin with a blank; the reply's own first line does not.
    if (length == 0 || text[0] != ' ') return;
    // Some servers name MLSD, the command, where RFC 3659 has MLST.
    if (names_feature(text, length, "MLST") || names_feature(text, length, "MLSD")) {
        s->Features |= FEAT_MLST;
        if (unique_unasked(text, length)) s->Features |= FEAT_UNIQUE_UNASKED;
    }
    if (names_feature(text, length, "UTF8")) s->Features |= FEAT_UTF8;
}

int CF_feature_reply(CfSession* s, uint32_t code) {
    if (code / 100 == 1) return reply_next(&s->Reader);
    if (code == 421) {
        run_failure(s->Failure, "%s: %.*s (the server is closing the connection)",
                    s->State == SessionState::Feat ? "FEAT" : "OPTS", reply_summary(&s->Reader), CF_reply_text(s));
        return 0;
    }
    if (s->State == SessionState::Feat) {
        // A refusal says only that nothing is offered.
        if (code / 100 != 2) s->Features = 0;
        return features_known(s);
    }
    // Refused, the listings come without the unique fact, as before.
    if (s->State == SessionState::OptsMlst) return send_utf8_or_go_on(s);
    return CF_identify_server(s);
}

bool CF_uses_mlsd(const CfSession* s) {
    return Mlsd != 0 && has_flag(s, SF_LIST_OVER_DATA) && (s->Features & FEAT_MLST) != 0 &&
           (s->Features & FEAT_MLSD_BROKEN) == 0;
}
