// The settings values of a run: their built-in defaults, loading them from the
// settings file, the start-up adjustments and the test that Host can name files.
#include "settings/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/ini_file.h"

const char* const DEFAULT_HOST = "ftp.example.org";
const char* const DEFAULT_PASSWORD = "vantrel@example.org";
const char* const SETTINGS_SECTION = "General";

char Host[255];
char MyRootIs[260];
char User[255];
char Password[255];
char FindWord[255];
uint16_t IWantName;
uint16_t FullRFC959;
uint16_t LaunchBrowser;
uint16_t DirInHtm;
uint16_t LevelDeep;
int32_t Trace;
int32_t TraceLen;
int32_t Timeout;
int32_t MaxEntries;
int32_t ListAhead;

bool ListOverData = true;
char TraceFile[4096];

namespace {

constexpr int DEFAULT_TRACE_LEN = 80;
constexpr int DEFAULT_TIMEOUT = 60;
constexpr int DEFAULT_MAX_ENTRIES = 1000000;
constexpr int DEFAULT_LIST_AHEAD = 8;

// An empty value must not leave the key empty: the session cannot connect to
// "" or log in as nobody, so the default stands in for it.
void read_text(const char* key, const char* fallback, char* buffer, int size, const char* path) {
    pf_ini_get_string(SETTINGS_SECTION, key, fallback, buffer, size, path);
    if (buffer[0] == '\0') {
        snprintf(buffer, static_cast<size_t>(size), "%s", fallback);
    }
}

uint16_t read_u16(const char* key, const char* path) {
    return static_cast<uint16_t>(static_cast<uint32_t>(pf_ini_get_int(SETTINGS_SECTION, key, 0, path)));
}

int32_t at_least_zero(int32_t value) { return value < 0 ? 0 : value; }

}  // namespace

void settings_load(const char* path) {
    read_text("Host", DEFAULT_HOST, Host, sizeof Host, path);
    read_text("MyRootIs", "/", MyRootIs, sizeof MyRootIs, path);
    read_text("User", "anonymous", User, sizeof User, path);
    read_text("Password", DEFAULT_PASSWORD, Password, sizeof Password, path);

    pf_ini_get_string(SETTINGS_SECTION, "FindWord", "", FindWord, sizeof FindWord, path);
    for (char* c = FindWord; *c != '\0'; ++c) {
        if (*c >= 'a' && *c <= 'z') {
            *c = static_cast<char>(*c - 'a' + 'A');
        }
    }

    IWantName = read_u16("IWantName", path);
    FullRFC959 = read_u16("FullRFC959", path);
    LaunchBrowser = read_u16("LaunchBrowser", path);
    DirInHtm = read_u16("DirInHtm", path);
    LevelDeep = read_u16("LevelDeep", path);
    Trace = pf_ini_get_int(SETTINGS_SECTION, "Trace", 0, path);
    TraceLen = pf_ini_get_int(SETTINGS_SECTION, "TraceLen", DEFAULT_TRACE_LEN, path);
    Timeout = at_least_zero(pf_ini_get_int(SETTINGS_SECTION, "Timeout", DEFAULT_TIMEOUT, path));
    MaxEntries = at_least_zero(pf_ini_get_int(SETTINGS_SECTION, "MaxEntries", DEFAULT_MAX_ENTRIES, path));
    ListAhead = at_least_zero(pf_ini_get_int(SETTINGS_SECTION, "ListAhead", DEFAULT_LIST_AHEAD, path));
}

void settings_adjust(const char* work_dir) {
    if (FullRFC959 != 0) {
        ListOverData = false;
    }

    // A hand-written TraceLen can be large enough to overflow the byte count;
    // the limit saturates instead of wrapping to a negative one, which would
    // empty the log before every line.
    int64_t bytes = static_cast<int64_t>(TraceLen) * 1000;
    if (bytes > INT32_MAX) {
        bytes = INT32_MAX;
    } else if (bytes < INT32_MIN) {
        bytes = INT32_MIN;
    }
    TraceLen = static_cast<int32_t>(bytes);

    // A cut path would name some other file; without a usable path the log
    // stays off (opening "" fails quietly).
    int n = snprintf(TraceFile, sizeof TraceFile, "%s%s.DBG", work_dir, Host);
    if (n < 0 || static_cast<size_t>(n) >= sizeof TraceFile) {
        TraceFile[0] = '\0';
    }
}

int settings_host_is_safe(const char* host) {
    // The trace file and the reports are named after the whole text, port
    // included, so no byte of it may leave WorkDir or garble a file name.
    if (host == nullptr || host[0] == '\0' || host[0] == '.') {
        return 0;
    }
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(host); *c != '\0'; ++c) {
        if (*c == '/' || *c < 0x20 || *c >= 0x7F) {
            return 0;
        }
    }
    return 1;
}
