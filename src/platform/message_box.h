// Message boxes: on the terminal, the caption and the text on standard error.
#pragma once

void pf_message_box(const char* text, const char* caption);
// The last box shown, kept for tests.
const char* pf_last_message_box();
