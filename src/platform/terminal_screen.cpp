// The terminal front end: the panel drawn as a block of lines redrawn in place
// and the title sent as the terminal's title, both only when stdout is a
// terminal. Redraws are paced by a timer descriptor in the loop, so an update
// costs no clock call and a fast walk is never held up by drawing. The
// terminal's own title is kept on its title stack and comes back at the end.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/frame_pacer.h"
#include "platform/screen_internal.h"

namespace {

constexpr int MAX_ROWS = PF_PANEL_FIELDS;

int tty = -1;        // stdout a terminal: -1 not yet asked
int rows_drawn = 0;
bool title_pushed = false;  // the terminal's own title waits on its stack
bool restore_at_exit = false;
char out[16384];

int is_tty() {
    if (tty < 0) tty = isatty(STDOUT_FILENO) ? 1 : 0;
    return tty;
}

void write_all(const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, data, n);
        if (w <= 0) return;
        data += w;
        n -= static_cast<size_t>(w);
    }
}

size_t columns() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
    return 79;
}

size_t put(size_t at, const char* text) {
    if (at >= sizeof out) return sizeof out;
    size_t n = strlen(text);
    if (n > sizeof out - at) n = sizeof out - at;
    memcpy(out + at, text, n);
    return at + n;
}

void draw();
FramePacer pacer = {draw, -1, false, false};

void draw() {
    // Fields that share a top edge share a line, left to right.
    int order[PF_PANEL_FIELDS];
    int tops[PF_PANEL_FIELDS];
    int lefts[PF_PANEL_FIELDS];
    const char* texts[PF_PANEL_FIELDS];
    int count = 0;
    for (int i = 0; i < PF_PANEL_FIELDS; ++i) {
        if (!pf_panel_field(i, &texts[i], &lefts[i], &tops[i])) continue;
        int j = count++;
        while (j > 0 && (tops[order[j - 1]] > tops[i] || (tops[order[j - 1]] == tops[i] && lefts[order[j - 1]] > lefts[i]))) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    size_t width = columns();
    size_t at = 0;
    if (rows_drawn > 0) {
        char up[16];
        int n = 0;
        int r = rows_drawn;
        char digits[8];
        do {
            digits[n++] = static_cast<char>('0' + r % 10);
            r /= 10;
        } while (r > 0 && n < 7);
        size_t k = 0;
        up[k++] = '\r';
        up[k++] = '\x1b';
        up[k++] = '[';
        while (n > 0) up[k++] = digits[--n];
        up[k++] = 'A';
        up[k] = 0;
        at = put(at, up);
    }
    int rows = 0;
    for (int k = 0; k < count && rows < MAX_ROWS;) {
        int top = tops[order[k]];
        size_t used = 0;
        bool first = true;
        for (; k < count && tops[order[k]] == top; ++k) {
            if (!first && used < width) {
                at = put(at, " ");
                ++used;
            }
            first = false;
            size_t room = sizeof out - at;
            if (room < 64) break;
            size_t before = at;
            at += pf_screen_escape(texts[order[k]], out + at, room - 32, width - used);
            // Columns used: escape output is one column a byte, except UTF-8 continuations.
            for (size_t b = before; b < at; ++b) {
                if ((static_cast<unsigned char>(out[b]) & 0xC0) != 0x80) ++used;
            }
        }
        at = put(at, "\x1b[K\n");
        ++rows;
    }
    at = put(at, "\x1b[J");
    rows_drawn = rows;
    write_all(out, at);
}

void changed() {
    if (!is_tty()) return;
    pacer_changed(&pacer);
}

void title(const char* text) {
    if (!is_tty()) return;
    size_t at = 0;
    if (!title_pushed) {
        // Pushed before the first title of ours, so popping it at the end gives the
        // user's shell its title back however the program ends (exit() included).
        at = put(at, "\x1b[22;0t");
        title_pushed = true;
        if (!restore_at_exit) restore_at_exit = atexit(pf_terminal_restore_title) == 0;
    }
    at = put(at, "\x1b]0;");
    at += pf_screen_escape(text, out + at, sizeof out - at - 8, 200);
    at = put(at, "\x07");
    write_all(out, at);
}

void flush() {
    if (!is_tty()) return;
    if (rows_drawn == 0) {
        pacer.dirty = false;
        draw();
    } else {
        pacer_draw_pending(&pacer);
    }
}

const PfScreenOps terminal_ops = {changed, title, flush};

}  // namespace

const PfScreenOps* pf_terminal_screen() { return &terminal_ops; }

void pf_terminal_quiet() { tty = 0; }

void pf_terminal_restore_title() {
    if (!title_pushed) return;
    title_pushed = false;
    static const char POP[] = "\x1b[23;0t";
    write_all(POP, sizeof POP - 1);
}

void pf_terminal_screen_reset() {
    tty = -1;
    title_pushed = false;
    pacer_stop(&pacer);
    rows_drawn = 0;
}

size_t pf_screen_escape(const char* text, char* to, size_t room, size_t max_columns) {
    static const char hex[] = "0123456789abcdef";
    size_t at = 0;
    size_t cols = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    for (; *p; ++p) {
        unsigned char c = *p;
        // C1 controls written in UTF-8 (C2 80..C2 9F) steer terminals as much as ESC does.
        bool c1 = c == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            unsigned char shown = c1 ? p[1] : c;
            if (cols + 4 > max_columns || at + 4 > room) break;
            to[at++] = '\\';
            to[at++] = 'x';
            to[at++] = hex[shown >> 4];
            to[at++] = hex[shown & 15];
            cols += 4;
            if (c1) ++p;
            continue;
        }
        bool continuation = (c & 0xC0) == 0x80;
        if (!continuation && cols + 1 > max_columns) break;
        if (at + 1 > room) break;
        to[at++] = static_cast<char>(c);
        if (!continuation) ++cols;
    }
    return at;
}
