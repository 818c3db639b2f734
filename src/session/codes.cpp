// Display names of the server types, as the reports and the trace show them.
#include "session/codes.h"

namespace {

const char* const OS_NAMES[18] = {
    "Unknown",    "Unix",       "Clix",     "Windows NT",      "Ibm Mvs",    "Qvt",
    "Ncsa",       "Chamaleon",  "Multinet", "Vms Ucx",         "Unix BSD-199103",
    "Unix OSF/1", "Unix Bsd 44", "Serv-U",  "Unix Bsd-199306", "Sun OS",
    "OS/2",       "OS/400",
};

}  // namespace

const char* os_display_name(uint8_t code) {
    // A login whose greeting was answered with ACCT never sets a type; such a
    // code must still name something rather than index outside the table.
    if (code < OS_UNKNOWN || code > OS_OS400) return OS_NAMES[0];
    return OS_NAMES[code - OS_UNKNOWN];
}
