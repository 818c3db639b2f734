// Message numbers registered by name: one process-wide table, so that every
// part of the program asking for the same name gets the same number.
#include <cstring>
#include <string>
#include <vector>

#include "platform/message_loop.h"

namespace {

std::vector<std::string>& names() {
    static std::vector<std::string> table;
    return table;
}

}  // namespace

uint32_t pf_register_message(const char* name) {
    if (!name || !*name) return 0;
    std::vector<std::string>& table = names();
    // Names match exactly: they are the program's own, and being unique is all that counts.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == name) return PF_FIRST_REGISTERED + static_cast<uint32_t>(i);
    }
    if (table.size() > PF_LAST_REGISTERED - PF_FIRST_REGISTERED) return 0;
    table.emplace_back(name);
    return PF_FIRST_REGISTERED + static_cast<uint32_t>(table.size() - 1);
}
