// Start-up, the main window's procedure and shutdown.
#pragma once
#include <cstdint>
#include <string>
#include "platform/message_loop.h"

struct CfSession;
struct DirWalk;

extern char SettingsPath[4096];
extern char WorkDir[4096];
extern PfWindow MainWindow;
extern uint32_t ApplicationMessage;
extern CfSession* Session;
extern DirWalk* Walk;

// argv-style entry: answers --help and --version, joins the arguments with
// single blanks, applies the quote rule and runs. Returns the exit code.
int app_main(int argc, char** argv);
// The command-line rule: a leading quote is dropped, and a trailing one with it.
std::string app_command_argument(const std::string& command_line);
// A bare name (no "/") is put under work_dir when the two together are shorter
// than size - 1; any other path is left as it is.
void app_complete_path(char* path, int size, const char* work_dir);
intptr_t app_window_proc(PfWindow window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void app_shutdown();
