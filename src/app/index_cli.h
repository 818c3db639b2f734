// The commands that read and merge an index rather than crawl: vantrel
// search, vantrel changes and vantrel index merge, their options and what
// they print.
#pragma once

// "search", "changes" or "index": the first word of such a command line.
bool index_cli_is_command(const char* word);
// Runs the command argv[0] names; returns its exit code: 0 done (search:
// something matched), 1 nothing matched or nothing to compare, 2 a usage
// error or an index that cannot be used.
int index_cli_main(int argc, char** argv);
