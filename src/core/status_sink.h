// The status sink: where a session and the reports show what they are doing
// (the entry, the command sent, the reply codes). The app points each one at
// its status panel; without a sink nothing is shown.
#pragma once

struct StatusSink {
    void* context;
    void (*item)(void* context, const char* text);
    void (*command)(void* context, const char* text);
    void (*reply)(void* context, int code);
    // The current reply code becomes the previous one and the current is blanked.
    void (*shift_reply)(void* context);
    // A warning the user must see although the run goes on (nullptr: none).
    void (*warning)(void* context, const char* text);
};

inline void sink_item(const StatusSink* sink, const char* text) {
    if (sink != nullptr) sink->item(sink->context, text);
}
inline void sink_command(const StatusSink* sink, const char* text) {
    if (sink != nullptr) sink->command(sink->context, text);
}
inline void sink_reply(const StatusSink* sink, int code) {
    if (sink != nullptr) sink->reply(sink->context, code);
}
inline void sink_shift_reply(const StatusSink* sink) {
    if (sink != nullptr) sink->shift_reply(sink->context);
}
inline void sink_warning(const StatusSink* sink, const char* text) {
    if (sink != nullptr && sink->warning != nullptr) sink->warning(sink->context, text);
}
