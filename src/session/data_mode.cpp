// How a listing's data connection is set up: passive mode (EPSV, or PASV
// where the server does not know EPSV, with active mode for the rest of the
// run when it refuses both) or active mode (PORT, or EPRT over IPv6), and the
// replies to those commands up to the LIST.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/run_outcome.h"
#include "platform/net_address.h"
#include "session/passive_reply.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

// How much of a path a failure line shows.
constexpr int SHOWN_PATH = 200;

int reply_class(uint32_t code) { return static_cast<int>(code / 100); }

bool over_ipv6(const CfSession* s) { return pf_address_family(&s->DataLink.peer_address) == AF_INET6; }

const char* active_command(const CfSession* s) { return over_ipv6(s) ? "EPRT" : "PORT"; }

// The first line of the reply just read, for the parsers.
std::string_view reply_line(CfSession* s) {
    return std::string_view(CF_reply_text(s), static_cast<size_t>(reply_summary(&s->Reader)));
}

// Both ends of the control connection: a data connection is made from our
// end and only ever joins the server's. They stay the same for as long as
// the connection does, so they are asked for once (CF_connect forgets them).
int learn_addresses(CfSession* s) {
    if (s->DataLink.peer_address.length == 0) {
        if (pf_getsockname(s->ControlSocket, &s->DataLink.local_address) != 0) {
            tracef(TRACE_GENERAL, "Error in GetSockName in listen");
            run_failure(s->Failure, "data connection failed: no local address of the control connection (%d)",
                        pf_last_error());
            return 0;
        }
        if (pf_getpeername(s->ControlSocket, &s->DataLink.peer_address) != 0) {
            tracef(TRACE_GENERAL, "Error in GetPeerName in listen");
            run_failure(s->Failure, "data connection failed: no peer address of the control connection (%d)",
                        pf_last_error());
            s->DataLink.peer_address = PfAddress{};
            return 0;
        }
    }
    DataConn* d = &s->DataLink;
    d->protect = has_flag(s, SF_PROT_P);
    d->tls_context = s->TlsContext;
    d->resume_from = s->ControlTls;
    d->peer_name = s->Resolver.given_host;
    return 1;
}

int send_list(CfSession* s) {
    // MLSD takes its argument as a path, whatever the server does to LIST's.
    std::memcpy(s->CommandText, CF_list_verb(s), 4);
    s->CommandText[4] = ' ';
    if (s->Lines.machine) {
        std::snprintf(s->CommandText + 5, sizeof s->CommandText - 5, "%s", s->ListPath);
    } else if (!CF_list_argument(s, s->ListPath, s->CommandText + 5, sizeof s->CommandText - 5)) {
        run_failure(s->Failure, "cannot send LIST %.*s: the path is too long", SHOWN_PATH, s->ListPath);
        return 0;
    }
    if (!cmd_send(&s->Writer, s->CommandText)) {
        run_failure(s->Failure, "cannot send %s %.*s", CF_list_verb(s), SHOWN_PATH, s->ListPath);
        return 0;
    }
    return 1;
}

// Replies to earlier commands are still to come (the LIST sent behind a
// refused EPSV): a command sent now is answered after them, so its EV_SENT
// must not start a fresh read, which would drop what the reader holds.
bool replies_pending(const CfSession* s) { return s->RepliesToSkip > 0; }

int send_command(CfSession* s, const char* text) {
    if (replies_pending(s)) ++s->AheadUnsent;
    if (!cmd_send(&s->Writer, text)) {
        run_failure(s->Failure, "cannot send %s", text);
        return 0;
    }
    return 1;
}

// LIST right behind the command that sets up the data connection (ListAhead):
// a server takes its commands in order, so the listing is asked for a round
// trip sooner. In passive mode the connection is made once the reply names
// the port; the server waits for it before it sends the listing.
int send_list_behind(CfSession* s) {
    if (ListAhead <= 0 || (s->Writer.flags & COMMAND_OPEN) != 0) return 1;
    set_flag(s, SF_LIST_SENT);
    ++s->AheadUnsent;
    return send_list(s);
}

// After a step sent while replies were pending, reading goes on from what
// the reader holds.
int go_on_reading(CfSession* s, int sent) {
    if (!sent) return 0;
    return replies_pending(s) ? CF_await_held_reply(s) : 1;
}

// What was refused, for the trace and for a failure that follows.
void note_refusal(CfSession* s, const char* command) {
    const size_t used = std::strlen(s->PassiveRefusals);
    std::snprintf(s->PassiveRefusals + used, sizeof s->PassiveRefusals - used, "%s%s: %.*s", used == 0 ? "" : ", ",
                  command, reply_summary(&s->Reader), CF_reply_text(s));
}

// PASV once the server has shown that it does not know EPSV.
const char* passive_command(const CfSession* s) { return has_flag(s, SF_NO_EPSV) ? "PASV" : "EPSV"; }
SessionState passive_state(const CfSession* s) {
    return has_flag(s, SF_NO_EPSV) ? SessionState::Pasv : SessionState::Epsv;
}

int send_passive(CfSession* s) {
    CF_set_state(s, passive_state(s));
    if (!send_command(s, passive_command(s))) return 0;
    return go_on_reading(s, send_list_behind(s));
}

// Neither EPSV nor PASV: the server may still connect to us.
int passive_refused(CfSession* s) {
    set_flag(s, SF_ACTIVE_ONLY);
    tracef(TRACE_GENERAL, "Passive mode refused (%s): active mode (%s) for the rest of the run", s->PassiveRefusals,
           active_command(s));
    return go_on_reading(s, CF_port(s));
}

// A refusal of EPSV or PASV with a LIST behind it: that LIST is answered
// too (425 or 503, as it has no data connection), and its reply is skipped.
void refused_with_list_behind(CfSession* s) {
    if (!has_flag(s, SF_LIST_SENT)) return;
    clear_flag(s, SF_LIST_SENT);
    ++s->RepliesToSkip;
}

// The server named its port: connect to it and ask for the listing at once,
// without waiting for the connect to complete.
int connect_and_list(CfSession* s, uint16_t port) {
    if (!df_connect(&s->DataLink, port)) return 0;
    df_prepare(&s->DataLink, 0);
    CF_set_state(s, SessionState::List);
    // The reply to a LIST sent behind may already be held behind this one.
    if (has_flag(s, SF_LIST_SENT)) return CF_await_held_reply(s);
    return send_list(s);
}

// 421, or a code that answers nothing asked: the run cannot go on.
int unexpected(CfSession* s, const char* command, uint32_t code) {
    if (code == 421)
        run_failure(s->Failure, "%s: %.*s (the server is closing the connection)", command, reply_summary(&s->Reader),
                    CF_reply_text(s));
    else
        run_failure(s->Failure, "unexpected reply to %s: %.*s", command, reply_summary(&s->Reader), CF_reply_text(s));
    return 0;
}

int epsv_reply(CfSession* s, uint32_t code) {
    if (reply_class(code) == 1) return reply_next(&s->Reader);
    if (code == 229) {
        uint16_t port = 0;
        if (!parse_epsv_reply(reply_line(s), &port)) {
            run_failure(s->Failure, "the EPSV reply names no port to connect to: %.*s", reply_summary(&s->Reader),
                        CF_reply_text(s));
            return 0;
        }
        return connect_and_list(s, port);
    }
    if (code == 421 || (reply_class(code) != 4 && reply_class(code) != 5)) return unexpected(s, "EPSV", code);
    note_refusal(s, "EPSV");
    refused_with_list_behind(s);
    // 500, 501 and 502 say the command is unknown, not that passive mode is
    // refused: PASV may still work, and asking EPSV again would only cost a
    // round trip per directory. PASV can name only an IPv4 address.
    if ((code == 500 || code == 501 || code == 502) && !over_ipv6(s)) {
        set_flag(s, SF_NO_EPSV);
        tracef(TRACE_GENERAL, "EPSV not known (%u): PASV from now on", code);
        return send_passive(s);
    }
    return passive_refused(s);
}

int pasv_reply(CfSession* s, uint32_t code) {
    if (reply_class(code) == 1) return reply_next(&s->Reader);
    if (code == 227) {
        uint8_t named[4];
        uint16_t port = 0;
        if (!parse_pasv_reply(reply_line(s), named, &port)) {
            run_failure(s->Failure, "the PASV reply names no address to connect to: %.*s", reply_summary(&s->Reader),
                        CF_reply_text(s));
            return 0;
        }
        // A server behind NAT often names its private address, and a hostile
        // one could name any host: the connection goes to the control peer.
        char named_text[PF_ADDRESS_TEXT_SIZE];
        std::snprintf(named_text, sizeof named_text, "%u.%u.%u.%u", named[0], named[1], named[2], named[3]);
        PfAddress named_address;
        if (!pf_address_from_text(named_text, port, &named_address) ||
            !pf_address_same_host(&named_address, &s->DataLink.peer_address)) {
            char peer[PF_ADDRESS_TEXT_SIZE];
            pf_address_text(&s->DataLink.peer_address, peer, sizeof peer);
            tracef(TRACE_GENERAL, "PASV names %s: connecting to the control connection's peer %s instead", named_text,
                   peer);
        }
        return connect_and_list(s, port);
    }
    if (code == 421 || (reply_class(code) != 4 && reply_class(code) != 5)) return unexpected(s, "PASV", code);
    note_refusal(s, "PASV");
    refused_with_list_behind(s);
    return passive_refused(s);
}

int port_reply(CfSession* s, uint32_t code) {
    if (reply_class(code) != 2) {
        if (has_flag(s, SF_ACTIVE_ONLY))
            run_failure(s->Failure, "no data connection: passive mode was refused (%s) and %s was refused: %.*s",
                        s->PassiveRefusals, active_command(s), reply_summary(&s->Reader), CF_reply_text(s));
        else
            run_failure(s->Failure, "%s refused: %.*s", active_command(s), reply_summary(&s->Reader), CF_reply_text(s));
        return 0;
    }
    CF_set_state(s, SessionState::List);
    df_prepare(&s->DataLink, 0);
    // The reply to LIST may already be held behind this one.
    if (has_flag(s, SF_LIST_SENT)) return CF_await_held_reply(s);
    return send_list(s);
}

}  // namespace

int CF_start_data_listing(CfSession* s) {
    set_flag(s, SF_DATA_ACTIVE);
    // An unfinished last line of the previous listing is not a line.
    s->LinePartLength = 0;
    if (!Passive || has_flag(s, SF_ACTIVE_ONLY)) return CF_port(s);
    if (!learn_addresses(s)) return 0;
    if (has_flag(s, SF_PASSIVE_AHEAD)) {
        // Sent behind the last listing: its reply is this listing's.
        clear_flag(s, SF_PASSIVE_AHEAD);
        CF_set_state(s, passive_state(s));
        if (!send_list_behind(s)) return 0;
        return CF_await_held_reply(s);
    }
    return send_passive(s);
}

// Not earlier than the 226: a server may take a command while it is still
// sending, and pyftpdlib answers an EPSV then by closing the transfer
// under way, cutting its listing short.
int CF_list_with_list(CfSession* s, const char* why) {
    s->Features |= FEAT_MLSD_BROKEN;
    tracef(TRACE_GENERAL, "MLSD %s: LIST for the rest of the run", why);
    // Nothing of this listing has reached the walk: it starts again whole.
    df_close(&s->DataLink);
    clear_flag(s, SF_LIST_DONE | SF_DATA_ACTIVE | SF_LINES_POSTED | SF_TRANSFER_STARTED | SF_LIST_BROKEN | SF_LIST_SENT);
    s->ListEvents = 0;
    s->ListLines = 0;
    s->ListEntries = 0;
    s->LongNames = 0;
    queue_clear(s->Queue);
    listing_reader_start(&s->Lines, false);
    return CF_start_data_listing(s);
}

int CF_passive_ahead(CfSession* s) {
    if (!Passive || ListAhead <= 0 || has_flag(s, SF_ACTIVE_ONLY | SF_PASSIVE_AHEAD | SF_LIST_BROKEN | SF_ENDING)) return 1;
    if ((s->Writer.flags & COMMAND_OPEN) != 0 || replies_pending(s)) return 1;
    // Its reply is read when the next listing starts, not when it has left.
    set_flag(s, SF_PASSIVE_AHEAD);
    ++s->AheadUnsent;
    return send_command(s, passive_command(s));
}

int CF_port(CfSession* s) {
    CF_set_state(s, SessionState::Port);
    if (!learn_addresses(s)) return 0;
    if (!df_listen(&s->DataLink)) return 0;

    const unsigned port = s->DataLink.port;
    if (over_ipv6(s)) {
        char local[PF_ADDRESS_TEXT_SIZE];
        pf_address_text(&s->DataLink.local_address, local, sizeof local);
        std::snprintf(s->CommandText, sizeof s->CommandText, "EPRT |2|%s|%u|", local, port);
    } else {
        const sockaddr_in* local = reinterpret_cast<const sockaddr_in*>(&s->DataLink.local_address.storage);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(&local->sin_addr.s_addr);
        std::snprintf(s->CommandText, sizeof s->CommandText, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                      static_cast<int>(port >> 8), static_cast<int>(port & 0xFF));
    }
    if (!send_command(s, s->CommandText)) return 0;
    // With several sessions at once a server's connect back can be slow
    // enough for it to answer a LIST sent behind PORT before the PORT itself
    // (pyftpdlib), and the replies no longer tell which is which: LIST waits.
    if (Connections > 1) return 1;
    // A PORT that is refused ends the run, so the LIST behind it can do no
    // harm. Its EV_SENT is counted like that of a STAT sent ahead: the two
    // come back to back, and reading begins once both are out.
    return send_list_behind(s);
}

int CF_data_mode_reply(CfSession* s, uint32_t code) {
    if (replies_pending(s)) {
        // A preliminary reply is followed by the final one, skipped as well.
        if (reply_class(code) != 1) --s->RepliesToSkip;
        tracef(TRACE_GENERAL, "Reply to the LIST sent behind the refused command: %.*s", reply_summary(&s->Reader),
               CF_reply_text(s));
        return CF_await_held_reply(s);
    }
    switch (s->State) {
    case SessionState::Epsv: return epsv_reply(s, code);
    case SessionState::Pasv: return pasv_reply(s, code);
    case SessionState::Port: return port_reply(s, code);
    default: return 1;
    }
}
