// The terminal form of a dialog: draws the control table with curses, centred,
// and turns keys into edits, focus moves, list selections and button presses.
//
// Layout: the dialog becomes an 80 x 24 cell box (the outer row and column
// hold the frame), and every dialog unit position is scaled into the 78 x 22
// cells inside it: column = 1 + left * 78 / width, and the row is that of the
// control's vertical centre, 1 + (top + height / 2) * 22 / height of dialog.
// Using the centre keeps a label on the same row as the field it names.
// The row under the controls holds the keys, the bottom of the frame the
// dialog's notice.
//
// Text is UTF-8: a field's cursor and scroll are byte offsets that always sit
// at the start of a character, and widths on screen are counted in cells.
#include "platform/dialog.h"
#include "platform/gui.h"
#include "platform/stop_signals.h"

#if __has_include(<curses.h>)
// The wide-character calls (get_wch) of the library.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr int BOX_WIDTH = 80;
constexpr int BOX_HEIGHT = 24;
constexpr int COMBO_FIELD_HEIGHT = 12;  // dialog units of the field; the rest is its list
constexpr int LIST_ROWS = 5;
constexpr int KEY_CTRL_A = 1;
constexpr int KEY_CTRL_E = 5;
constexpr int KEY_DEL_ASCII = 127;
constexpr int KEY_BS_ASCII = 8;
constexpr int KEY_ESCAPE = 27;
constexpr int POLL_MS = 200;
constexpr int KEY_ROW = BOX_HEIGHT - 2;

const char* const FIELD_KEYS = "Tab/Shift-Tab move   Enter press, open list   Space tick   Esc/F10 leave";
const char* const LIST_KEYS = "Up/Down choose   Enter take   Esc close the list   F10 leave";
const char* const MESSAGE_KEYS = "Enter close the box";

// A key as the screen library reports it: a function key (KEY_LEFT ...) or
// a character, which may be any code point.
struct Key {
    int function;  // 0 for a character
    wchar_t ch;
};

bool is_char(Key key, wchar_t ch) { return key.function == 0 && key.ch == ch; }
bool is_function(Key key, int function) { return key.function == function; }

enum TerminalMode {
    TERMINAL_FIELDS,   // keys go to the focused control
    TERMINAL_LIST,     // a combo box's list is open
    TERMINAL_MESSAGE,  // a message box waits for Enter
};

struct Cell {
    int row, col, width, rows;
};

struct Terminal {
    PfDialog* dialog;
    TerminalMode mode;
    int list_index;  // highlighted item while the list is open
    int list_top;    // first item shown
    const char* message_text;
    const char* message_caption;
    int origin_row, origin_col;
    bool too_small;  // the terminal cannot hold the box: a notice instead
    bool utf8;       // the terminal's locale takes UTF-8
};

Terminal Screen;  // one modal dialog at a time

Cell cell_of(const PfDialog* dialog, const PfControl* c) {
    const PfDialogTemplate* t = dialog->tmpl;
    const PfControlTemplate* ct = c->tmpl;
    int inner_w = BOX_WIDTH - 2;
    int inner_h = BOX_HEIGHT - 2;
    int height = ct->kind == PF_CONTROL_COMBO ? COMBO_FIELD_HEIGHT : ct->height;
    Cell cell;
    cell.col = 1 + ct->left * inner_w / t->width;
    cell.row = 1 + (2 * ct->top + height) * inner_h / (2 * t->height);
    cell.width = std::max(1, (ct->width * inner_w + t->width / 2) / t->width);
    cell.rows = std::max(1, height * inner_h / t->height);
    // Nothing may cross the frame.
    cell.width = std::min(cell.width, BOX_WIDTH - 1 - cell.col);
    return cell;
}

// The character at text[at] (length bytes in all): its code point in *cp
// (-1 for a byte that starts no valid UTF-8 character) and its byte count.
int decode_char(const char* text, int length, int at, int* cp) {
    unsigned char b = static_cast<unsigned char>(text[at]);
    int count = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (count == 0 || at + count > length) {
        *cp = -1;
        return 1;
    }
    int value = count == 1 ? b : b & (0x7F >> count);
    for (int i = 1; i < count; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            *cp = -1;
            return 1;
        }
        value = (value << 6) | (next & 0x3F);
    }
    static const int LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = value >= LEAST[count] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    *cp = valid ? value : -1;
    return valid ? count : 1;
}

// Cells the character takes; what cannot be shown takes one, as "?".
int char_cells(int cp) {
    if (cp < 0x20 || cp == 0x7F) return 1;
    if (cp < 0x80) return 1;
    if (!Screen.utf8) return 1;
    int w = wcwidth(static_cast<wchar_t>(cp));
    return w < 0 ? 1 : w;
}

bool shown_as_is(int cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    return cp < 0x80 || (Screen.utf8 && wcwidth(static_cast<wchar_t>(cp)) >= 0);
}

// Cells of text[from, to).
int cells_of(const char* text, int from, int to) {
    int cells = 0;
    int cp = 0;
    for (int at = from; at < to;) {
        at += decode_char(text, to, at, &cp);
        cells += char_cells(cp);
    }
    return cells;
}

int text_cells(const char* text) { return cells_of(text, 0, static_cast<int>(strlen(text))); }

// Writes as much of text as fits in width cells and pads the rest with blanks.
void put_text(int row, int col, const char* text, int width, attr_t attr) {
    attron(attr);
    move(Screen.origin_row + row, Screen.origin_col + col);
    int length = static_cast<int>(strlen(text));
    int used = 0;
    int cp = 0;
    for (int at = 0; at < length;) {
        int n = decode_char(text, length, at, &cp);
        int cells = char_cells(cp);
        if (used + cells > width) break;
        if (shown_as_is(cp)) {
            addnstr(text + at, n);
        } else {
            addch('?');
        }
        used += cells;
        at += n;
    }
    for (; used < width; ++used) addch(' ');
    attroff(attr);
}

void put_frame(int top, int left, int height, int width) {
    int r = Screen.origin_row + top;
    int c = Screen.origin_col + left;
    mvaddch(r, c, ACS_ULCORNER);
    mvaddch(r, c + width - 1, ACS_URCORNER);
    mvaddch(r + height - 1, c, ACS_LLCORNER);
    mvaddch(r + height - 1, c + width - 1, ACS_LRCORNER);
    mvhline(r, c + 1, ACS_HLINE, width - 2);
    mvhline(r + height - 1, c + 1, ACS_HLINE, width - 2);
    mvvline(r + 1, c, ACS_VLINE, height - 2);
    mvvline(r + 1, c + width - 1, ACS_VLINE, height - 2);
    for (int i = 1; i < height - 1; ++i) mvhline(r + i, c + 1, ' ', width - 2);
}

void put_centred(int row, int col, const char* text, int width, attr_t attr) {
    int n = text_cells(text);
    int pad = n < width ? (width - n) / 2 : 0;
    put_text(row, col, "", pad, 0);
    put_text(row, col + pad, text, width - pad, attr);
}

int next_char(const PfControl* c, int at) {
    int cp = 0;
    return at < c->length ? at + decode_char(c->text, c->length, at, &cp) : at;
}

int previous_char(const PfControl* c, int at) {
    if (at <= 0) return 0;
    int back = at - 1;
    while (back > 0 && at - back < 4 && (static_cast<unsigned char>(c->text[back]) & 0xC0) == 0x80) --back;
    // Bytes that do not make one character are stepped over one by one.
    return next_char(c, back) == at ? back : at - 1;
}

bool is_password(const PfControl* c) { return (c->tmpl->style & PF_STYLE_PASSWORD) != 0; }

// Cells of text[from, to) as the field shows them: one mask per character
// of a password.
int field_cells(const PfControl* c, int from, int to) {
    if (!is_password(c)) return cells_of(c->text, from, to);
    int count = 0;
    for (int at = from; at < to; at = next_char(c, at)) ++count;
    return count;
}

// Keeps the cursor inside the visible part of a field.
void scroll_to_cursor(PfControl* c, int visible) {
    if (visible < 1) visible = 1;
    if (c->cursor < c->scroll) c->scroll = c->cursor;
    while (c->scroll < c->cursor && field_cells(c, c->scroll, c->cursor) >= visible) c->scroll = next_char(c, c->scroll);
    if (c->scroll < 0) c->scroll = 0;
}

int field_visible(const PfControl* c, const Cell& cell) {
    // A combo box keeps its last cell for the drop-down mark.
    return c->tmpl->kind == PF_CONTROL_COMBO ? cell.width - 1 : cell.width;
}

void draw_field(PfControl* c, const Cell& cell) {
    int visible = field_visible(c, cell);
    scroll_to_cursor(c, visible);
    std::string masked;
    if (is_password(c)) masked.assign(static_cast<size_t>(field_cells(c, c->scroll, c->length)), '*');
    const char* shown = is_password(c) ? masked.c_str() : c->text + c->scroll;
    // Brackets stand in for the field's border, which a terminal cannot draw
    // around a single row.
    put_text(cell.row, cell.col - 1, "[", 1, 0);
    put_text(cell.row, cell.col, shown, visible, A_UNDERLINE);
    if (c->tmpl->kind == PF_CONTROL_COMBO) put_text(cell.row, cell.col + visible, "v", 1, A_REVERSE);
    put_text(cell.row, cell.col + cell.width, "]", 1, 0);
}

void draw_control(PfDialog* dialog, int index) {
    PfControl* c = &dialog->controls[index];
    const PfControlTemplate* ct = c->tmpl;
    if ((ct->style & PF_STYLE_HIDDEN) != 0) return;
    Cell cell = cell_of(dialog, c);
    bool focused = index == dialog->focus;
    switch (ct->kind) {
    case PF_CONTROL_STATIC:
        if ((ct->style & PF_STYLE_BORDER) != 0 && cell.rows >= 2) {
            put_frame(cell.row - 1, cell.col, 3, cell.width);
            put_centred(cell.row, cell.col + 1, c->text, cell.width - 2, A_BOLD);
        } else if ((ct->style & PF_STYLE_CENTER) != 0) {
            put_centred(cell.row, cell.col, c->text, cell.width, 0);
        } else if ((ct->style & PF_STYLE_BORDER) != 0) {
            put_text(cell.row, cell.col, c->text, cell.width, A_DIM);
        } else {
            // A label may run past its width (cells are coarser than dialog
            // units), but never over the frame.
            int length = text_cells(c->text);
            put_text(cell.row, cell.col, c->text, std::max(cell.width, std::min(length, BOX_WIDTH - 1 - cell.col)), 0);
        }
        break;
    case PF_CONTROL_BUTTON: {
        char label[PF_CONTROL_TEXT_SIZE + 2];
        snprintf(label, sizeof label, "[%s]", c->text);
        put_centred(cell.row, cell.col, label, cell.width, focused ? A_REVERSE : A_BOLD);
        break;
    }
    case PF_CONTROL_CHECK:
        // The mark is three cells where the square is two: it starts one to the
        // left so a blank stays between it and its caption.
        put_text(cell.row, cell.col - 1, c->checked ? "[x]" : "[ ]", 3, focused ? A_REVERSE : 0);
        break;
    case PF_CONTROL_EDIT:
    case PF_CONTROL_COMBO:
        draw_field(c, cell);
        break;
    }
}

void draw_list(PfDialog* dialog) {
    PfControl* c = &dialog->controls[dialog->focus];
    Cell cell = cell_of(dialog, c);
    int count = static_cast<int>(c->items.size());
    int shown = std::max(1, std::min(count, LIST_ROWS));
    if (Screen.list_index < Screen.list_top) Screen.list_top = Screen.list_index;
    if (Screen.list_index >= Screen.list_top + shown) Screen.list_top = Screen.list_index - shown + 1;
    put_frame(cell.row + 1, cell.col, shown + 2, cell.width);
    for (int i = 0; i < shown && Screen.list_top + i < count; ++i) {
        int item = Screen.list_top + i;
        put_text(cell.row + 2 + i, cell.col + 1, c->items[item].c_str(), cell.width - 2,
                 item == Screen.list_index ? A_REVERSE : 0);
    }
}

void draw_message() {
    int text_len = text_cells(Screen.message_text);
    int caption_len = text_cells(Screen.message_caption);
    int width = std::min(BOX_WIDTH - 4, std::max(std::max(text_len, caption_len + 4), 6) + 6);
    int top = (BOX_HEIGHT - 5) / 2;
    int left = (BOX_WIDTH - width) / 2;
    put_frame(top, left, 5, width);
    char caption[96];
    snprintf(caption, sizeof caption, " %s ", Screen.message_caption);
    put_text(top, left + 2, caption, std::min(caption_len + 2, width - 4), A_BOLD);
    put_centred(top + 2, left + 1, Screen.message_text, width - 2, 0);
    put_centred(top + 3, left + 1, "[ OK ]", width - 2, A_REVERSE);
}

// The notice on the frame's bottom line; a long one shows its end, where a
// path's file name is.
void draw_notice(const char* notice) {
    if (*notice == '\0') return;
    int room = BOX_WIDTH - 6;
    std::string text = notice;
    if (text_cells(notice) > room - 2) {
        size_t from = 0;
        while (from < text.size() && text_cells(text.c_str() + from) > room - 5) ++from;
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
        text = "..." + text.substr(from);
    }
    text = " " + text + " ";
    int cells = text_cells(text.c_str());
    put_text(BOX_HEIGHT - 1, (BOX_WIDTH - cells) / 2, text.c_str(), cells, A_BOLD);
}

// What a terminal too small for the box shows instead, so nothing is edited
// blind; the next resize brings the box back.
void draw_too_small() {
    Screen.origin_row = 0;
    Screen.origin_col = 0;
    erase();
    char line[128];
    snprintf(line, sizeof line, "the terminal is %dx%d; the editor needs at least %dx%d", COLS, LINES, BOX_WIDTH,
             BOX_HEIGHT);
    // Wrapped by the terminal when narrower than the line.
    mvaddstr(0, 0, line);
    addstr("\nEnlarge it, or leave with Esc or F10.");
    curs_set(0);
    refresh();
}

void draw() {
    PfDialog* dialog = Screen.dialog;
    Screen.too_small = LINES < BOX_HEIGHT || COLS < BOX_WIDTH;
    if (Screen.too_small) {
        draw_too_small();
        return;
    }
    Screen.origin_row = std::max(0, (LINES - BOX_HEIGHT) / 2);
    Screen.origin_col = std::max(0, (COLS - BOX_WIDTH) / 2);
    erase();
    put_frame(0, 0, BOX_HEIGHT, BOX_WIDTH);
    char caption[96];
    snprintf(caption, sizeof caption, " %s ", dialog->tmpl->caption);
    int caption_len = std::min(text_cells(caption), BOX_WIDTH - 2);
    put_text(0, (BOX_WIDTH - caption_len) / 2, caption, caption_len, A_BOLD);
    for (int i = 0; i < dialog->count; ++i) draw_control(dialog, i);
    const char* keys = Screen.mode == TERMINAL_LIST      ? LIST_KEYS
                       : Screen.mode == TERMINAL_MESSAGE ? MESSAGE_KEYS
                                                         : FIELD_KEYS;
    put_centred(KEY_ROW, 1, keys, BOX_WIDTH - 2, A_DIM);
    draw_notice(dialog->notice);

    int cursor_row = -1, cursor_col = -1;
    switch (Screen.mode) {
    case TERMINAL_FIELDS:
        if (dialog->focus >= 0) {
            PfControl* c = &dialog->controls[dialog->focus];
            Cell cell = cell_of(dialog, c);
            if (c->tmpl->kind == PF_CONTROL_EDIT || c->tmpl->kind == PF_CONTROL_COMBO) {
                cursor_row = cell.row;
                cursor_col = cell.col + field_cells(c, c->scroll, c->cursor);
            }
        }
        break;
    case TERMINAL_LIST:
        draw_list(dialog);
        break;
    case TERMINAL_MESSAGE:
        draw_message();
        break;
    }
    if (cursor_row >= 0) {
        curs_set(1);
        move(Screen.origin_row + cursor_row, Screen.origin_col + cursor_col);
    } else {
        curs_set(0);
    }
    refresh();
}

void move_focus(PfDialog* dialog, int step) {
    for (int tries = 0; tries < dialog->count; ++tries) {
        int next = (dialog->focus + step + dialog->count) % dialog->count;
        dialog->focus = next;
        const PfControlTemplate* ct = dialog->controls[next].tmpl;
        if ((ct->style & PF_STYLE_TABSTOP) != 0 && (ct->style & PF_STYLE_HIDDEN) == 0) return;
    }
}

bool is_enter(Key key) { return is_char(key, L'\n') || is_char(key, L'\r') || is_function(key, KEY_ENTER); }
bool is_down(Key key) { return is_function(key, KEY_DOWN); }
bool is_up(Key key) { return is_function(key, KEY_UP); }

// The UTF-8 bytes of a typed character into out; 0 for what a field does not
// take (control characters, and anything beyond ASCII when the terminal's
// locale is not UTF-8, where the library cannot have decoded it).
int encode_typed(wchar_t ch, char out[4]) {
    auto cp = static_cast<uint32_t>(ch);
    if (cp < 0x20 || cp == 0x7F) return 0;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (!Screen.utf8 || (cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void remove_bytes(PfControl* c, int from, int to) {
    memmove(c->text + from, c->text + to, static_cast<size_t>(c->length - to + 1));
    c->length -= to - from;
}

void edit_key(PfControl* c, Key key) {
    if (is_function(key, KEY_LEFT)) {
        c->cursor = previous_char(c, c->cursor);
    } else if (is_function(key, KEY_RIGHT)) {
        c->cursor = next_char(c, c->cursor);
    } else if (is_function(key, KEY_HOME) || is_char(key, KEY_CTRL_A)) {
        c->cursor = 0;
    } else if (is_function(key, KEY_END) || is_char(key, KEY_CTRL_E)) {
        c->cursor = c->length;
    } else if (is_function(key, KEY_BACKSPACE) || is_char(key, KEY_DEL_ASCII) || is_char(key, KEY_BS_ASCII)) {
        if (c->cursor > 0) {
            int from = previous_char(c, c->cursor);
            remove_bytes(c, from, c->cursor);
            c->cursor = from;
        }
    } else if (is_function(key, KEY_DC)) {
        if (c->cursor < c->length) remove_bytes(c, c->cursor, next_char(c, c->cursor));
    } else if (key.function == 0) {
        char bytes[4];
        int n = encode_typed(key.ch, bytes);
        if (n == 0) return;
        // The limit counts bytes: that is what the settings' values hold.
        if (c->length + n >= PF_CONTROL_TEXT_SIZE) {
            beep();
            return;
        }
        memmove(c->text + c->cursor + n, c->text + c->cursor, static_cast<size_t>(c->length - c->cursor + 1));
        memcpy(c->text + c->cursor, bytes, static_cast<size_t>(n));
        c->cursor += n;
        c->length += n;
    } else {
        return;
    }
    // The field no longer shows a list item as it was chosen.
    if (c->tmpl->kind == PF_CONTROL_COMBO) c->selected = -1;
}

bool is_leave(Key key) { return is_char(key, KEY_ESCAPE) || is_function(key, KEY_F(10)); }

void fields_key(PfDialog* dialog, Key key) {
    if (is_char(key, L'\t')) {
        move_focus(dialog, 1);
        return;
    }
    if (is_function(key, KEY_BTAB)) {
        move_focus(dialog, -1);
        return;
    }
    if (is_leave(key)) {
        pf_dialog_click(dialog, PF_DIALOG_CANCEL);
        return;
    }
    if (dialog->focus < 0) return;
    PfControl* c = &dialog->controls[dialog->focus];
    bool forward = is_down(key) || is_function(key, KEY_RIGHT);
    bool back = is_up(key) || is_function(key, KEY_LEFT);
    switch (c->tmpl->kind) {
    case PF_CONTROL_BUTTON:
        if (is_enter(key) || is_char(key, L' ')) {
            pf_dialog_click(dialog, c->tmpl->id);
        } else if (forward) {
            move_focus(dialog, 1);
        } else if (back) {
            move_focus(dialog, -1);
        }
        break;
    case PF_CONTROL_CHECK:
        if (is_char(key, L' ')) {
            c->checked = !c->checked;
        } else if (forward) {
            move_focus(dialog, 1);
        } else if (back) {
            move_focus(dialog, -1);
        }
        break;
    case PF_CONTROL_COMBO:
        if (is_enter(key) || is_down(key)) {
            if (c->items.empty()) {
                beep();
                break;
            }
            Screen.mode = TERMINAL_LIST;
            Screen.list_index = c->selected >= 0 ? c->selected : 0;
            Screen.list_top = 0;
        } else if (is_up(key)) {
            move_focus(dialog, -1);
        } else {
            edit_key(c, key);
        }
        break;
    case PF_CONTROL_EDIT:
        if (is_down(key)) {
            move_focus(dialog, 1);
        } else if (is_up(key)) {
            move_focus(dialog, -1);
        } else if (!is_enter(key)) {
            edit_key(c, key);
        }
        break;
    case PF_CONTROL_STATIC:
        break;
    }
}

void list_key(PfDialog* dialog, Key key) {
    PfControl* c = &dialog->controls[dialog->focus];
    int last = static_cast<int>(c->items.size()) - 1;
    if (is_down(key)) {
        Screen.list_index = std::min(last, Screen.list_index + 1);
    } else if (is_up(key)) {
        Screen.list_index = std::max(0, Screen.list_index - 1);
    } else if (is_function(key, KEY_NPAGE)) {
        Screen.list_index = std::min(last, Screen.list_index + LIST_ROWS);
    } else if (is_function(key, KEY_PPAGE)) {
        Screen.list_index = std::max(0, Screen.list_index - LIST_ROWS);
    } else if (is_function(key, KEY_HOME)) {
        Screen.list_index = 0;
    } else if (is_function(key, KEY_END)) {
        Screen.list_index = last;
    } else if (is_enter(key)) {
        Screen.mode = TERMINAL_FIELDS;
        pf_dialog_select_item(dialog, c->tmpl->id, Screen.list_index);
    } else if (is_function(key, KEY_F(10))) {
        Screen.mode = TERMINAL_FIELDS;
        pf_dialog_click(dialog, PF_DIALOG_CANCEL);
    } else if (is_char(key, KEY_ESCAPE) || is_char(key, L'\t') || is_function(key, KEY_BTAB)) {
        // Closing the list chooses nothing.
        Screen.mode = TERMINAL_FIELDS;
    }
}

// Waits for a key, redrawing on resize; false when a stop signal arrived.
bool next_key(Key* key) {
    for (;;) {
        if (PfStopRequested) return false;
        wint_t ch = 0;
        int got = get_wch(&ch);
        if (got == ERR) continue;
        if (got == KEY_CODE_YES && ch == KEY_RESIZE) {
            draw();
            continue;
        }
        key->function = got == KEY_CODE_YES ? static_cast<int>(ch) : 0;
        key->ch = got == KEY_CODE_YES ? 0 : static_cast<wchar_t>(ch);
        return true;
    }
}

void show_message(PfDialog*, const char* text, const char* caption) {
    TerminalMode before = Screen.mode;
    Screen.mode = TERMINAL_MESSAGE;
    Screen.message_text = text;
    Screen.message_caption = caption;
    for (;;) {
        draw();
        Key key{};
        if (!next_key(&key) || is_enter(key) || is_char(key, L' ') || is_char(key, KEY_ESCAPE)) break;
    }
    Screen.mode = before;
}

bool terminal_usable() {
    const char* term = getenv("TERM");
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term != nullptr && *term != '\0' &&
           strcmp(term, "dumb") != 0;
}

}  // namespace

int pf_dialog_terminal_available() { return terminal_usable() ? 1 : 0; }

intptr_t pf_dialog_run(const PfDialogTemplate* tmpl, PfDialogProc proc) {
    if (pf_gui_active()) return pf_gui_dialog_run(tmpl, proc);
    if (!terminal_usable()) return -1;
    // The library reads and draws characters in the user's locale; the rest
    // of the run keeps the one it had (numbers in the reports, above all).
    const char* current = setlocale(LC_ALL, nullptr);
    std::string before_locale = current != nullptr ? current : "C";
    setlocale(LC_ALL, "");
    bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        setlocale(LC_ALL, before_locale.c_str());
        return -1;
    }
    set_term(screen);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    timeout(POLL_MS);

    // A terminal user can still stop the program: the signals end the
    // dialog, with the terminal restored, and the caller hears of it.
    PfStopSignals stop_signals;
    pf_catch_stop_signals(&stop_signals);

    intptr_t result = 0;
    PfDialog* dialog = pf_dialog_create(tmpl, proc);
    if (dialog != nullptr) {
        Screen = Terminal{};
        Screen.dialog = dialog;
        Screen.mode = TERMINAL_FIELDS;
        Screen.utf8 = utf8;
        dialog->show_message = show_message;
        while (!dialog->ended) {
            draw();
            Key key{};
            if (!next_key(&key)) break;
            if (Screen.too_small) {
                if (is_leave(key)) pf_dialog_click(dialog, PF_DIALOG_CANCEL);
                continue;
            }
            switch (Screen.mode) {
            case TERMINAL_FIELDS:
                fields_key(dialog, key);
                break;
            case TERMINAL_LIST:
                list_key(dialog, key);
                break;
            case TERMINAL_MESSAGE:
                break;
            }
        }
        result = dialog->ended ? dialog->result : PF_DIALOG_STOPPED;
        pf_dialog_destroy(dialog);
        Screen = Terminal{};
    } else {
        result = -1;
    }

    endwin();
    delscreen(screen);
    pf_release_stop_signals(&stop_signals);
    setlocale(LC_ALL, before_locale.c_str());
    return result;
}

#else  // no screen library: the dialog cannot be shown

int pf_dialog_terminal_available() { return 0; }
intptr_t pf_dialog_run(const PfDialogTemplate* tmpl, PfDialogProc proc) {
    return pf_gui_active() ? pf_gui_dialog_run(tmpl, proc) : -1;
}

#endif
