// The settings editor: lists the settings files of WorkDir, loads one into its
// fields and saves them, then either launches a run or exits.
#pragma once
#include <cstdint>

extern char EditorPattern[4096];

// Shows the editor modally. Nonzero after "Save - launch" (SettingsPath holds
// the file just saved), 0 after "Exit".
int editor_run();
void editor_fill(const char* file_name);
int editor_save();
