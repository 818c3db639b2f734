// What the screen's front ends read of the panel, and the terminal front end
// itself. Not for use outside src/platform.
#pragma once
#include <cstddef>
#include "platform/screen.h"

// The field's text and place; 0 when the field was never created.
int pf_panel_field(int index, const char** text, int* left, int* top);
const PfScreenOps* pf_terminal_screen();
// Forgets what the terminal front end drew and asks again whether stdout is a terminal.
void pf_terminal_screen_reset();
// Writes text to out (at most room bytes) with control bytes shown as \xHH, at
// most max_columns display columns; returns the bytes written.
size_t pf_screen_escape(const char* text, char* out, size_t room, size_t max_columns);
