// The project's own addresses, shown on the status panel and in the HTML report.
#pragma once

// A macro as well, so that texts can be joined to it at compile time.
#define VANTREL_HOMEPAGE "https://vantrel.example.org"

inline constexpr char PROJECT_HOMEPAGE[] = VANTREL_HOMEPAGE;
inline constexpr char PROJECT_CONTACT[] = "vantrel@example.org";
