// The readers of the listing formats beside the Unix one, each a function of
// one line alone (parse_listing_line dispatches to them): DOS/IIS, EPLF and
// the machine format of MLSD (RFC 3659).
#pragma once
#include <string_view>

#include "core/entry.h"
#include "session/listing_parser.h"

// "06-25-02  10:30AM       <DIR>          docs",
// "2014-03-07  17:52           1,234,567 notes.txt": 2- or 4-digit years,
// 12- or 24-hour times, sizes with or without thousands separators.
ParsedLine parse_dos_line(std::string_view line, DirNode* entry);
// "+i8388621.48594,m825718503,r,s280,\tdjb.html" (EPLF).
ParsedLine parse_eplf_line(std::string_view line, DirNode* entry);
// "type=file;size=1024;modify=20230405061512;perm=r; notes.txt": case-blind
// fact names, unknown facts ignored, cdir and pdir no entries, links (the
// OS.unix=slink types) LINK. The date and time come from modify (UTC).
ParsedLine parse_mlsd_line(std::string_view line, DirNode* entry);
