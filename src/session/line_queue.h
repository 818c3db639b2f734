// The queue of listing lines between their arrival and the walk driver: a
// chain of 256-slot pages, lowest free slot in, lowest occupied slot out.
#pragma once
#include <cstdint>

constexpr int QUEUE_PAGE_SLOTS = 256;

struct LineQueue {
    char* slots[QUEUE_PAGE_SLOTS];
    LineQueue* next_page;
    // Hints kept on the first page so each call costs constant time on average:
    // no slot below them is free (put) or occupied (get), chain-wide.
    uint32_t free_hint;
    uint32_t used_hint;
    // First page only. Occupied slots chain-wide, and one past the highest
    // occupied slot: together with used_hint they tell when the occupied
    // slots form one unbroken run, so a put can jump over it.
    uint32_t used_count;
    uint32_t end_hint;
    // First page only. A page at or before the one holding the hinted slot
    // (nullptr: the first page itself) and the chain-wide index of its slot 0,
    // so no call walks the chain from its start.
    LineQueue* free_page;
    uint32_t free_base;
    LineQueue* used_page;
    uint32_t used_base;
    // First page only. The page holding the highest occupied slot, where a
    // put that jumps over the run goes on.
    LineQueue* end_page;
    uint32_t end_base;
};

LineQueue* queue_init(LineQueue* page);
int queue_put(LineQueue* queue, const char* text, uint16_t length);
int queue_get(LineQueue* queue, char* dest, uint16_t size);
void queue_clear(LineQueue* queue);
