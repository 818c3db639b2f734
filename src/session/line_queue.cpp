// Stores and hands out listing lines: lowest free slot in, lowest occupied
// slot out, pages of 256 slots added on demand and freed only by a clear.
#include "session/line_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace/trace_log.h"

namespace {

constexpr uint32_t PAGE_SLOTS = QUEUE_PAGE_SLOTS;

// The cached pages name the first page as nullptr, so a first page that
// holds no pointer to itself can be placed anywhere, also inside a record.
LineQueue* cached(LineQueue* queue, LineQueue* page) { return page == nullptr ? queue : page; }
LineQueue* to_cache(LineQueue* queue, LineQueue* page) { return page == queue ? nullptr : page; }

void reset_hints(LineQueue* queue) {
    queue->free_hint = 0;
    queue->used_hint = 0;
    queue->used_count = 0;
    queue->end_hint = 0;
    queue->free_page = nullptr;
    queue->free_base = 0;
    queue->used_page = nullptr;
    queue->used_base = 0;
    queue->end_page = nullptr;
    queue->end_base = 0;
}

// Follows the chain from page (whose slot 0 is chain-wide *base) to the page
// holding index. With grow, missing pages are added; nullptr when a page is
// missing and cannot be added.
LineQueue* page_holding(LineQueue* page, uint32_t* base, uint32_t index, bool grow) {
    while (index - *base >= PAGE_SLOTS) {
        if (page->next_page == nullptr) {
            if (!grow) return nullptr;
            auto* fresh = static_cast<LineQueue*>(malloc(sizeof(LineQueue)));
            if (fresh == nullptr) return nullptr;
            page->next_page = queue_init(fresh);
        }
        page = page->next_page;
        *base += PAGE_SLOTS;
    }
    return page;
}

// The trace line is cut at 255 characters: a listing line can be far longer
// than anyone reads in a trace, and the slot number matters more.
void trace_slot(const char* verb, uint32_t slot, const char* text) {
    if (!trace_on(TRACE_QUEUE)) return;
    char line[256];
    snprintf(line, sizeof line, "%s %d: %s", verb, static_cast<int>(slot), text);
    trace_write(line);
}

}  // namespace

LineQueue* queue_init(LineQueue* page) {
    for (char*& slot : page->slots) slot = nullptr;
    page->next_page = nullptr;
    reset_hints(page);
    return page;
}

int queue_put(LineQueue* queue, const char* text, uint16_t length) {
    uint32_t index = queue->free_hint;
    LineQueue* page = cached(queue, queue->free_page);
    uint32_t base = queue->free_base;
    // When the occupied slots are one unbroken run and the hint lies inside
    // it, the lowest free slot is the one just past the run.
    if (queue->used_count != 0 && queue->used_count == queue->end_hint - queue->used_hint &&
        index >= queue->used_hint && index < queue->end_hint) {
        index = queue->end_hint;
        page = cached(queue, queue->end_page);
        base = queue->end_base;
    }
    uint32_t slot = 0;
    for (;;) {
        page = page_holding(page, &base, index, true);
        if (page == nullptr) return 0;
        slot = index - base;
        while (slot < PAGE_SLOTS && page->slots[slot] != nullptr) ++slot;
        if (slot < PAGE_SLOTS) break;
        index = base + PAGE_SLOTS;
    }
    index = base + slot;

    // The carriage return of a CR LF line end is not part of the line; every
    // other byte is, so names in any encoding survive.
    uint32_t kept = length;
    if (kept > 0 && text[kept - 1] == '\r') --kept;
    auto* copy = static_cast<char*>(malloc(kept + 1));
    if (copy == nullptr) {
        queue->free_hint = index;
        queue->free_page = to_cache(queue, page);
        queue->free_base = base;
        return 0;
    }
    memcpy(copy, text, kept);
    copy[kept] = '\0';
    page->slots[slot] = copy;

    ++queue->used_count;
    if (index < queue->used_hint) {
        queue->used_hint = index;
        queue->used_page = to_cache(queue, page);
        queue->used_base = base;
    }
    if (index + 1 > queue->end_hint) {
        queue->end_hint = index + 1;
        queue->end_page = to_cache(queue, page);
        queue->end_base = base;
    }
    queue->free_hint = index + 1;
    queue->free_page = to_cache(queue, page);
    queue->free_base = base;

    trace_slot("put", slot, copy);
    return 1;
}

int queue_get(LineQueue* queue, char* dest, uint16_t size) {
    // A zero-sized buffer cannot receive even the terminator; taking the line
    // out would lose it.
    if (queue->used_count == 0 || size == 0) return 0;
    LineQueue* page = cached(queue, queue->used_page);
    uint32_t base = queue->used_base;
    uint32_t index = queue->used_hint;
    uint32_t slot = 0;
    for (;;) {
        page = page_holding(page, &base, index, false);
        if (page == nullptr) return 0;
        slot = index - base;
        while (slot < PAGE_SLOTS && page->slots[slot] == nullptr) ++slot;
        if (slot < PAGE_SLOTS) break;
        index = base + PAGE_SLOTS;
    }
    index = base + slot;

    char* line = page->slots[slot];
    // The line and its terminator only: clearing the rest of a large buffer
    // on every take would cost more than the copy itself.
    size_t kept = strnlen(line, size - 1u);
    memcpy(dest, line, kept);
    dest[kept] = '\0';

    trace_slot("get", slot, line);
    free(line);
    page->slots[slot] = nullptr;

    if (--queue->used_count == 0) {
        reset_hints(queue);
        return 1;
    }
    queue->used_hint = index + 1;
    queue->used_page = to_cache(queue, page);
    queue->used_base = base;
    if (index < queue->free_hint) {
        queue->free_hint = index;
        queue->free_page = to_cache(queue, page);
        queue->free_base = base;
    }
    return 1;
}

void queue_clear(LineQueue* queue) {
    // Every listing ends with a clear, nearly always of a queue the walk has
    // emptied already: its slots need no visit then.
    const bool occupied = queue->used_count != 0;
    LineQueue* page = queue;
    while (page != nullptr) {
        if (occupied) {
            for (char*& slot : page->slots) {
                free(slot);
                slot = nullptr;
            }
        }
        LineQueue* next = page->next_page;
        if (page != queue) free(page);
        page = next;
    }
    queue->next_page = nullptr;
    reset_hints(queue);
}
