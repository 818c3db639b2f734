// What every fuzz target shares: a quiet process (no screen drawing, no trace
// file), a small deterministic byte stream for choices, and the checks that
// any entry the listing parser hands out must pass.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/message_loop.h"
#include "platform/screen.h"
#include "session/codes.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"
#include "walk/dir_tree.h"

namespace fuzz {

// One session for the whole fuzzing process, with only what the listing
// code needs: the path buffer and the first queue page.
inline CfSession* session() {
    static CfSession* s = [] {
        CfSession* fresh = CF_new();
        fresh->ListPath = static_cast<char*>(calloc(SESSION_PATH_SIZE, 1));
        fresh->Queue = queue_init(static_cast<LineQueue*>(malloc(sizeof(LineQueue))));
        return fresh;
    }();
    return s;
}

// A broken invariant is a finding: abort so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

inline void ignore_change() {}
inline void ignore_title(const char*) {}
inline const PfScreenOps QUIET_SCREEN = {ignore_change, ignore_title, ignore_change};

// Tracing stays formatted (its code paths are part of what is fuzzed) but is
// written nowhere: an empty trace file opens nothing.
inline void quiet_process(int32_t trace_bits) {
    pf_screen_use(&QUIET_SCREEN);
    trace_configure(trace_bits, "", 0);
    Timeout = 0;
}

// Choices that must not eat into the fuzzed text: a xorshift generator seeded
// from a couple of input bytes, so one mutated byte gives another chunking.
struct Choices {
    uint32_t state;
};

inline Choices choices_from(uint8_t a, uint8_t b) { return Choices{0x9E3779B9u ^ (uint32_t(a) << 8) ^ b}; }

inline uint32_t choose(Choices* c, uint32_t bound) {
    uint32_t x = c->state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c->state = x;
    return bound == 0 ? 0 : x % bound;
}

// Chunk sizes from tiny (every boundary falls inside a line) to a whole buffer.
// After `MANY_CHUNKS` chunks the rest goes in whole buffers, so a long input
// in tiny pieces stays fast.
constexpr int MANY_CHUNKS = 200;
inline size_t chunk_size(Choices* c, uint32_t scale, size_t left, size_t most, int* chunks) {
    static const uint32_t LIMITS[4] = {3, 17, 300, 4096};
    size_t n = ++*chunks > MANY_CHUNKS ? most : 1 + choose(c, LIMITS[scale & 3]);
    if (n > most) n = most;
    return n < left ? n : left;
}

inline bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// Everything the walk relies on in an accepted entry.
inline void check_entry(const DirNode* e) {
    FUZZ_CHECK(terminated(e->name, sizeof e->name));
    size_t name_length = std::strlen(e->name);
    FUZZ_CHECK(name_length > 0 && name_length <= NODE_NAME_MAX);
    FUZZ_CHECK(std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0);
    FUZZ_CHECK(terminated(e->date_text, sizeof e->date_text));
    FUZZ_CHECK(std::strlen(e->date_text) == 10);
    FUZZ_CHECK(e->date_text[2] == '/' && e->date_text[5] == '/');
    int month = (e->date_text[0] - '0') * 10 + (e->date_text[1] - '0');
    FUZZ_CHECK(month >= 1 && month <= 12);
    FUZZ_CHECK(e->date_text[3] >= '0' && e->date_text[3] <= '9' && e->date_text[4] >= '0' && e->date_text[4] <= '9');
    FUZZ_CHECK(terminated(e->time_text, sizeof e->time_text));
    FUZZ_CHECK(std::strlen(e->time_text) == 5);
    FUZZ_CHECK(e->is_dir == 0 || e->is_dir == 1);
    FUZZ_CHECK(!e->is_dir || e->size == 0);
    FUZZ_CHECK(e->parent == nullptr && e->next == nullptr && e->prev == nullptr);
}

// Server types worth telling apart: the fixed-layout one, a few others, and
// codes outside the table.
inline uint8_t server_type(uint8_t pick) {
    static const uint8_t TYPES[8] = {OS_UNIX, OS_WINDOWS_NT, OS_UNKNOWN, 0, OS_SUNOS, OS_SERV_U, OS_MVS, 255};
    return TYPES[pick & 7];
}

}  // namespace fuzz
