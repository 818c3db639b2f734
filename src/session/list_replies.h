// What a refusal of a listing command means for the walk: one table from the
// reply code to its meaning and to whether the directory is passed over or
// the run ends. Only answers about the directory itself pass it over.
#pragma once
#include <cstdint>

enum ListReplyAction {
    LIST_PASS_OVER,  // this directory cannot be listed; the walk goes on and records it
    LIST_END_RUN,    // the server, the connection or the method failed; the walk cannot go on
};

struct ListReplyRule {
    uint32_t code;        // 0: any other refusal
    ListReplyAction action;
    const char* meaning;  // for the user, after the server's own line
};

// The rule for a 4xx or 5xx reply to STAT or LIST that came before any data.
const ListReplyRule& list_reply_rule(uint32_t code);
// Every rule, the catch-all last (for the README's table and the tests).
extern const ListReplyRule LIST_REPLY_RULES[];
extern const int LIST_REPLY_RULE_COUNT;
