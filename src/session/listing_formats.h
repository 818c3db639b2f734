// The readers of the listing formats, each a function of one line alone (the
// dispatch in listing_dispatch.cpp chooses among them): Unix, DOS/IIS, EPLF,
// VMS, MVS, OS/2, AS/400 and the machine format of MLSD (RFC 3659).
#pragma once
#include <string_view>

#include "core/entry.h"
#include "session/listing_date.h"
#include "session/listing_parser.h"

// The long Unix format with columns of any width: "-rw-r--r--   1 ftp ftp
// 1024 Jan 22 08:15 notes.txt", and its numeric, ISO and localised dates.
// A date without a year is dated by today.
ParsedLine parse_unix_line(std::string_view line, const ListingDate& today, DirNode* entry);
// The same fields already in fixed columns (type at 0, size in 33-44, month
// in 46-48, day in 50-51, year or time in 53-57, name from 59 on).
ParsedLine parse_fixed_line(std::string_view line, const ListingDate& today, DirNode* entry);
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
// "NOTES.TXT;3   12/14  12-JAN-2003 10:11:12  [SYSTEM]  (RWED,RWED,RE,)":
// an entry whose name is too long for its line comes as the name alone on
// one line and the rest on the next; vms_name_alone tells such a first line,
// and the dispatch hands the reader the two joined by one blank.
ParsedLine parse_vms_line(std::string_view line, DirNode* entry);
bool vms_name_alone(std::string_view line);
// MVS datasets ("WYOSPT 3420   2003/05/21  1  200  FB  80  8053  PS  MY.FILE")
// and the members of a partitioned dataset.
ParsedLine parse_mvs_line(std::string_view line, DirNode* entry);
// "     0           DIR   05-12-97   16:44  PSFONTS" (OS/2).
ParsedLine parse_os2_line(std::string_view line, DirNode* entry);
// "QSYS  77824 02/23/00 15:09:55 *DIR  QOpenSys/" (OS/400).
ParsedLine parse_as400_line(std::string_view line, DirNode* entry);
