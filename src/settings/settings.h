// The settings of a run: program-wide values named after the keys of the
// settings file's [General] section, their loading and the start-up adjustments.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Built-in defaults, kept in one place. DEFAULT_HOST is a placeholder that
// the editor offers in a new form; a run refuses it (settings_check).
extern const char* const DEFAULT_HOST;
extern const char* const DEFAULT_PASSWORD;
extern const char* const SETTINGS_SECTION;  // "General"

extern char Host[255];
extern char MyRootIs[260];
extern char User[255];
extern char Password[255];
// Set when Password came from outside the settings file (a netrc, a
// password file): the editor must not write such a password into a file.
extern bool PasswordFromOutside;
extern char FindWord[255];
extern uint16_t IWantName;
extern uint16_t FullRFC959;
extern uint16_t LaunchBrowser;
extern uint16_t DirInHtm;
extern uint16_t LevelDeep;
extern int32_t Trace;
extern int32_t TraceLen;
// Seconds of silence after which a run gives up (0: wait for ever). Default 60.
extern int32_t Timeout;
// Most lines one directory listing may have (0: no cap). Default 1000000.
extern int32_t MaxEntries;
// Commands sent before the reply they follow has been taken in (0: one
// command at a time). With STAT listings, how many directories' STATs may be
// sent ahead of the listing being taken in (more than 16 counts as 16); over
// a data connection, LIST right behind PORT, and the next listing's EPSV or
// PASV right after a listing's 226. Default 8.
extern int32_t ListAhead;
// With listings over a data connection: 1 (the default) the server listens
// and we connect (EPSV, or PASV where EPSV is unknown; active mode for the
// rest of the run when the server refuses both); 0 we listen and the server
// connects (PORT, or EPRT over IPv6).
extern uint16_t Passive;
// With listings over a data connection: 1 (the default) MLSD where the
// server's FEAT offers MLST, LIST for the rest of the run once MLSD turns
// out broken; 0 always LIST.
extern uint16_t Mlsd;
// 1: a symbolic link that turns out to be a directory is walked too, once
// per target and never into a directory walked already. Default 0.
extern uint16_t FollowLinks;
// 1 (the default): the JSON Lines report beside the text report, and the
// change report against the last completed crawl; 0: neither.
extern uint16_t Jsonl;
// How often a lost control connection (closed, reset, silent for Timeout,
// 421) is replaced by a new session for one directory (and at most 10
// times in a run); 0 ends the run at the first loss. Default 3.
extern int32_t Retries;
// Sessions the crawl may hold to the server at once, each listing other
// directories of the same walk (1 to 16; default 4).
extern int32_t Connections;
// TLS (FTPS): TLS_OFF plain FTP; TLS_EXPLICIT AUTH TLS required; TLS_IMPLICIT
// TLS from the first byte (port 990 unless Host names one); TLS_IF_OFFERED
// (the default) AUTH TLS tried, plain FTP when the server refuses it.
constexpr uint16_t TLS_OFF = 0;
constexpr uint16_t TLS_EXPLICIT = 1;
constexpr uint16_t TLS_IMPLICIT = 2;
constexpr uint16_t TLS_IF_OFFERED = 3;
extern uint16_t Tls;
// 0: the server's certificate is not checked (with Tls 1 or 2). Default 1.
extern uint16_t TlsVerify;
// "AB:CD:..." (SHA-256): the one certificate trusted, instead of the
// authorities' word; "" for none.
constexpr size_t TLS_FINGERPRINT_TEXT = 96;
extern char TlsFingerprint[TLS_FINGERPRINT_TEXT];

// The index of crawls: an SQLite file each crawl is added to as it goes
// ("" for none, the default; a relative path is taken from the current
// directory). IndexKeep=N keeps only the last N crawls of a server in it
// (0, the default: all).
extern char Index[1024];
extern int32_t IndexKeep;

// Derived at start-up.
extern bool ListOverData;
extern char TraceFile[4096];

// Every value above, kept by a crawl while the process works on another:
// several crawls of one run share the program-wide values in turn.
struct SettingsSnapshot {
    decltype(Host) host = {};
    decltype(MyRootIs) my_root_is = {};
    decltype(User) user = {};
    decltype(Password) password = {};
    bool password_from_outside = false;
    decltype(FindWord) find_word = {};
    uint16_t i_want_name = 0;
    uint16_t full_rfc959 = 0;
    uint16_t launch_browser = 0;
    uint16_t dir_in_htm = 0;
    uint16_t level_deep = 0;
    int32_t trace = 0;
    int32_t trace_len = 0;
    int32_t timeout = 0;
    int32_t max_entries = 0;
    int32_t list_ahead = 0;
    uint16_t passive = 0;
    uint16_t mlsd = 0;
    uint16_t follow_links = 0;
    uint16_t jsonl = 0;
    int32_t retries = 0;
    int32_t connections = 0;
    uint16_t tls = 0;
    uint16_t tls_verify = 0;
    decltype(TlsFingerprint) tls_fingerprint = {};
    decltype(Index) index = {};
    int32_t index_keep = 0;
    bool list_over_data = false;
    decltype(TraceFile) trace_file = {};
};
void settings_save(SettingsSnapshot* kept);
void settings_restore(const SettingsSnapshot* kept);

// Values given outside the settings file stand in for the file's own. A
// stronger source wins over a weaker one, and of two from one source the
// later one: the URL, then the netrc, then a password file, then the
// command line's options.
enum SettingsSource {
    FROM_URL,
    FROM_NETRC,
    FROM_PASSWORD_FILE,
    FROM_COMMAND_LINE,
};
// key is a key of [General] in any case; origin names the source in the
// messages of settings_check ("the URL", "--set", a file's path).
void settings_override(const char* key, const std::string& value, SettingsSource source, const std::string& origin);
void settings_clear_overrides();
// The key as the settings spell it, for a name of a [General] key in any
// case; nullptr for any other name.
const char* settings_key_name(const char* name);
// Whether value can stand for key: a text that fits its variable and holds no
// CR, LF or NUL, or a whole decimal number the key can take. Returns 1, or 0
// with one line in why saying "<key> in <origin> ..." and never the value of
// a text key.
int settings_check_value(const char* key, const std::string& value, const char* origin, char* why, size_t size);
// The text a run takes for key from the overrides or the file at path (""
// for none), "" when neither gives one (the default then applies).
std::string settings_given(const char* key, const char* path);

// Fills every value from the overrides and the file at path ("" for none); a
// missing file or key gives the defaults. PasswordFromOutside says whether
// Password came from an override.
void settings_load(const char* path);
// Start-up's refusals, asked after settings_load of the same path: a file
// that cannot be read (no file is asked for with path ""), an override that
// settings_check_value refuses, no Host (or the placeholder DEFAULT_HOST), a Host that
// cannot name a server (see below), and a text value longer than its
// variable, which would otherwise be cut into some other value (named by its
// key only, so a password is never shown). Returns 1 when the run can go on,
// else 0 with one line saying why in `why`.
// A usable Host is a host name or dotted IPv4 address of letters, digits,
// ".", "-" and "_", or an IPv6 address in brackets, optionally followed by
// ":" and a port (settings_port).
int settings_check(const char* path, char* why, size_t size);
// The post-load adjustments of start-up: ListOverData, TraceLen in bytes,
// TraceFile, and a MyRootIs without its leading "/" given one (the walk
// joins paths onto the root, and links need the "/" after the host).
void settings_adjust(const char* work_dir);
// A Host text in its parts: the host (an IPv6 address without its brackets)
// and the port (21 when none is written, 990 with Tls=2).
struct HostParts {
    char host[256];
    uint16_t port;
    bool bracketed;   // "[v6]" or "[v6]:port"
    bool port_given;  // else the default: 21, or 990 with implicit TLS
};
// 1 for "name", "name:port", "[v6]" and "[v6]:port" with a port from 1 to
// 65535 and brackets that hold an IPv6 address; 0 otherwise.
int settings_split_host(const char* text, HostParts* out);
// The port written after Host's colon: decimal digits only, 1 to 65535;
// anything else gives 0.
uint16_t settings_port(const char* text);
// Nonzero when the host part of a Host text is DEFAULT_HOST, in any case and
// with any port or a trailing dot: such a run is refused before any lookup.
int settings_is_placeholder(const char* host);
// Nonzero when Host can name files: no "/", no byte below the space or above
// "~", and not starting with ".".
int settings_host_is_safe(const char* host);
// A SHA-256 fingerprint in hex, with or without colons or blanks, in either
// case, as "AB:CD:..." in `out` (TLS_FINGERPRINT_TEXT bytes); false for
// anything that is not 32 bytes of hex.
bool settings_normalize_fingerprint(const char* text, char* out, size_t size);
