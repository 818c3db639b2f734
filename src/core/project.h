// The project's own addresses, shown on the status panel and in the HTML report.
#pragma once

// A macro, so that the panel's texts are joined to it at compile time.
#define VANTREL_HOMEPAGE "https://vantrel.example.org"

inline constexpr char PROJECT_CONTACT[] = "vantrel@example.org";
