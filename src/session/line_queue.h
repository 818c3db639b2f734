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
};

LineQueue* queue_init(LineQueue* page);
int queue_put(LineQueue* queue, const char* text, uint16_t length);
int queue_get(LineQueue* queue, char* dest, uint16_t size);
void queue_clear(LineQueue* queue);
