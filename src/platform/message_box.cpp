// Message boxes on the terminal: one line on standard error, kept for tests.
#include <unistd.h>

#include <string>

#include "platform/gui.h"
#include "platform/message_box.h"

namespace {

std::string last;

}  // namespace

void pf_message_box(const char* text, const char* caption) {
    last.assign(caption ? caption : "");
    last.append(": ");
    last.append(text ? text : "");
    std::string line = last + "\n";
    const char* p = line.data();
    size_t n = line.size();
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, p, n);
        if (w <= 0) break;
        p += w;
        n -= static_cast<size_t>(w);
    }
    if (pf_gui_active()) pf_gui_message_box(text, caption);
}

const char* pf_last_message_box() { return last.c_str(); }
