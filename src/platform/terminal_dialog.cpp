// The terminal form of a dialog: draws the control table with curses, centred,
// and turns keys into edits, focus moves, list selections and button presses.
//
// Layout: the dialog becomes an 80 x 24 cell box (the outer row and column
// hold the frame), and every dialog unit position is scaled into the 78 x 22
// cells inside it: column = 1 + left * 78 / width, and the row is that of the
// control's vertical centre, 1 + (top + height / 2) * 22 / height of dialog.
// Using the centre keeps a label on the same row as the field it names.
#include "platform/dialog.h"
#include "platform/gui.h"
#include "platform/stop_signals.h"

#if __has_include(<curses.h>)
#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int BOX_WIDTH = 80;
constexpr int BOX_HEIGHT = 24;
constexpr int COMBO_FIELD_HEIGHT = 12;  // dialog units of the field; the rest is its list
constexpr int LIST_ROWS = 5;
constexpr int KEY_CTRL_A = 1;
constexpr int KEY_CTRL_E = 5;
constexpr int KEY_DEL_ASCII = 127;
constexpr int KEY_BS_ASCII = 8;
constexpr int POLL_MS = 200;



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

void put_text(int row, int col, const char* text, int width, attr_t attr) {
    attron(attr);
    for (int i = 0; i < width; ++i) {
        char ch = *text != '\0' ? *text++ : ' ';
        mvaddch(Screen.origin_row + row, Screen.origin_col + col + i, static_cast<unsigned char>(ch));
    }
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
    int n = static_cast<int>(strlen(text));
    int pad = n < width ? (width - n) / 2 : 0;
    put_text(row, col, "", pad, 0);
    put_text(row, col + pad, text, width - pad, attr);
}

// Keeps the cursor inside the visible part of a field.
void scroll_to_cursor(PfControl* c, int visible) {
    if (visible < 1) visible = 1;
    if (c->cursor < c->scroll) c->scroll = c->cursor;
    if (c->cursor >= c->scroll + visible) c->scroll = c->cursor - visible + 1;
    if (c->scroll < 0) c->scroll = 0;
}

int field_visible(const PfControl* c, const Cell& cell) {
    // A combo box keeps its last cell for the drop-down mark.
    return c->tmpl->kind == PF_CONTROL_COMBO ? cell.width - 1 : cell.width;
}

void draw_field(PfControl* c, const Cell& cell) {
    int visible = field_visible(c, cell);
    scroll_to_cursor(c, visible);
    char shown[PF_CONTROL_TEXT_SIZE];
    int n = 0;
    for (int i = c->scroll; i < c->length && n < visible; ++i) {
        shown[n++] = (c->tmpl->style & PF_STYLE_PASSWORD) != 0 ? '*' : c->text[i];
    }
    shown[n] = '\0';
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
            int length = static_cast<int>(strlen(c->text));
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
    int text_len = static_cast<int>(strlen(Screen.message_text));
    int caption_len = static_cast<int>(strlen(Screen.message_caption));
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

void draw() {
    PfDialog* dialog = Screen.dialog;
    Screen.origin_row = std::max(0, (LINES - BOX_HEIGHT) / 2);
    Screen.origin_col = std::max(0, (COLS - BOX_WIDTH) / 2);
    erase();
    put_frame(0, 0, BOX_HEIGHT, BOX_WIDTH);
    char caption[96];
    snprintf(caption, sizeof caption, " %s ", dialog->tmpl->caption);
    int caption_len = std::min(static_cast<int>(strlen(caption)), BOX_WIDTH - 2);
    put_text(0, (BOX_WIDTH - caption_len) / 2, caption, caption_len, A_BOLD);
    for (int i = 0; i < dialog->count; ++i) draw_control(dialog, i);

    int cursor_row = -1, cursor_col = -1;
    switch (Screen.mode) {
    case TERMINAL_FIELDS:
        if (dialog->focus >= 0) {
            PfControl* c = &dialog->controls[dialog->focus];
            Cell cell = cell_of(dialog, c);
            if (c->tmpl->kind == PF_CONTROL_EDIT || c->tmpl->kind == PF_CONTROL_COMBO) {
                cursor_row = cell.row;
                cursor_col = cell.col + c->cursor - c->scroll;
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

bool is_enter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

void edit_key(PfControl* c, int key) {
    if (key == KEY_LEFT) {
        if (c->cursor > 0) --c->cursor;
    } else if (key == KEY_RIGHT) {
        if (c->cursor < c->length) ++c->cursor;
    } else if (key == KEY_HOME || key == KEY_CTRL_A) {
        c->cursor = 0;
    } else if (key == KEY_END || key == KEY_CTRL_E) {
        c->cursor = c->length;
    } else if (key == KEY_BACKSPACE || key == KEY_DEL_ASCII || key == KEY_BS_ASCII) {
        if (c->cursor > 0) {
            memmove(c->text + c->cursor - 1, c->text + c->cursor, static_cast<size_t>(c->length - c->cursor + 1));
            --c->cursor;
            --c->length;
        }
    } else if (key == KEY_DC) {
        if (c->cursor < c->length) {
            memmove(c->text + c->cursor, c->text + c->cursor + 1, static_cast<size_t>(c->length - c->cursor));
            --c->length;
        }
    } else if (key >= 0x20 && key <= 0x7E) {
        // Printable ASCII only: the settings are single-byte text.
        if (c->length + 1 >= PF_CONTROL_TEXT_SIZE) {
            beep();
            return;
        }
        memmove(c->text + c->cursor + 1, c->text + c->cursor, static_cast<size_t>(c->length - c->cursor + 1));
        c->text[c->cursor++] = static_cast<char>(key);
        ++c->length;
    } else {
        return;
    }
    // The field no longer shows a list item as it was chosen.
    if (c->tmpl->kind == PF_CONTROL_COMBO) c->selected = -1;
}

void fields_key(PfDialog* dialog, int key) {
    if (key == '\t') {
        move_focus(dialog, 1);
        return;
    }
    if (key == KEY_BTAB) {
        move_focus(dialog, -1);
        return;
    }
    if (dialog->focus < 0) return;
    PfControl* c = &dialog->controls[dialog->focus];
    switch (c->tmpl->kind) {
    case PF_CONTROL_BUTTON:
        if (is_enter(key) || key == ' ') {
            pf_dialog_click(dialog, c->tmpl->id);
        } else if (key == KEY_DOWN || key == KEY_RIGHT) {
            move_focus(dialog, 1);
        } else if (key == KEY_UP || key == KEY_LEFT) {
            move_focus(dialog, -1);
        }
        break;
    case PF_CONTROL_CHECK:
        if (key == ' ') {
            c->checked = !c->checked;
        } else if (key == KEY_DOWN || key == KEY_RIGHT) {
            move_focus(dialog, 1);
        } else if (key == KEY_UP || key == KEY_LEFT) {
            move_focus(dialog, -1);
        }
        break;
    case PF_CONTROL_COMBO:
        if (is_enter(key) || key == KEY_DOWN) {
            if (c->items.empty()) {
                beep();
                break;
            }
            Screen.mode = TERMINAL_LIST;
            Screen.list_index = c->selected >= 0 ? c->selected : 0;
            Screen.list_top = 0;
        } else if (key == KEY_UP) {
            move_focus(dialog, -1);
        } else {
            edit_key(c, key);
        }
        break;
    case PF_CONTROL_EDIT:
        if (key == KEY_DOWN) {
            move_focus(dialog, 1);
        } else if (key == KEY_UP) {
            move_focus(dialog, -1);
        } else if (!is_enter(key)) {
            edit_key(c, key);
        }
        break;
    case PF_CONTROL_STATIC:
        break;
    }
}

void list_key(PfDialog* dialog, int key) {
    PfControl* c = &dialog->controls[dialog->focus];
    int last = static_cast<int>(c->items.size()) - 1;
    if (key == KEY_DOWN) {
        Screen.list_index = std::min(last, Screen.list_index + 1);
    } else if (key == KEY_UP) {
        Screen.list_index = std::max(0, Screen.list_index - 1);
    } else if (key == KEY_NPAGE) {
        Screen.list_index = std::min(last, Screen.list_index + LIST_ROWS);
    } else if (key == KEY_PPAGE) {
        Screen.list_index = std::max(0, Screen.list_index - LIST_ROWS);
    } else if (key == KEY_HOME) {
        Screen.list_index = 0;
    } else if (key == KEY_END) {
        Screen.list_index = last;
    } else if (is_enter(key)) {
        Screen.mode = TERMINAL_FIELDS;
        pf_dialog_select_item(dialog, c->tmpl->id, Screen.list_index);
    } else if (key == 27 || key == '\t' || key == KEY_BTAB) {
        // Closing the list chooses nothing.
        Screen.mode = TERMINAL_FIELDS;
    }
}

// Waits for a key, redrawing on resize; ERR when a stop signal arrived.
int next_key() {
    for (;;) {
        if (PfStopRequested) return ERR;
        int key = getch();
        if (key == ERR) continue;
        if (key == KEY_RESIZE) {
            draw();
            continue;
        }
        return key;
    }
}

void show_message(PfDialog*, const char* text, const char* caption) {
    TerminalMode before = Screen.mode;
    Screen.mode = TERMINAL_MESSAGE;
    Screen.message_text = text;
    Screen.message_caption = caption;
    for (;;) {
        draw();
        int key = next_key();
        if (key == ERR || is_enter(key) || key == ' ') break;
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
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) return -1;
    set_term(screen);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    timeout(POLL_MS);

    // A terminal user can still stop the program: the signals end the dialog
    // as "Exit" does, with the terminal restored.
    PfStopSignals stop_signals;
    pf_catch_stop_signals(&stop_signals);

    intptr_t result = 0;
    PfDialog* dialog = pf_dialog_create(tmpl, proc);
    if (dialog != nullptr) {
        Screen = Terminal{};
        Screen.dialog = dialog;
        Screen.mode = TERMINAL_FIELDS;
        dialog->show_message = show_message;
        while (!dialog->ended) {
            draw();
            int key = next_key();
            if (key == ERR) break;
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
        result = dialog->ended ? dialog->result : 0;
        pf_dialog_destroy(dialog);
        Screen = Terminal{};
    } else {
        result = -1;
    }

    endwin();
    delscreen(screen);
    pf_release_stop_signals(&stop_signals);
    return result;
}

#else  // no screen library: the dialog cannot be shown

int pf_dialog_terminal_available() { return 0; }
intptr_t pf_dialog_run(const PfDialogTemplate* tmpl, PfDialogProc proc) {
    return pf_gui_active() ? pf_gui_dialog_run(tmpl, proc) : -1;
}

#endif
