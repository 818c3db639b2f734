// Listing the files of a directory that match a wildcard, for the dialog's
// combo box: case-blind matching, regular files only, the combo box's order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"

static int fold(unsigned char c) { return std::toupper(c); }

int pf_wildcard_match(const char* wildcard, const char* name) {
    // Iterative matching with one backtrack point for the latest "*": linear
    // in practice and never recursive, whatever the names hold.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*wildcard == '*') {
            star = wildcard++;
            resume = name;
        } else if (*wildcard == '?' || (*wildcard != '\0' && fold(*wildcard) == fold(*name))) {
            ++wildcard;
            ++name;
        } else if (star != nullptr) {
            wildcard = star + 1;
            name = ++resume;
        } else {
            return 0;
        }
    }
    while (*wildcard == '*') ++wildcard;
    return *wildcard == '\0';
}

bool pf_dialog_item_less(const std::string& a, const std::string& b) {
    int c = strcasecmp(a.c_str(), b.c_str());
    if (c != 0) return c < 0;
    return a < b;
}

int pf_list_files(const char* directory, const char* wildcard, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(directory);
    if (dir == nullptr) return 0;
    std::string path;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (!pf_wildcard_match(wildcard, entry->d_name)) continue;
        // stat follows links, so a link to a settings file is listed like the file.
        path.assign(directory);
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(entry->d_name);
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), pf_dialog_item_less);
    return 1;
}
