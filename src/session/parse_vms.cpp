// Placeholder until this format's reader lands: it takes no line.
#include "session/listing_entry.h"
#include "session/listing_formats.h"

ParsedLine parse_vms_line(std::string_view, DirNode*) { return no_entry(LineVerdict::NOT_AN_ENTRY); }

bool vms_name_alone(std::string_view) { return false; }

