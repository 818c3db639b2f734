// Turning the command line into the crawl it asks for: the options, the
// settings file or URL, the quote rule and the completion of a bare name
// with the working directory.
#include <cstring>
#include <string>

#include "app/app.h"
#include "settings/settings.h"

namespace {

// The options that take a value, and whether they are long ones (which
// also take it after "=").
struct ValueOption {
    const char* name;
    bool long_form;
};
const ValueOption VALUE_OPTIONS[] = {
    {"-o", false}, {"--depth", true}, {"--find", true}, {"--set", true}, {"--password-file", true}, {"--jobs", true},
};

// More at once would mostly wait on the descriptors and the servers' limits.
constexpr int JOBS_MAX = 64;

// A URL's password as "*"s: the words are shown in messages and, in argv,
// to the machine's other users.
void hide_password(char* word) {
    char* authority = strstr(word, "://") + 3;
    char* end = strchr(authority, '/');
    if (end == nullptr) end = authority + strlen(authority);
    char* at = nullptr;
    for (char* c = authority; c < end; ++c) {
        if (*c == '@') at = c;
    }
    if (at == nullptr) return;
    char* colon = static_cast<char*>(memchr(authority, ':', static_cast<size_t>(at - authority)));
    if (colon == nullptr) return;
    for (char* c = colon + 1; c < at; ++c) *c = '*';
}

// The option a word names, with its value when it is written after "=".
const ValueOption* value_option(const char* word, const char** inline_value) {
    *inline_value = nullptr;
    for (const ValueOption& option : VALUE_OPTIONS) {
        const size_t length = strlen(option.name);
        if (strncmp(word, option.name, length) != 0) continue;
        if (word[length] == '\0') return &option;
        if (option.long_form && word[length] == '=') {
            *inline_value = word + length + 1;
            return &option;
        }
    }
    return nullptr;
}

void refuse(CommandLine* line, const std::string& why) {
    if (line->refusal.empty()) line->refusal = why;
}

// A settings value from an option, checked now so that the refusal comes
// with the usage line, before anything is read.
void add_setting(CommandLine* line, const char* key, const std::string& value, const char* origin) {
    char why[512];
    if (!settings_check_value(key, value, origin, why, sizeof why)) {
        refuse(line, why);
        return;
    }
    line->sets.push_back(CommandSetting{settings_key_name(key), value, origin});
}

void take_value(CommandLine* line, const char* option, const std::string& value) {
    if (strcmp(option, "-o") == 0) {
        if (value.empty()) refuse(line, "-o needs a directory");
        line->out_dir = value;
    } else if (strcmp(option, "--password-file") == 0) {
        if (value.empty()) refuse(line, "--password-file needs a file");
        line->password_file = value;
    } else if (strcmp(option, "--jobs") == 0) {
        const bool digits = !value.empty() && value.size() <= 2 && value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(value) < 1 || std::stoi(value) > JOBS_MAX) {
            refuse(line, "--jobs takes a number from 1 to " + std::to_string(JOBS_MAX) + ", not \"" + value + "\"");
            return;
        }
        line->jobs = std::stoi(value);
    } else if (strcmp(option, "--find") == 0) {
        add_setting(line, "FindWord", value, option);
    } else if (strcmp(option, "--depth") == 0) {
        // Digits only: "3x" or "-1" would be read as some other depth.
        const bool digits = !value.empty() && value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stol(value) > 65535) {
            refuse(line, "--depth takes a number from 0 to 65535 (0: no limit), not \"" + value + "\"");
            return;
        }
        add_setting(line, "LevelDeep", value, option);
    } else {
        const size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
            refuse(line, "--set takes KEY=VALUE, not \"" + value + "\"");
            return;
        }
        const std::string key = value.substr(0, equals);
        if (settings_key_name(key.c_str()) == nullptr) {
            refuse(line, "--set: \"" + key + "\" is no settings key (vantrel --help lists them)");
            return;
        }
        add_setting(line, key.c_str(), value.substr(equals + 1), option);
    }
}

void take_target(CommandLine* line, const char* word) {
    CommandTarget target;
    target.shown = word;
    if (!url_is_url(word)) {
        target.settings = word;
        line->targets.push_back(target);
        return;
    }
    hide_password(target.shown.data());
    std::string why;
    if (!url_parse(word, &target.url, &why)) {
        refuse(line, why);
        return;
    }
    target.has_url = true;
    line->targets.push_back(target);
}

}  // namespace

CommandLine app_parse_command_line(int argc, char** argv) {
    CommandLine line;
    bool help = false;
    bool version = false;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* inline_value = nullptr;
        const ValueOption* option = nullptr;
        if (options_end || arg[0] != '-') {
            take_target(&line, arg);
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
        } else if (strcmp(arg, "--stat") == 0) {
            add_setting(&line, "FullRFC959", "1", arg);
        } else if (strcmp(arg, "-q") == 0) {
            line.quiet = true;
        } else if (strcmp(arg, "-v") == 0) {
            line.verbose = true;
        } else if ((option = value_option(arg, &inline_value)) != nullptr) {
            if (inline_value == nullptr && i + 1 >= argc) {
                refuse(&line, std::string(option->name) + " needs a value");
                continue;
            }
            take_value(&line, option->name, inline_value != nullptr ? inline_value : argv[++i]);
        } else {
            refuse(&line, std::string("unknown option \"") + arg + "\"");
        }
    }
    // The editor's new settings have no crawl to go on with.
    if (line.resume && line.targets.empty()) refuse(&line, "--resume needs the settings file or the URL of the crawl");
    // The desktop's windows show one crawl's panel; several at once have none.
    if (line.front_end == FRONT_GUI && line.jobs > 1) refuse(&line, "--gui shows one crawl at a time: no --jobs above 1");
    if (!line.refusal.empty()) {
        line.action = COMMAND_REFUSED;
    } else if (help) {
        line.action = COMMAND_HELP;
    } else if (version) {
        line.action = COMMAND_VERSION;
    }
    return line;
}

void app_hide_url_password(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (url_is_url(argv[i])) hide_password(argv[i]);
    }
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
