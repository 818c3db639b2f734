// The settings editor: lists the settings files of its folder, loads one into
// its fields and saves them, then either launches a run or exits.
#pragma once
#include <cstdint>

#include "core/run_outcome.h"
#include "platform/dialog.h"

// The folder the editor lists and saves in, ending in "/" (the work
// directory); set before the dialog opens.
void editor_set_folder(const char* folder);
// The path of the file saved last, "" before any save.
const char* editor_saved_path();
// The pattern the file list was filled with last (folder, "*", extension).
const char* editor_file_pattern();
// Shows the editor modally. Nonzero after "Save - launch" (editor_saved_path
// names the file just saved); 0 after "Exit" (failure left alone), or when a
// stop signal (Ctrl-C) ended it or no terminal can show it (failure then
// says why: the run did not end as the user chose).
int editor_run(RunFailure* failure);
// Nonzero when editor_run can show the editor (a terminal is at hand).
int editor_available();
intptr_t editor_proc(PfDialog* dialog, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The dialog's template.
extern const PfDialogTemplate EditorTemplate;

// Control identifiers.
constexpr int EDITOR_SAVE_LAUNCH = 1000;
constexpr int EDITOR_ONLY_SAVE = 1001;
constexpr int EDITOR_EXIT = 1002;
constexpr int EDITOR_ROOT = 1003;
constexpr int EDITOR_FILE_NAME = 1004;  // the combo box
constexpr int EDITOR_DIRECTORY = 1005;
constexpr int EDITOR_I_WANT_NAME = 1007;
constexpr int EDITOR_LAUNCH_BROWSER = 1008;
constexpr int EDITOR_FULL_RFC959 = 1009;
constexpr int EDITOR_HOST = 1015;
constexpr int EDITOR_USER = 1016;
constexpr int EDITOR_PASSWORD = 1018;
constexpr int EDITOR_FIND_WORD = 1020;
constexpr int EDITOR_LEVEL_DEEP = 1022;
constexpr int EDITOR_DIR_IN_HTM = 1023;

// A name is refused when the folder plus the name reach this length, so the rule
// and its message do not depend on the file system's own limit.
constexpr int EDITOR_PATH_LIMIT = 260;
