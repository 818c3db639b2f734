// The graphical front end: the status panel, the main window's title, message
// boxes and modal dialogs drawn with the toolkit on an X display and fed by the
// one message loop, and the switch that makes it the active front end.
#pragma once
#include <cstdint>

#include "platform/dialog.h"
#include "platform/message_loop.h"

// Nonzero when the program was built with the toolkit and DISPLAY names a
// display. Nothing is opened yet.
int pf_gui_available();
// Opens the display and routes the screen, message boxes and dialogs to it.
// 0 when the display cannot be opened; the terminal front end then stays.
int pf_gui_start();
int pf_gui_active();
// The window that the window manager's close button closes: PF_WM_CLOSE is
// posted to it, as Ctrl-C does on the terminal.
void pf_gui_set_main_window(PfWindow window);
// Closes the toolkit's windows and gives the screen back to the terminal; the
// display stays open for a later pf_gui_start.
void pf_gui_stop();
// pf_gui_stop and closes the display for good (before its server goes away).
void pf_gui_close();

// The routed forms of pf_message_box and pf_dialog_run.
void pf_gui_message_box(const char* text, const char* caption);
intptr_t pf_gui_dialog_run(const PfDialogTemplate* tmpl, PfDialogProc proc);

// What the toolkit shows, read back from its widgets (tests). Widgets are the
// toolkit's own objects passed as void* so that this header needs no toolkit.
const char* pf_gui_field_text(int index);  // nullptr when the field has no widget
const char* pf_gui_title();                // nullptr when there is no main window
void* pf_gui_main_window();
void* pf_gui_dialog_window();              // nullptr outside pf_gui_dialog_run
void* pf_gui_dialog_widget(int id);        // a control of the running dialog by identifier
// Draws what is pending and handles the toolkit's waiting events.
void pf_gui_pump();
// Writes the window's pixels as a binary PPM; 0 on failure.
int pf_gui_save_ppm(void* window, const char* path);
// Called once the dialog or a message box is on screen; a box hook may close
// the box with pf_gui_close_box, a dialog hook ends the dialog through its
// controls. Either waits for the user when no hook is set.
void pf_gui_on_dialog_shown(void (*hook)(PfDialog* dialog));
void pf_gui_on_box_shown(void (*hook)(const char* text, const char* caption));
void pf_gui_close_box();
void* pf_gui_box_window();                 // nullptr when no box is shown
