// The status panel's screen: static texts kept in memory and drawn by the
// active front end, plus the window title. The terminal front end redraws in
// place at most about 20 times a second, and only when stdout is a terminal.
#pragma once

constexpr int PF_PANEL_FIELDS = 12;

// Creates field `index` (0 to PF_PANEL_FIELDS - 1) with its text and its place in pixels.
void pf_panel_create(int index, const char* text, int left, int top, int width, int height);
void pf_panel_set_text(int index, const char* text);
// Copies at most size - 1 characters of the field's text; returns the count.
int pf_panel_get_text(int index, char* buffer, int size);
const char* pf_panel_text(int index);
// The main window's title changed (called by pf_set_window_title).
void pf_screen_title(const char* title);
// Draws now if anything changed (the final draw at the end of a run).
void pf_screen_flush();
// Forgets the fields (tests).
void pf_panel_reset();
// The terminal front end draws nothing from now on, the title included (-q).
void pf_terminal_quiet();
// Gives the terminal back the title it had before ours; also done at exit.
void pf_terminal_restore_title();

// A front end: the terminal one is the default; a graphical one can replace it.
struct PfScreenOps {
    void (*changed)();               // a field or the title changed
    void (*title)(const char* text); // new title
    void (*flush)();                 // draw now
};
void pf_screen_use(const PfScreenOps* ops);
