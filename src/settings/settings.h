// The settings of a run: program-wide values named after the keys of the
// settings file's [General] section, their loading and the start-up adjustments.
#pragma once
#include <cstdint>

// Built-in defaults, kept in one place.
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
// The post-load adjustments of start-up: ListOverData, TraceLen in bytes, TraceFile.
void settings_adjust(const char* work_dir);
// Nonzero when Host can name files: no "/", no byte below the space or above
// "~", and not starting with ".".
int settings_host_is_safe(const char* host);
