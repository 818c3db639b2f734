// The two report files in WorkDir/DAVIR: the text listing of every entry and
// the HTML page of ftp:// links to the entries that match FindWord.
#pragma once
#include <ctime>
#include <string>

struct CfSession;
struct DirNode;

void report_open(CfSession* session);
void report_entry(const DirNode* node);
void report_trailer();
void report_close();

// Where the reports are (empty before report_open).
extern std::string TextReportPath;
extern std::string HtmlReportPath;

// The clock used for the trailer; tests replace it.
extern time_t (*report_clock)();
// The fixed 25-character time text, ending in a line feed.
void report_time_text(time_t when, char out[26]);
