// Opening a document with the desktop's default application.
#pragma once

// Starts `xdg-open path` detached, with an argument vector (no shell), in
// directory. The outcome is not reported; returns nonzero if the process started.
int pf_open_document(const char* path, const char* directory);
