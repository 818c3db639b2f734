// The refusals of a listing command and what the walk does with each.
#include "session/list_replies.h"

// A refusal that is not about the directory must end the run: passing the
// directory over would report a walk with a hole in it, and for a server
// that refuses every data connection the hole is the whole tree.
const ListReplyRule LIST_REPLY_RULES[] = {
    {421, LIST_END_RUN, "the server is closing the connection"},
    {425, LIST_END_RUN,
     "the server could not open the data connection: a firewall or NAT between here and the server may block "
     "it; try the other data connection mode (Passive=0 or Passive=1), or FullRFC959=1 to list over the control "
     "connection"},
    {426, LIST_END_RUN, "the server closed the data connection and aborted the transfer"},
    {450, LIST_PASS_OVER, "the directory is not available (busy or not accessible)"},
    {451, LIST_END_RUN, "the server failed while processing the listing"},
    {500, LIST_END_RUN, "the server does not know the listing command"},
    {501, LIST_PASS_OVER, "the server does not accept the path"},
    {502, LIST_END_RUN, "the server does not implement the listing command"},
    {504, LIST_END_RUN, "the server does not take the listing command with a path"},
    {530, LIST_END_RUN, "the server no longer accepts the login"},
    {532, LIST_END_RUN, "the server wants an account"},
    {550, LIST_PASS_OVER, "the directory does not exist or cannot be read"},
    {553, LIST_PASS_OVER, "the server does not allow the path"},
    {0, LIST_END_RUN, "the server refused the listing for a reason that is not about the directory"},
};

const int LIST_REPLY_RULE_COUNT = static_cast<int>(sizeof LIST_REPLY_RULES / sizeof LIST_REPLY_RULES[0]);

const ListReplyRule& list_reply_rule(uint32_t code) {
    for (int i = 0; i < LIST_REPLY_RULE_COUNT - 1; ++i) {
        if (LIST_REPLY_RULES[i].code == code) return LIST_REPLY_RULES[i];
    }
    return LIST_REPLY_RULES[LIST_REPLY_RULE_COUNT - 1];
}
