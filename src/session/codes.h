// The session's registered message names, its event and notification codes,
// states (with their names), flags, operations and server types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

// Registered message names.
constexpr const char* CONTROL_SOCKET_MESSAGE_NAME = "Orvandel";
constexpr const char* RESOLVER_MESSAGE_NAME = "Kestrimo";
constexpr const char* DATA_SOCKET_MESSAGE_NAME = "Wendapor";
constexpr const char* SESSION_MESSAGE_NAME = "Quillomar";
constexpr const char* APPLICATION_MESSAGE_NAME = "Tarsevine";

// Session event codes (wparam of SessionMessage).
constexpr uintptr_t EV_RESOLVED = 1;
constexpr uintptr_t EV_REPLY = 2;
constexpr uintptr_t EV_SENT = 3;
constexpr uintptr_t EV_CONTROL_CLOSED = 4;
constexpr uintptr_t EV_DATA_CLOSED = 5;
constexpr uintptr_t EV_DATA = 6;
constexpr uintptr_t EV_REPLY_LINE = 7;
// Ends the run once the messages posted before it (the entries still queued
// for the reports among them) have been handled.
constexpr uintptr_t EV_END_RUN = 9;

// Application notification codes (wparam of ApplicationMessage).
constexpr uintptr_t APP_READY = 1;
constexpr uintptr_t APP_DATA = 2;
constexpr uintptr_t APP_DONE = 3;
constexpr uintptr_t APP_LINES = 8;
// APP_DONE for a refused listing carries this plus the reply code.
constexpr intptr_t APP_DONE_REFUSED = 4096;
// APP_DONE after CF_check_dir: the directory exists.
constexpr intptr_t APP_DONE_EXISTS = 1;

// The data connection's own resume event on DataSocketMessage.
// Apart from every FD_* bit, FD_CONNECT among them (passive mode).
constexpr uint32_t DF_RESUME = 0x400;

// Where the session's login and listings stand. Every change goes through
// CF_set_state, which traces it.
enum class SessionState : uint8_t {
    Initial,
    Welcome,
    User,
    Pass,
    Acct,
    Syst,
    Help,
    Port,
    Ready,
    Stat,
    Dirstyle,
    List,
    // CWD to the start directory, whose listing was empty: does it exist?
    Cwd,
    // Passive mode: EPSV or PASV sent, the port to connect to awaited.
    Epsv,
    Pasv,
    // TLS: AUTH TLS sent; the control connection's handshake under way;
    // PBSZ 0 and PROT P after the login.
    Auth,
    TlsHandshake,
    Pbsz,
    Prot,
    // FEAT sent after the login; OPTS UTF8 ON when the server offers UTF8;
    // OPTS MLST when it offers the unique fact unasked.
    Feat,
    OptsUtf8,
    OptsMlst,
    Count
};

// The trace number is what the protocol trace prints for a state: fixed,
// so that traces of one server taken by different versions still compare.
struct SessionStateInfo {
    SessionState state;
    const char* name;
    int trace_number;
};

inline constexpr SessionStateInfo SESSION_STATES[] = {
    {SessionState::Initial, "INITIAL", 0},
    {SessionState::Welcome, "WELCOME", 1},
    {SessionState::User, "USER", 2},
    {SessionState::Pass, "PASS", 3},
    {SessionState::Acct, "ACCT", 5},
    {SessionState::Syst, "SYST", 6},
    {SessionState::Help, "HELP", 7},
    {SessionState::Port, "PORT", 8},
    {SessionState::Ready, "READY", 9},
    {SessionState::Stat, "STAT", 12},
    {SessionState::Dirstyle, "DIRSTYLE", 14},
    {SessionState::List, "LIST", 19},
    {SessionState::Cwd, "CWD", 20},
    {SessionState::Epsv, "EPSV", 21},
    {SessionState::Pasv, "PASV", 22},
    {SessionState::Auth, "AUTH", 23},
    {SessionState::TlsHandshake, "TLS_HANDSHAKE", 24},
    {SessionState::Pbsz, "PBSZ", 25},
    {SessionState::Prot, "PROT", 26},
    {SessionState::Feat, "FEAT", 27},
    {SessionState::OptsUtf8, "OPTS_UTF8", 28},
    {SessionState::OptsMlst, "OPTS_MLST", 29},
};

constexpr bool session_states_in_order() {
    for (size_t i = 0; i < std::size(SESSION_STATES); ++i)
        if (SESSION_STATES[i].state != static_cast<SessionState>(i)) return false;
    return true;
}
static_assert(std::size(SESSION_STATES) == static_cast<size_t>(SessionState::Count), "one row per session state");
static_assert(session_states_in_order(), "the rows follow the enum");

// "?" and -1 for a value outside the enum (a record never initialised).
constexpr const char* session_state_name(SessionState state) {
    return state < SessionState::Count ? SESSION_STATES[static_cast<size_t>(state)].name : "?";
}
constexpr int session_state_number(SessionState state) {
    return state < SessionState::Count ? SESSION_STATES[static_cast<size_t>(state)].trace_number : -1;
}

// Operations.
constexpr uint32_t OP_NONE = 0;
constexpr uint32_t OP_LIST = 6;

// A flag word (SessionFlags, the data connection's flags) is read and
// changed only through these.
constexpr bool has_flag(uint16_t word, uint16_t flag) { return (word & flag) != 0; }
constexpr uint16_t with_flags(uint16_t word, uint16_t set, uint16_t clear) {
    return static_cast<uint16_t>((word & ~clear) | set);
}

// SessionFlags bits.
constexpr uint16_t SF_LIST_DONE = 0x04;
constexpr uint16_t SF_LIST_OVER_DATA = 0x08;
constexpr uint16_t SF_DATA_ACTIVE = 0x10;
constexpr uint16_t SF_LINES_POSTED = 0x20;
// The run is ending: input is no longer taken in, EV_END_RUN is on its way.
constexpr uint16_t SF_ENDING = 0x40;
// The server has started sending the listing (a 1xx reply to LIST).
constexpr uint16_t SF_TRANSFER_STARTED = 0x80;
// The server said the transfer broke off; the run ends once the data
// connection has delivered what it still holds.
constexpr uint16_t SF_LIST_BROKEN = 0x100;
// LIST went out right behind PORT: the reply to PORT sends nothing more.
constexpr uint16_t SF_LIST_SENT = 0x200;
// The listing has more entries than MaxEntries: nothing more is handed out.
constexpr uint16_t SF_OVER_CAP = 0x400;
// The server does not know EPSV: PASV from now on, without asking again.
constexpr uint16_t SF_NO_EPSV = 0x800;
// The server refused passive mode altogether: active mode for the rest of the run.
constexpr uint16_t SF_ACTIVE_ONLY = 0x1000;
// The next listing's EPSV or PASV went out behind the last listing's 226;
// its reply is read when that listing starts.
constexpr uint16_t SF_PASSIVE_AHEAD = 0x2000;
// The control connection is protected by TLS; data connections are too
// once PROT P has been accepted (SF_PROT_P).
constexpr uint16_t SF_TLS = 0x4000;
constexpr uint16_t SF_PROT_P = 0x8000;

// What the server's FEAT reply offered (Features), and what the run has
// learnt of it since.
constexpr uint8_t FEAT_MLST = 0x01;
constexpr uint8_t FEAT_UTF8 = 0x02;
// MLSD was refused as unknown, or gave no line any reader takes: LIST for
// the rest of the run.
constexpr uint8_t FEAT_MLSD_BROKEN = 0x04;
// MLST offers the unique fact but does not send it unasked: OPTS MLST asks
// for it, so a directory the server shows twice is walked once.
constexpr uint8_t FEAT_UNIQUE_UNASKED = 0x08;

// What the greeting tells of a server's ways (Quirks). Pure-FTPd reads the
// argument of LIST and STAT as ls does: blanks split it, and *, ? and [ are
// patterns, unless a backslash goes before them.
constexpr uint8_t QUIRK_LIST_ARGUMENT_ESCAPED = 0x01;

// Server types (OperatingSystem).
constexpr uint8_t OS_UNKNOWN = 128;
constexpr uint8_t OS_UNIX = 129;
constexpr uint8_t OS_CLIX = 130;
constexpr uint8_t OS_WINDOWS_NT = 131;
constexpr uint8_t OS_MVS = 132;
constexpr uint8_t OS_QVT = 133;
constexpr uint8_t OS_NCSA = 134;
constexpr uint8_t OS_CHAMALEON = 135;
constexpr uint8_t OS_MULTINET = 136;
constexpr uint8_t OS_VMS_UCX = 137;
constexpr uint8_t OS_BSD_199103 = 138;
constexpr uint8_t OS_OSF1 = 139;
constexpr uint8_t OS_BSD_44 = 140;
constexpr uint8_t OS_SERV_U = 141;
constexpr uint8_t OS_BSD_199306 = 142;
constexpr uint8_t OS_SUNOS = 143;
constexpr uint8_t OS_OS2 = 144;
constexpr uint8_t OS_OS400 = 145;

// Display name of a server type; "Unknown" for any code outside the table
// (including 0, a login that never analysed a greeting).
const char* os_display_name(uint8_t code);
