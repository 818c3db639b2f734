// The one FTP session of a run: its record, initialisation, the test for its
// messages, the routing of every session message, and the connect.
#pragma once
#include <cstdint>
#include "core/entry.h"
#include "core/run_outcome.h"
#include "platform/message_loop.h"
#include "platform/tls.h"
#include "session/codes.h"
#include "session/control_channel.h"
#include "session/data_conn.h"
#include "session/line_queue.h"
#include "session/listing_date.h"
#include "session/listing_parser.h"
#include "session/resolver.h"

constexpr int SESSION_PATH_SIZE = 4096;   // ListPath and CommandText
// A data-connection line is held whole until its line feed, in a buffer as
// big as the reply reader's, so both listing paths take the same lines.
constexpr int LINE_PART_SIZE = CONTROL_BUFFER_SIZE;
constexpr int DESCRIPTION_SIZE = 256;
// The timer id of the idle timeout on the main window.
constexpr uintptr_t CF_IDLE_TIMER = 0x5EED;
// The idle timer of the session numbered `instance` (CF_IDLE_TIMER for the first).
constexpr uintptr_t cf_idle_timer(uint8_t instance) { return CF_IDLE_TIMER + instance; }

// The STATs of the next directories may go out while the current listing is
// still being taken in, so the server works (and the network carries) while
// we parse. Their replies come back in the order they were sent.
constexpr int LIST_AHEAD_MAX = 16;
// Lines that are no entries ("total 12", a STAT reply's status lines, junk)
// are allowed beside the entries, but not without end.
constexpr uint32_t LISTING_LINES_PER_ENTRY = 2;

struct CfSession {
    // Where this session says why the run cannot go on: the app points it at
    // its run's failure before CF_init; otherwise it is the session's own, so
    // a session on its own (a test, a fuzz target) needs nothing set.
    RunFailure* Failure = &OwnFailure;
    RunFailure OwnFailure;
    char Description[DESCRIPTION_SIZE];
    CfResolver Resolver;
    int32_t ListEvents;
    uint32_t ControlSocketMessage;
    uint32_t ResolverMessage;
    uint32_t DataSocketMessage;
    uint32_t SessionMessage;
    uint32_t ApplicationMessage;
    PfWindow Window;
    // Where the commands and reply codes are shown; the app sets it after
    // CF_new (nullptr: nowhere).
    const StatusSink* Status;
    int32_t ControlSocket;
    char LoginUser[255];  // as long as the settings value can be
    char LoginPassword[255];
    char* ListPath;  // SESSION_PATH_SIZE bytes
    char CommandText[SESSION_PATH_SIZE];
    char LinePart[LINE_PART_SIZE];
    uint16_t LinePartLength;
    SessionState State;  // changed only by CF_set_state
    uint32_t Operation;
    CfReplyReader Reader;
    CfCommandWriter Writer;
    DataConn DataLink;
    uint8_t OperatingSystem;
    DirNode CurrentEntry;
    LineQueue* Queue;
    uint16_t SessionFlags;
    // SITE DIRSTYLE replies that said the MS-DOS-like output is on.
    uint8_t DirstyleCount;
    // Lines queued and entries taken for the listing in progress: the
    // MaxEntries cap counts entries, and the lines around them are bounded
    // by LISTING_LINES_PER_ENTRY times as many.
    uint32_t ListLines;
    uint32_t ListEntries;
    // Names of the listing in progress too long to be kept (their entries are missing).
    uint32_t LongNames;
    // The date the listing in progress is read against, taken when its first
    // entry is looked for (month 0 until then).
    ListingDate ListDate;
    // The listing formats' dispatch: the run's format once known, and the
    // lines of the listing in progress that no reader took.
    ListingReader Lines;
    // FEAT_* bits: what the server offers, and whether its MLSD works.
    uint8_t Features;
    // QUIRK_* bits, from the greeting.
    uint8_t Quirks;
    // The CWD in progress asks whether a link followed leads to a directory:
    // a refusal says it does not, and is no failure.
    uint8_t CheckingLink;
    // Whether the STAT reply's first line, its own text, has been passed.
    uint8_t StatHeadingSeen;
    // Idle timeout: when the server was last heard from (coarse monotonic
    // milliseconds) and whether the idle timer is running.
    int64_t IdleSince;
    uint8_t IdleTimerOn;
    // STATs sent ahead and not yet listed: AheadCount paths in AheadPaths
    // (LIST_AHEAD_MAX slots of SESSION_PATH_SIZE bytes, a ring from
    // AheadFirst), in the order they were sent. AheadUnsent counts their
    // EV_SENTs still to come: reading a reply starts when its directory is
    // listed, not when its command has left.
    char* AheadPaths;
    uint8_t AheadFirst;
    uint8_t AheadCount;
    uint8_t AheadUnsent;
    // What the server answered to EPSV and PASV when it refused them, for
    // the trace and for a failure of active mode after them.
    char PassiveRefusals[2 * (REPLY_SUMMARY_MAX + 16)];
    // Replies still to come for LISTs sent behind a refused EPSV or PASV;
    // they answer nothing the session waits for and are read past.
    uint8_t RepliesToSkip;
    // TLS (secure.cpp): the run's context, made at the first handshake, and
    // the control connection's TLS; nullptr while plain.
    PfTlsContext* TlsContext;
    PfTls* ControlTls;
    // The session's number among those of one run (0 for the first), set
    // before CF_init: its messages and its idle timer are its own, so
    // several sessions share one window and loop.
    uint8_t Instance;
    // The control connection was lost (closed, reset, silent for Timeout,
    // 421) once logged in: another session may take over (CF_lost).
    uint8_t Lost;
    uint8_t LoggedIn;
    // Entries of the listing about to start that an earlier session already
    // handed to the walk: read again, and passed over.
    uint32_t SkipEntries;
};

// Whether the session ended because its connection went away after the
// login, so that a new session may list on where it stopped.
inline bool CF_lost(const CfSession* s) {
    return s->LoggedIn != 0 && (s->Lost != 0 || s->Reader.lost != 0 || s->Writer.lost != 0);
}

// Allocates a session with only CurrentEntry prepared; nullptr without memory.
CfSession* CF_new();
// Frees the session and its buffers (shutdown).
void CF_free(CfSession* s);

int CF_init(CfSession* s, PfWindow window, char* host, uint32_t application_message, const char* user,
            const char* password, uint8_t server_type);
// The one place State changes; traced (TRACE_STATE) with the old and the new
// state, even when they are the same (a new command in the same state).
void CF_set_state(CfSession* s, SessionState next);
// SessionFlags bits, tested and changed.
inline bool has_flag(const CfSession* s, uint16_t flag) { return has_flag(s->SessionFlags, flag); }
inline void set_flag(CfSession* s, uint16_t flag) { s->SessionFlags = with_flags(s->SessionFlags, flag, 0); }
inline void clear_flag(CfSession* s, uint16_t flag) { s->SessionFlags = with_flags(s->SessionFlags, 0, flag); }
int CF_owns_message(const CfSession* s, uint32_t message);
int CF_event(CfSession* s, uint32_t message, uintptr_t wparam, intptr_t lparam);
int CF_connect(CfSession* s, const PfAddress* address);
// The idle timer fired (PF_WM_TIMER with CF_IDLE_TIMER): ends the run if the
// session is waiting for the server. 0 ends the run.
int CF_timeout(CfSession* s);
// (Re)starts the idle timer while the session waits for the server.
void CF_touch(CfSession* s);
// The command just sent has left: its reply is read from now on.
int CF_await_reply(CfSession* s);
// The reply to a command sent ahead is read from now on, beginning with what
// the reader already holds behind the reply before it.
int CF_await_held_reply(CfSession* s);

// TLS on the control connection (secure.cpp). CF_start_tls sets it up on
// the connected socket and starts the handshake, CF_tls_step drives it on
// the socket's readiness; once it is up the certificate is judged and the
// dialogue goes on (the greeting with implicit TLS, USER after AUTH TLS).
int CF_start_tls(CfSession* s);
int CF_tls_step(CfSession* s);
// The reply to AUTH TLS: 234 starts TLS; a refusal ends the run with Tls=1,
// and goes on in plain FTP with Tls=3 (warning when a password is at stake).
int CF_auth_reply(CfSession* s, uint32_t code);
void CF_free_tls(CfSession* s);
// Sends USER: the login proper.
int CF_send_user(CfSession* s);

// Login (replies while Operation is OP_NONE).
int CF_reply(CfSession* s, uint32_t code);
void CF_syst_type(CfSession* s, const char* reply_text);
void CF_help_type(CfSession* s, const char* reply_text);
void CF_logged_in(CfSession* s);
// After FEAT: SYST (and HELP, SITE DIRSTYLE) while the server type is
// unknown, then the session is ready.
int CF_identify_server(CfSession* s);
// features.cpp: FEAT after the login, OPTS UTF8 ON when offered.
int CF_send_feat(CfSession* s);
void CF_feature_line(CfSession* s, const char* text);
int CF_feature_reply(CfSession* s, uint32_t code);
// Whether the listing about to start goes by MLSD rather than LIST.
bool CF_uses_mlsd(const CfSession* s);

// Listing.
int CF_list(CfSession* s, const char* path);
// Whether one more STAT may go out ahead now: a STAT listing is complete but
// not yet taken in, fewer than ListAhead are ahead, and nothing is leaving.
int CF_can_prefetch(const CfSession* s);
// Sends "STAT <path>" ahead without reading its reply; the CF_list calls
// that follow take the replies in the order the paths were sent, instead of
// sending again. Does nothing unless CF_can_prefetch, nor for a path CF_list
// would pass over (AheadCount then stays as it was); 0 only when the command
// could not be sent.
int CF_prefetch(CfSession* s, const char* path);
// How many STATs are out ahead: the next one to send is for the directory
// that far behind the next one to be listed.
inline uint32_t CF_ahead_count(const CfSession* s) { return s->AheadCount; }
int CF_start_listing(CfSession* s);
// Asks the server whether a directory whose listing came back empty exists
// (CWD): APP_DONE_EXISTS follows when it does; otherwise the run ends with
// the server's answer. Some servers list a missing directory as an empty one.
int CF_check_dir(CfSession* s, const char* path);
// CWD into a link to be followed: APP_DONE with APP_DONE_EXISTS when it leads
// to a directory, APP_DONE_REFUSED + the code when it does not.
int CF_check_link(CfSession* s, const char* path);
// A listing over a data connection: passive or active mode, as the settings
// and what the server refused so far say (data_mode.cpp).
int CF_start_data_listing(CfSession* s);
// Active mode: listens and sends PORT (EPRT over IPv6), LIST right behind it.
int CF_port(CfSession* s);
// Passive mode, after a listing's 226: sends the next listing's EPSV or PASV
// now (ListAhead), so its port is known when that listing starts.
int CF_passive_ahead(CfSession* s);
// MLSD turned out broken (why: for the trace): the listing in progress starts
// again with LIST, as every later one does.
int CF_list_with_list(CfSession* s, const char* why);
// The path as the argument of LIST or STAT (escaped where the server needs
// it) into out, or false when that does not fit in `size` bytes.
bool CF_list_argument(const CfSession* s, const char* path, char* out, size_t size);
// "MLSD" or "LIST": the command of the listing in progress.
inline const char* CF_list_verb(const CfSession* s) { return s->Lines.machine ? "MLSD" : "LIST"; }
// The replies to PORT, EPRT, EPSV and PASV.
int CF_data_mode_reply(CfSession* s, uint32_t code);
int CF_list_reply(CfSession* s, uint32_t code);
void CF_list_count(CfSession* s, uint32_t code);
int CF_queue_line(CfSession* s, const char* text);
// Where a reply line handed over by EV_REPLY_LINE can end: it lies in the
// reader's buffer, which is not cut at the line end.
size_t CF_text_bound(const CfSession* s, const char* text);
int CF_data_lines(CfSession* s, const DataChunk* chunk);
// The queued lines are being taken: the next line queued posts a fresh
// APP_LINES, so none waits unnoticed once the queue has run dry.
inline void CF_lines_taken(CfSession* s) { clear_flag(s, SF_LINES_POSTED); }
// The next entry of the listing, or nullptr when the queue is empty (or the
// listing passed MaxEntries: CF_over_cap then says so and the run ends).
DirNode* CF_next_entry(CfSession* s);
inline int CF_over_cap(const CfSession* s) { return has_flag(s->SessionFlags, SF_OVER_CAP) ? 1 : 0; }
// Records the failure of a listing line longer than REPLY_LINE_MAX, whichever
// path it came by.
void CF_line_too_long(CfSession* s);
void CF_describe(CfSession* s, const char* reply_text);

// The reply text the reader holds (from the start of its buffer).
inline char* CF_reply_text(CfSession* s) { return s->Reader.buffer; }
