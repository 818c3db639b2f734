// What the graphical front end's pieces share: the toolkit's headers, the
// literal label type, the display's watch in the message loop and the hooks.
// Only for the gui_*.cpp files.
#pragma once
#include "platform/stop_signals.h"
#pragma GCC system_header  // the toolkit's headers are not warning-clean
#ifdef VANTREL_HAVE_FLTK
#include <csignal>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include "platform/gui.h"

// Draws a label as it is: no "@" symbols, no "&" shortcuts. Server texts and
// file names reach labels, and must not be read as drawing commands.
constexpr Fl_Labeltype GUI_LITERAL_LABEL = FL_FREE_LABELTYPE;
constexpr Fl_Font GUI_FONT = FL_HELVETICA;

// Keeps the display's descriptor in the message loop's poll set (a loop reset
// forgets it, so callers renew it whenever they draw).
void gui_watch_display();
// The desktop's message box and dialog, installed when the display opens.
extern void (*GuiBoxHook)(const char* text, const char* caption);
extern void (*GuiDialogHook)(PfDialog* dialog);
// Frees the main window (pf_gui_stop).
void gui_screen_stop();
#endif
