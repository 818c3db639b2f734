// Listing one remote directory: STAT over the control connection or LIST over
// a data connection (set up in data_mode.cpp), cutting what arrives into queued lines, and
// handing the entries out one by one.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/run_outcome.h"
#include "session/list_replies.h"
#include "session/listing_parser.h"
#include "session/session.h"
#include "settings/settings.h"
#include "trace/trace_log.h"

namespace {

// "STAT " and "LIST " are both five characters before the path.
constexpr size_t LIST_VERB_LENGTH = 5;
constexpr size_t LIST_PATH_MAX = COMMAND_MAX_LENGTH - LIST_VERB_LENGTH;
// How much of a path or reply a trace or failure line shows.
constexpr int SHOWN_TEXT = 200;

enum QueueOutcome { LINE_QUEUED, LINE_NO_MEMORY, LINE_OVER_CAP };

void notify(CfSession* s, uintptr_t code, intptr_t value) {
    pf_post_message(s->Window, s->ApplicationMessage, code, value);
}

// At most one APP_LINES on its way: the walk driver drains the whole queue
// for it and clears the flag before each take.
void post_lines(CfSession* s) {
    if (has_flag(s, SF_LINES_POSTED)) return;
    set_flag(s, SF_LINES_POSTED);
    notify(s, APP_LINES, 0);
}

void done(CfSession* s, intptr_t value) { notify(s, APP_DONE, value); }

int reply_class(uint32_t code) { return static_cast<int>(code / 100); }

int line_too_long(CfSession* s) {
    tracef(TRACE_GENERAL, "Line Too Long");
    CF_line_too_long(s);
    return 0;
}

// One line into the queue: `length` bytes before its line feed (the queue
// drops a carriage return there, and keeps every other byte).
QueueOutcome queue_bytes(CfSession* s, const char* text, size_t length) {
    // One limit for both paths, whatever their buffers hold.
    const size_t shown = length > 0 && text[length - 1] == '\r' ? length - 1 : length;
    if (shown > static_cast<size_t>(REPLY_LINE_MAX)) {
        line_too_long(s);
        return LINE_OVER_CAP;
    }
    if (MaxEntries > 0 && s->ListLines / LISTING_LINES_PER_ENTRY >= static_cast<uint32_t>(MaxEntries)) {
        run_failure(s->Failure, "listing of %.*s has more than %u lines", SHOWN_TEXT, s->ListPath,
                    static_cast<unsigned>(MaxEntries) * LISTING_LINES_PER_ENTRY);
        return LINE_OVER_CAP;
    }
    if (!queue_put(s->Queue, text, static_cast<uint16_t>(length))) {
        run_failure(s->Failure, "out of memory queueing a line of %.*s", SHOWN_TEXT, s->ListPath);
        return LINE_NO_MEMORY;
    }
    ++s->ListLines;
    post_lines(s);
    return LINE_QUEUED;
}

int queue_from_data(CfSession* s, const char* text, size_t through_lf) {
    QueueOutcome outcome = queue_bytes(s, text, through_lf - 1);
    if (outcome == LINE_NO_MEMORY) tracef(TRACE_GENERAL, "Memory Exhausted");
    return outcome == LINE_QUEUED;
}

}  // namespace

size_t CF_text_bound(const CfSession* s, const char* text) {
    const char* base = s->Reader.buffer;
    if (base != nullptr && text >= base && text < base + CONTROL_BUFFER_SIZE) {
        const char* end = base + s->Reader.fill;
        return text < end ? static_cast<size_t>(end - text) : 0;
    }
    return std::strlen(text);
}

namespace {

// A code that is no answer to a listing: passing the directory over would
// report a walk with a hole in it as complete.
int unexpected_reply(CfSession* s, const char* command) {
    run_failure(s->Failure, "unexpected reply to %s %.*s: %.*s", command, SHOWN_TEXT, s->ListPath,
                reply_summary(&s->Reader), CF_reply_text(s));
    return 0;
}

// A refusal before any data: the table says whether it is about this
// directory (passed over, and the walk records it) or ends the run.
bool refusal_ends_run(CfSession* s, const char* command, uint32_t code) {
    const ListReplyRule& rule = list_reply_rule(code);
    if (rule.action == LIST_PASS_OVER) return false;
    run_failure(s->Failure, "%s %.*s: %.*s (%s)", command, SHOWN_TEXT, s->ListPath, reply_summary(&s->Reader),
                CF_reply_text(s), rule.meaning);
    return true;
}

void pass_over(CfSession* s, uint32_t code) {
    CF_describe(s, CF_reply_text(s));
    done(s, APP_DONE_REFUSED + static_cast<intptr_t>(code));
    CF_set_state(s, SessionState::Ready);
}

char* ahead_slot(CfSession* s, uint32_t nth) {
    uint32_t slot = (s->AheadFirst + nth) % LIST_AHEAD_MAX;
    return s->AheadPaths + static_cast<size_t>(slot) * SESSION_PATH_SIZE;
}

// The oldest STAT sent ahead is this listing's: its reply is read from now
// on, and nothing is sent again.
int take_ahead(CfSession* s) {
    const char* path = ahead_slot(s, 0);
    std::memcpy(s->ListPath, path, std::strlen(path) + 1);
    s->AheadFirst = static_cast<uint8_t>((s->AheadFirst + 1) % LIST_AHEAD_MAX);
    --s->AheadCount;
    CF_set_state(s, SessionState::Stat);
    return CF_await_held_reply(s);
}

// Some servers end a listing without a line feed after its last line. It is
// a line only once the transfer is known to be whole (the completion reply
// and the data connection's end both in): from a transfer that broke off it
// would be an entry with a cut name.
int queue_last_line(CfSession* s) {
    if (s->LinePartLength == 0) return 1;
    const size_t length = s->LinePartLength;
    s->LinePartLength = 0;
    return queue_bytes(s, s->LinePart, length) == LINE_QUEUED;
}

int send_stat(CfSession* s, const char* path) {
    std::memcpy(s->CommandText, "STAT ", LIST_VERB_LENGTH);
    if (!CF_list_argument(s, path, s->CommandText + LIST_VERB_LENGTH, LIST_PATH_MAX + 1)) {
        run_failure(s->Failure, "cannot send STAT %.*s: the path is too long", SHOWN_TEXT, path);
        return 0;
    }
    if (!cmd_send(&s->Writer, s->CommandText)) {
        run_failure(s->Failure, "cannot send STAT %.*s", SHOWN_TEXT, path);
        return 0;
    }
    return 1;
}

// The length of the argument CF_list_argument writes.
size_t argument_length(const CfSession* s, const char* path) {
    size_t length = std::strlen(path);
    if ((s->Quirks & QUIRK_LIST_ARGUMENT_ESCAPED) == 0) return length;
    for (const char* p = path; *p != '\0'; ++p) length += std::strchr(" *?[]\\", *p) != nullptr ? 1 : 0;
    return length;
}

}  // namespace

bool CF_list_argument(const CfSession* s, const char* path, char* out, size_t size) {
    const bool escaped = (s->Quirks & QUIRK_LIST_ARGUMENT_ESCAPED) != 0;
    size_t n = 0;
    for (const char* p = path; *p != '\0'; ++p) {
        if (escaped && std::strchr(" *?[]\\", *p) != nullptr) {
            if (n + 1 >= size) return false;
            out[n++] = '\\';
        }
        if (n + 1 >= size) return false;
        out[n++] = *p;
    }
    out[n] = '\0';
    return true;
}

int CF_list(CfSession* s, const char* path) {
    // A run that is ending lists nothing more.
    if (has_flag(s, SF_ENDING)) return 1;
    clear_flag(s, SF_LIST_DONE | SF_DATA_ACTIVE | SF_LINES_POSTED | SF_TRANSFER_STARTED | SF_LIST_BROKEN | SF_LIST_SENT |
                      SF_OVER_CAP);
    s->ListEvents = 0;
    s->ListLines = 0;
    s->ListEntries = 0;
    s->LongNames = 0;
    s->ListDate = ListingDate{};
    listing_reader_start(&s->Lines, CF_uses_mlsd(s));
    s->StatHeadingSeen = 0;
    s->Operation = OP_LIST;
    if (s->AheadCount > 0) {
        // The next reply to come answers another directory; taking it for
        // this one would report a wrong tree.
        if (std::strcmp(path, ahead_slot(s, 0)) != 0) {
            run_failure(s->Failure, "internal: prefetched listing mismatch");
            return 0;
        }
        return take_ahead(s);
    }
    size_t length = std::strlen(path);
    if (argument_length(s, path) > LIST_PATH_MAX) {
        // A cut path would name another directory; pass this one over instead.
        s->ListPath[0] = '\0';
        CF_set_state(s, SessionState::Ready);
        tracef(TRACE_GENERAL, "Path too long: %.*s", SHOWN_TEXT, path);
        std::snprintf(s->Description, sizeof s->Description, "the path is longer than a command can carry (%zu bytes)",
                      length);
        done(s, APP_DONE_REFUSED + 0);
        return 1;
    }
    std::memcpy(s->ListPath, path, length + 1);
    return CF_start_listing(s);
}

// The STAT reply of this listing has ended in a completion code. The reader
// sees the end before the session does: its EV_REPLY is posted behind the
// APP_LINES of the lines that came with it, and waiting for it would mean
// the lines were taken in before the next command went out. Lines queued
// for this listing show that the reader's code is this reply's, not the
// previous one's.
bool stat_reply_complete(const CfSession* s) {
    if (has_flag(s, SF_LIST_DONE)) return true;
    return s->ListLines > 0 && (s->Reader.flags & REPLY_OPEN) == 0 && reply_class(s->Reader.code) == 2;
}

int CF_can_prefetch(const CfSession* s) {
    // Only a STAT listing leaves the control connection free while its lines
    // are taken in; after a failure nothing more is asked of the server.
    if (has_flag(s, SF_ENDING) || has_flag(s, SF_LIST_OVER_DATA)) return 0;
    if (s->State != SessionState::Stat || s->Operation != OP_LIST) return 0;
    int window = ListAhead < LIST_AHEAD_MAX ? static_cast<int>(ListAhead) : LIST_AHEAD_MAX;
    if (s->AheadCount >= window) return 0;
    if ((s->Writer.flags & COMMAND_OPEN) != 0) return 0;
    return stat_reply_complete(s) ? 1 : 0;
}

int CF_prefetch(CfSession* s, const char* path) {
    if (!CF_can_prefetch(s)) return 1;
    size_t length = std::strlen(path);
    // CF_list passes such a directory over without asking the server, and
    // nothing may go ahead of it: the replies must stay in the walk's order.
    if (argument_length(s, path) > LIST_PATH_MAX) return 1;
    std::memcpy(ahead_slot(s, s->AheadCount), path, length + 1);
    ++s->AheadCount;
    ++s->AheadUnsent;
    return send_stat(s, path);
}

int CF_check_link(CfSession* s, const char* path) {
    int sent = CF_check_dir(s, path);
    s->CheckingLink = 1;
    return sent;
}

int CF_check_dir(CfSession* s, const char* path) {
    s->CheckingLink = 0;
    if (has_flag(s, SF_ENDING)) return 1;
    size_t length = std::strlen(path);
    if (length > LIST_PATH_MAX + 1) {
        run_failure(s->Failure, "the start directory's path is too long to send");
        return 0;
    }
    std::memcpy(s->ListPath, path, length + 1);
    s->Operation = OP_LIST;
    CF_set_state(s, SessionState::Cwd);
    std::snprintf(s->CommandText, sizeof s->CommandText, "CWD %s", path);
    // An EPSV sent ahead is answered first: its reply is read (and dropped)
    // before the CWD's, so reading starts now rather than when CWD has left.
    const bool behind_ahead = has_flag(s, SF_PASSIVE_AHEAD);
    if (behind_ahead) ++s->AheadUnsent;
    if (!cmd_send(&s->Writer, s->CommandText)) {
        run_failure(s->Failure, "cannot send CWD %.*s", SHOWN_TEXT, path);
        return 0;
    }
    return behind_ahead ? CF_await_held_reply(s) : 1;
}

int CF_start_listing(CfSession* s) {
    if (has_flag(s, SF_LIST_OVER_DATA)) return CF_start_data_listing(s);
    CF_set_state(s, SessionState::Stat);
    return send_stat(s, s->ListPath);
}

int CF_list_reply(CfSession* s, uint32_t code) {
    switch (s->State) {
    case SessionState::Port:
    case SessionState::Epsv:
    case SessionState::Pasv:
        return CF_data_mode_reply(s, code);
    case SessionState::List:
        switch (reply_class(code)) {
        case 1:
            set_flag(s, SF_TRANSFER_STARTED);
            break;
        case 2:
            // The data connection has ended after the server's word that the
            // transfer broke off.
            if (has_flag(s, SF_LIST_BROKEN) && s->ListEvents >= 1) return 0;
            // The server is done with this listing: the next one's port may be
            // asked for while the last bytes are still being taken in.
            if (!CF_passive_ahead(s)) return 0;
            if (s->ListEvents >= 1 && !queue_last_line(s)) return 0;
            break;
        case 4:
        case 5:
            // Refused before anything was sent, the directory is passed over.
            // A transfer that broke off leaves the listing incomplete, and a
            // walk that went on would claim it complete; what did arrive is
            // still taken in, so the run ends only with the data connection.
            if (has_flag(s, SF_TRANSFER_STARTED)) {
                run_failure(s->Failure, "listing of %.*s broke off: %.*s", SHOWN_TEXT, s->ListPath,
                            reply_summary(&s->Reader), CF_reply_text(s));
                set_flag(s, SF_LIST_BROKEN);
                if (s->ListEvents >= 1) return 0;
                ++s->ListEvents;
                return 1;
            }
            // Unknown or not implemented although FEAT offered it.
            if (s->Lines.machine && (code == 500 || code == 502 || code == 504)) {
                char why[64 + REPLY_SUMMARY_MAX];
                std::snprintf(why, sizeof why, "refused (%.*s)", reply_summary(&s->Reader), CF_reply_text(s));
                return CF_list_with_list(s, why);
            }
            if (refusal_ends_run(s, CF_list_verb(s), code)) return 0;
            break;
        default:
            return unexpected_reply(s, CF_list_verb(s));
        }
        CF_list_count(s, code);
        return 1;
    case SessionState::Cwd:
        if (has_flag(s, SF_PASSIVE_AHEAD)) {
            clear_flag(s, SF_PASSIVE_AHEAD);
            return CF_await_held_reply(s);
        }
        if (reply_class(code) == 1) return reply_next(&s->Reader);
        if (reply_class(code) == 2) {
            CF_set_state(s, SessionState::Ready);
            done(s, APP_DONE_EXISTS);
            return 1;
        }
        if (reply_class(code) == 3) return unexpected_reply(s, "CWD");
        if (s->CheckingLink) {
            // A link to a file, or to nothing: an entry, not a directory.
            CF_set_state(s, SessionState::Ready);
            done(s, APP_DONE_REFUSED + static_cast<intptr_t>(code));
            return 1;
        }
        run_failure(s->Failure, "the start directory %.*s cannot be listed: %.*s", SHOWN_TEXT, s->ListPath,
                    reply_summary(&s->Reader), CF_reply_text(s));
        return 0;
    case SessionState::Stat:
        if (reply_class(code) == 2) {
            set_flag(s, SF_LIST_DONE);
            post_lines(s);
            return 1;
        }
        if (reply_class(code) == 1) return reply_next(&s->Reader);
        if (reply_class(code) != 4 && reply_class(code) != 5) return unexpected_reply(s, "STAT");
        if (refusal_ends_run(s, "STAT", code)) return 0;
        pass_over(s, code);
        return 1;
    default:
        return 1;
    }
}

void CF_list_count(CfSession* s, uint32_t code) {
    switch (reply_class(code)) {
    case 1:
        reply_next(&s->Reader);
        return;
    case 2:
        ++s->ListEvents;
        if (s->ListEvents < 2) return;
        clear_flag(s, SF_DATA_ACTIVE);
        s->ListEvents = 0;
        CF_set_state(s, SessionState::Stat);
        // Posted, not handled here: an APP_LINES already waiting goes first.
        pf_post_message(s->Window, s->SessionMessage, EV_REPLY, 200);
        return;
    case 4:
    case 5:
        clear_flag(s, SF_DATA_ACTIVE);
        df_close(&s->DataLink);
        pass_over(s, code);
        return;
    default:
        clear_flag(s, SF_DATA_ACTIVE);
        return;
    }
}

int CF_queue_line(CfSession* s, const char* text) {
    size_t bound = CF_text_bound(s, text);
    const char* lf = static_cast<const char*>(std::memchr(text, '\n', bound));
    if (lf == nullptr) return 1;
    QueueOutcome outcome = queue_bytes(s, text, static_cast<size_t>(lf - text));
    // The cap and the length limit have said why already.
    if (outcome == LINE_NO_MEMORY) tracef(TRACE_GENERAL, "Memory exhausted");
    return outcome == LINE_QUEUED;
}

int CF_data_lines(CfSession* s, const DataChunk* chunk) {
    CF_touch(s);
    if (chunk->received <= 0) return 1;
    const char* p = chunk->buffer;
    const char* end = p + chunk->received;
    while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lf == nullptr) break;
        size_t m = static_cast<size_t>(lf - p) + 1;
        if (s->LinePartLength + m >= LINE_PART_SIZE) return line_too_long(s);
        if (s->LinePartLength == 0) {
            // The whole line is in this chunk: queue it from where it lies.
            if (!queue_from_data(s, p, m)) return 0;
        } else {
            std::memcpy(s->LinePart + s->LinePartLength, p, m);
            size_t total = s->LinePartLength + m;
            s->LinePart[total] = '\0';
            s->LinePartLength = 0;
            if (!queue_from_data(s, s->LinePart, total)) return 0;
        }
        p = lf + 1;
    }
    size_t rest = static_cast<size_t>(end - p);
    if (rest > 0) {
        // Past REPLY_LINE_MAX only the CR of a CR LF may still be held.
        size_t held = s->LinePartLength + rest;
        if (held > static_cast<size_t>(REPLY_LINE_MAX) + 1 || (held == REPLY_LINE_MAX + 1u && end[-1] != '\r'))
            return line_too_long(s);
        std::memcpy(s->LinePart + s->LinePartLength, p, rest);
        s->LinePartLength = static_cast<uint16_t>(s->LinePartLength + rest);
    }
    df_resume(&s->DataLink);
    return 1;
}

void CF_line_too_long(CfSession* s) {
    run_failure(s->Failure, "a listing line of %.*s is longer than %d bytes", SHOWN_TEXT, s->ListPath, REPLY_LINE_MAX);
}

DirNode* CF_next_entry(CfSession* s) {
    // "Name too long: " and the start of the name fill at most 255 characters.
    constexpr size_t TRACED_LONG_NAME = 240;
    // Big enough for any line either path delivers, so none is cut before parsing.
    char line[CONTROL_BUFFER_SIZE];
    if (has_flag(s, SF_OVER_CAP)) return nullptr;
    if (s->ListDate.month == 0) s->ListDate = listing_today();
    while (queue_get(s->Queue, line, sizeof line)) {
        const ParsedLine parsed = listing_read_line(&s->Lines, line, s->ListDate, &s->CurrentEntry);
        if (parsed.verdict == LineVerdict::NAME_TOO_LONG) {
            // Counted so the walk can say that its directory is incomplete.
            ++s->LongNames;
            tracef(TRACE_GENERAL, "Name too long: %.*s", static_cast<int>(std::min(parsed.name.size(), TRACED_LONG_NAME)),
                   parsed.name.data());
        }
        if (line_lost(parsed.verdict))
            tracef(TRACE_GENERAL, "Unreadable (%s): %.*s", line_verdict_name(parsed.verdict), SHOWN_TEXT, line);
        if (parsed.verdict != LineVerdict::ENTRY) continue;
        if (s->SkipEntries > 0) {
            // An earlier session's: in the walk and the reports already.
            --s->SkipEntries;
            ++s->ListEntries;
            continue;
        }
        tracef(TRACE_GENERAL, "[%.4hx] Item: %s", static_cast<unsigned short>(s->ControlSocket), s->CurrentEntry.name);
        if (MaxEntries > 0 && s->ListEntries >= static_cast<uint32_t>(MaxEntries)) {
            run_failure(s->Failure, "listing of %.*s has more than %d entries", SHOWN_TEXT, s->ListPath,
                        static_cast<int>(MaxEntries));
            set_flag(s, SF_OVER_CAP);
            return nullptr;
        }
        ++s->ListEntries;
        return &s->CurrentEntry;
    }
    if (has_flag(s, SF_LIST_DONE)) {
        queue_clear(s->Queue);
        listing_reader_finish(&s->Lines);
        if (s->Lines.unreadable > 0)
            tracef(TRACE_GENERAL, "Unreadable lines: %u in the listing of %.*s", s->Lines.unreadable, SHOWN_TEXT,
                   s->ListPath);
        // Lines, but not one a reader takes: this server's MLSD is of no use.
        if (s->Lines.machine && s->ListEntries == 0 && s->LongNames == 0 && s->Lines.unreadable > 0) {
            if (!CF_list_with_list(s, "gave no line that reads"))
                pf_post_message(s->Window, s->SessionMessage, EV_END_RUN, 0);
            return nullptr;
        }
        done(s, 0);
    }
    return nullptr;
}

void CF_describe(CfSession* s, const char* reply_text) {
    size_t n = 0;
    while (n < DESCRIPTION_SIZE - 2 && reply_text[n] != '\0' && reply_text[n] != '\r' && reply_text[n] != '\n') {
        s->Description[n] = reply_text[n];
        ++n;
    }
    s->Description[n] = '\0';
    tracef(TRACE_GENERAL, "Pass description: %s", s->Description);
}
