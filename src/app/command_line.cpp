// Turning the command line into the settings path: the options, the quote
// rule and the completion of a bare name with the working directory.
#include <cstring>
#include <string>

#include "app/app.h"

CommandLine app_parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool help = false;
    bool version = false;
    bool options_end = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_end || arg[0] != '-') {
            // Counted, not joined: two words are two files, not one name
            // with a blank in it.
            if (++files == 1) line.settings = arg;
        } else if (strcmp(arg, "--") == 0) {
            options_end = true;
        } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            help = true;
        } else if (strcmp(arg, "-V") == 0 || strcmp(arg, "--version") == 0) {
            version = true;
        } else if (strcmp(arg, "--gui") == 0) {
            line.front_end = FRONT_GUI;
        } else if (strcmp(arg, "--console") == 0) {
            line.front_end = FRONT_CONSOLE;
        } else if (strcmp(arg, "--resume") == 0) {
            line.resume = true;
        } else if (line.refusal.empty()) {
            line.refusal = std::string("unknown option \"") + arg + "\"";
        }
    }
    if (line.refusal.empty() && files > 1) {
        line.refusal = "one settings file at a time, not " + std::to_string(files) +
                       " (quote a name that holds blanks)";
    }
    // The editor's new settings have no crawl to go on with.
    if (line.refusal.empty() && line.resume && files == 0)
        line.refusal = "--resume needs the settings file of the crawl";
    if (!line.refusal.empty()) {
        line.action = COMMAND_REFUSED;
    } else if (help) {
        line.action = COMMAND_HELP;
    } else if (version) {
        line.action = COMMAND_VERSION;
    }
    return line;
}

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
