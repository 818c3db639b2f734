// Turning the command line into the settings path: the quote rule and the
// completion of a bare name with the working directory.
#include <cstring>
#include <string>

#include "app/app.h"

std::string app_command_argument(const std::string& command_line) {
    std::string argument = command_line;
    if (!argument.empty() && argument.front() == '"') {
        // Only a quote in the very last place closes the opening one.
        if (argument.size() > 1 && argument.back() == '"') {
            argument.pop_back();
        }
        argument.erase(0, 1);
    }
    return argument;
}

void app_complete_path(char* path, int size, const char* work_dir) {
    if (strchr(path, '/') != nullptr) {
        return;
    }
    size_t path_length = strlen(path);
    size_t dir_length = strlen(work_dir);
    if (size <= 1 || path_length + dir_length >= static_cast<size_t>(size - 1)) {
        return;
    }
    memmove(path + dir_length, path, path_length + 1);
    memcpy(path, work_dir, dir_length);
}
