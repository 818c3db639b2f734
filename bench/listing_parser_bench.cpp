// Listing lines parsed per second on a mix like a real listing: several
// servers' layouts, names with blanks and UTF-8, and the lines that are no
// entries (totals, status lines, links, "." and ".."); and on a plain
// directory of files as one common server writes it, the crawl's hot case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/entry.h"
#include "session/codes.h"
#include "session/listing_date.h"
#include "session/listing_parser.h"

namespace {

const char* const MIX[] = {
    "211-Status of /pub:",
    "total 1234",
    "drwxr-xr-x    2 0        0            4096 Jun 25 10:30 .",
    "drwxr-xr-x    2 0        0            4096 Jun 25 10:30 ..",
    "-rw-r--r--    1 1000     1000         1234 Mar 03  1996 readme.txt",
    "drwxr-xr-x    2 0        0            4096 Jun 25 10:30 docs",
    "-rw-r--r--   1 user     group        1234 Mar 03 10:30 file",
    "-rw-r--r--   1 ftp      ftp          1234 Mar  3  1996 file",
    "-rw-r--r--   1 ftp      ftp     5000000000 Jan 12  2021 disk image.iso",
    "-rw-r--r--   1 ftp      ftp           987 Feb 27 08:15 caf\xc3\xa9 menu \xe2\x82\xac.pdf",
    "lrwxrwxrwx   1 ftp      ftp            11 Mar  3  1996 latest -> readme.txt",
    "-rw-r--r-- 1 ftp ftp 12 Jan 12 1997 x",
    "-rw-r--r--   1 ftp      ftp         77881 Dec 31 23:59 a-rather-long-file-name-as-archives-have-2003-12-31.tar.gz",
    "drwxr-xr-x   5 ftp      ftp           512 Oct  1  2002 Projects and Notes",
};
constexpr int MIX_SIZE = sizeof MIX / sizeof MIX[0];

// Taken once, as a listing takes it.
const ListingDate TODAY = listing_today();

void BM_ParseListingMix(benchmark::State& state) {
    auto entry = std::make_unique<DirNode>();
    int64_t entries = 0;
    for (auto _ : state) {
        for (const char* line : MIX)
            entries += parse_listing_line(line, OS_UNIX, TODAY, entry.get()).verdict == LineVerdict::ENTRY;
        benchmark::DoNotOptimize(entry->size);
    }
    state.SetItemsProcessed(state.iterations() * MIX_SIZE);
    state.counters["entries"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseListingMix);

// One directory of 100 files in the column widths vsftpd uses, sizes of
// every width, times of day (so each line also works out its year).
void BM_ParseServerDirectory(benchmark::State& state) {
    auto entry = std::make_unique<DirNode>();
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "-rw-r--r--    1 0        0        %8d Dec 22 02:13 file%04d.dat",
                      (i * 104729) % 1000000, i);
        lines.push_back(line);
    }
    for (auto _ : state) {
        // Terminated lines, as they come out of the queue: finding the end is part of the cost.
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(parse_listing_line(line.c_str(), OS_UNIX, TODAY, entry.get()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_ParseServerDirectory);

void BM_ParseFixedLayout(benchmark::State& state) {
    auto entry = std::make_unique<DirNode>();
    const char* line = "-rw-r--r--   1 ftp       ftp            12345 Mar  3  1996 readme.txt";
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_listing_line(line, OS_WINDOWS_NT, TODAY, entry.get()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFixedLayout);

}  // namespace
