// How a run ended: the one mapping from outcome to exit code, the remembered
// reason a run could not go on, and the line that tells the user about it.
#include "core/run_outcome.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_ENDED_EARLY = 1;
constexpr int EXIT_STARTUP_FAILED = 2;
constexpr int EXIT_PASSED_OVER = 3;

}  // namespace

int exit_code_for(RunOutcome outcome) {
    switch (outcome) {
    case RUN_COMPLETED:
        return EXIT_OK;
    case RUN_COMPLETED_REFUSED:
        return EXIT_PASSED_OVER;
    case RUN_EDITOR_EXIT:
        return EXIT_OK;
    case RUN_ENDED_EARLY:
        return EXIT_ENDED_EARLY;
    case RUN_STARTUP_FAILED:
        return EXIT_STARTUP_FAILED;
    }
    return EXIT_STARTUP_FAILED;
}

void run_failure(RunFailure* f, const char* format, ...) {
    if (f == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    vsnprintf(f->text, sizeof f->text, format, args);
    va_end(args);
}

const char* run_failure_text(const RunFailure* f) { return f != nullptr ? f->text : ""; }

void run_failure_clear(RunFailure* f) {
    if (f != nullptr) {
        f->text[0] = '\0';
    }
}

void run_end_message(const RunFailure* f, char* out, int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    const char* why = run_failure_text(f)[0] != '\0' ? run_failure_text(f) : "the run ended early";

    // The reason can quote a server reply: a terminal must not act on its bytes.
    int used = snprintf(out, static_cast<size_t>(size), "vantrel: ");
    if (used >= 0 && used < size) {
        escape_control_bytes(why, out + used, size - used);
    }
}

void escape_control_bytes(const char* text, char* out, int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    int used = 0;
    out[0] = '\0';
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
        char piece[5];
        if (*c < 0x20 || *c >= 0x7F) {
            snprintf(piece, sizeof piece, "\\x%02x", *c);
        } else if (*c == '\\') {
            snprintf(piece, sizeof piece, "\\\\");
        } else {
            piece[0] = static_cast<char>(*c);
            piece[1] = '\0';
        }
        int length = static_cast<int>(strlen(piece));
        if (used + length >= size) {
            break;
        }
        memcpy(out + used, piece, static_cast<size_t>(length) + 1);
        used += length;
    }
}
