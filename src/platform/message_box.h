// Message boxes: on the terminal, the caption and the text on standard error.
#pragma once

void pf_message_box(const char* text, const char* caption);
// The last box shown, kept for tests: the line as written, "<caption>: <text>",
// without its line feed.
const char* pf_last_message_box();
