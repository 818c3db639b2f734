// Fuzz target for the settings file: arbitrary bytes as the file, loaded as at
// start-up, then one key written back and the file read again, which must give
// the written value for that key and leave every other value as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "fuzz_common.h"
#include "platform/ini_file.h"
#include "settings/settings.h"

// Input: [key choice] [value length] [value bytes...] [file bytes...].

namespace {

constexpr int VALUE_ROOM = 512;

const char* const KEYS[] = {"Host",      "MyRootIs",      "User",     "Password",  "FindWord", "IWantName",
                            "FullRFC959", "LaunchBrowser", "DirInHtm", "LevelDeep", "Trace",    "TraceLen",
                            "Timeout",   "MaxEntries"};
constexpr int KEY_COUNT = sizeof KEYS / sizeof KEYS[0];

char directory[4096];
char path[4200];

void setup() {
    if (directory[0] != '\0') return;
    // Every read opens the file again: a memory-backed directory keeps that
    // cheap. A run that ends in a crash leaves its directory behind, so the
    // script points TMPDIR into its own build directory.
    struct stat info;
    const char* base = getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') {
        base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    }
    snprintf(directory, sizeof directory, "%s/vantrel-fuzz-XXXXXX", base);
    if (mkdtemp(directory) == nullptr) abort();
    snprintf(path, sizeof path, "%s/fuzz.vtr", directory);
    // The directory goes when the fuzzer ends, whatever the reason.
    atexit([] {
        unlink(path);
        rmdir(directory);
    });
}

void write_file(const uint8_t* bytes, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n <= 0) abort();
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

struct Values {
    char text[KEY_COUNT][VALUE_ROOM];
    int number[KEY_COUNT];
};

void read_values(Values* v) {
    for (int i = 0; i < KEY_COUNT; ++i) {
        int n = pf_ini_get_string(SETTINGS_SECTION, KEYS[i], "\x01missing", v->text[i], VALUE_ROOM, path);
        FUZZ_CHECK(n >= 0 && n < VALUE_ROOM && v->text[i][n] == '\0');
        v->number[i] = pf_ini_get_int(SETTINGS_SECTION, KEYS[i], -777, path);
    }
}

void check_loaded() {
    FUZZ_CHECK(fuzz::terminated(Host, sizeof Host) && Host[0] != '\0');
    FUZZ_CHECK(fuzz::terminated(MyRootIs, sizeof MyRootIs) && MyRootIs[0] != '\0');
    FUZZ_CHECK(fuzz::terminated(User, sizeof User) && User[0] != '\0');
    FUZZ_CHECK(fuzz::terminated(Password, sizeof Password) && Password[0] != '\0');
    FUZZ_CHECK(fuzz::terminated(FindWord, sizeof FindWord));
    for (const char* c = FindWord; *c != '\0'; ++c) FUZZ_CHECK(!(*c >= 'a' && *c <= 'z'));
    FUZZ_CHECK(Timeout >= 0 && MaxEntries >= 0);
    int safe = settings_host_is_safe(Host);
    FUZZ_CHECK(safe == 0 || safe == 1);
    if (safe) FUZZ_CHECK(Host[0] != '.' && strchr(Host, '/') == nullptr);
    settings_adjust("/tmp/vantrel-fuzz-workdir/");
    FUZZ_CHECK(fuzz::terminated(TraceFile, sizeof TraceFile));
    FUZZ_CHECK(TraceFile[0] == '\0' || strncmp(TraceFile, "/tmp/vantrel-fuzz-workdir/", 26) == 0);
    // Nothing here may write a trace into that made-up directory.
    fuzz::quiet_process(0);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    setup();
    fuzz::quiet_process(0);
    int key = data[0] % KEY_COUNT;
    size_t value_length = data[1] % 64;
    if (value_length > size - 2) value_length = size - 2;
    char value[64];
    memcpy(value, data + 2, value_length);
    value[value_length] = '\0';
    const uint8_t* file = data + 2 + value_length;
    size_t file_size = size - 2 - value_length;

    write_file(file, file_size);
    settings_load(path);
    check_loaded();

    Values before;
    read_values(&before);
    int written = pf_ini_write_string(SETTINGS_SECTION, KEYS[key], value, path);
    bool clean = strpbrk(value, "\r\n") == nullptr;
    // Line breaks are refused; anything else goes in.
    FUZZ_CHECK((written != 0) == clean);
    if (!written) return 0;
    // A write that succeeded must read back; blanks around a value are not
    // part of it.
    Values after;
    read_values(&after);
    const char* start = value;
    while (blank(*start)) ++start;
    size_t length = strlen(start);
    while (length > 0 && blank(start[length - 1])) --length;
    FUZZ_CHECK(strlen(after.text[key]) == length && memcmp(after.text[key], start, length) == 0);
    for (int i = 0; i < KEY_COUNT; ++i) {
        if (i == key) continue;
        FUZZ_CHECK(strcmp(before.text[i], after.text[i]) == 0);
        FUZZ_CHECK(before.number[i] == after.number[i]);
    }
    settings_load(path);
    check_loaded();
    return 0;
}
