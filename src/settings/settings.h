// The settings of a run: program-wide values named after the keys of the
// settings file's [General] section, their loading and the start-up adjustments.
#pragma once
#include <cstddef>
#include <cstdint>

// Built-in defaults, kept in one place. DEFAULT_HOST is a placeholder that
// the editor offers in a new form; a run refuses it (settings_check).
extern const char* const DEFAULT_HOST;
extern const char* const DEFAULT_PASSWORD;
extern const char* const SETTINGS_SECTION;  // "General"

extern char Host[255];
extern char MyRootIs[260];
extern char User[255];
extern char Password[255];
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
// With STAT listings: how many directories' STATs may be sent ahead of the
// listing being taken in (0: one command at a time; more than 16 counts as
// 16). Default 8.
extern int32_t ListAhead;

// Derived at start-up.
extern bool ListOverData;
extern char TraceFile[4096];

// Fills every value from the file; a missing file or key gives the defaults.
void settings_load(const char* path);
// Start-up's refusals, asked after settings_load of the same path: a file
// that cannot be read, no Host (or the placeholder DEFAULT_HOST), a Host that
// cannot name a server (see below), and a text value longer than its
// variable, which would otherwise be cut into some other value (named by its
// key only, so a password is never shown). Returns 1 when the run can go on,
// else 0 with one line saying why in `why`.
// A usable Host is a host name or dotted IPv4 address of letters, digits,
// ".", "-" and "_", optionally followed by ":" and a port (settings_port).
int settings_check(const char* path, char* why, size_t size);
// The post-load adjustments of start-up: ListOverData, TraceLen in bytes,
// TraceFile, and a MyRootIs without its leading "/" given one (the walk
// joins paths onto the root, and links need the "/" after the host).
void settings_adjust(const char* work_dir);
// The port written after Host's colon: decimal digits only, 1 to 65535;
// anything else gives 0.
uint16_t settings_port(const char* text);
// Nonzero when the host part of a Host text is DEFAULT_HOST, in any case and
// with any port or a trailing dot: such a run is refused before any lookup.
int settings_is_placeholder(const char* host);
// Nonzero when Host can name files: no "/", no byte below the space or above
// "~", and not starting with ".".
int settings_host_is_safe(const char* host);
