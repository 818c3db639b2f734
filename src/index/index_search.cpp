// A name search asks the full-text table first: its trigrams find the
// entries holding a substring among millions without reading the others, and
// it folds case as the search must. Only what it cannot serve scans the
// entries of the chosen crawls: patterns shorter than a trigram, a glob
// without a literal run of three characters, and paths, which have no
// full-text rows of their own. Every scan compares folded text, so a match
// does not depend on which of the two ways found it.
#include "index/index_search.h"

#include <sqlite3.h>

#include <clocale>
#include <cstring>
#include <vector>
#include <wctype.h>

#include "index/index_schema.h"
#include "walk/jsonl_report.h"

namespace {

locale_t fold_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// The code point of the valid UTF-8 sequence at text[at], and its length; 0
// when the byte there starts none (cut, overlong, surrogate, past U+10FFFF).
size_t utf8_at(std::string_view text, size_t at, uint32_t* code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

// Characters, counting a byte of no valid sequence as one.
size_t characters(std::string_view text, bool* valid) {
    size_t count = 0;
    *valid = true;
    for (size_t at = 0; at < text.size(); ++count) {
        uint32_t code = 0;
        const size_t length = utf8_at(text, at, &code);
        if (length == 0) *valid = false;
        at += length == 0 ? 1 : length;
    }
    return count;
}

void fold_function(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int length = sqlite3_value_bytes(argv[0]);
    const std::string folded = index_fold(std::string_view(text, static_cast<size_t>(length)));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// A full-text phrase: the text in double quotes, each of its own doubled.
std::string phrase(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// What the full-text table can be asked for a glob: every literal run of at
// least three characters, all of them required; "" when there is none.
std::string glob_phrases(std::string_view glob) {
    std::string query, run;
    auto flush = [&] {
        bool valid = true;
        if (characters(run, &valid) >= 3 && valid) {
            if (!query.empty()) query.append(" AND ");
            query.append(phrase(run));
        }
        run.clear();
    };
    for (size_t at = 0; at < glob.size(); ++at) {
        const char c = glob[at];
        if (c == '*' || c == '?') {
            flush();
        } else if (c == '[') {
            flush();
            // "]" right after "[" or "[^" belongs to the set.
            size_t end = at + 1;
            if (end < glob.size() && glob[end] == '^') ++end;
            if (end < glob.size() && glob[end] == ']') ++end;
            while (end < glob.size() && glob[end] != ']') ++end;
            at = end;
        } else {
            run.push_back(c);
        }
    }
    flush();
    return query;
}

using Statement = IndexStatement;

std::string column_text(sqlite3_stmt* st, int column) { return std::string(index_column_text(st, column)); }

}  // namespace

std::string index_fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = fold_locale();
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = utf8_at(text, at, &code);
        if (length == 0) {
            out.push_back(text[at++]);
            continue;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code >= 'A' && code <= 'Z' ? code + 32 : code));
        } else {
            const wint_t lower = locale != nullptr ? towlower_l(static_cast<wint_t>(code), locale) : code;
            json_append_utf8(out, static_cast<uint32_t>(lower));
        }
        at += length;
    }
    return out;
}

int64_t index_search(sqlite3* db, const SearchQuery& q, const std::function<bool(const SearchHit&)>& found,
                     std::string* why) {
    if (sqlite3_create_function_v2(db, "vantrel_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fold_function,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (why) *why = sqlite3_errmsg(db);
        return -1;
    }
    const std::string folded = index_fold(q.pattern);
    bool valid = true;
    const size_t length = characters(q.pattern, &valid);
    std::string fts;
    if (!q.path && !q.pattern.empty()) {
        if (q.glob) fts = glob_phrases(q.pattern);
        else if (length >= 3 && valid) fts = phrase(q.pattern);
    }

    // A crawl left 'running' was ended by its process dying: it counts as
    // ended, never as the latest completed one.
    std::string sql =
        "WITH chosen AS (SELECT id, host, port, started, outcome FROM crawls c"
        " WHERE (?1 = '' OR c.host = ?1 COLLATE NOCASE) AND (?2 = 0 OR c.port = ?2)";
    if (!q.all_crawls) {
        sql +=
            " AND c.outcome IN ('completed', 'completed-refused') AND NOT EXISTS (SELECT 1 FROM crawls d"
            " WHERE d.host = c.host AND d.port = c.port AND d.outcome IN ('completed', 'completed-refused')"
            " AND (d.started > c.started OR (d.started = c.started AND d.id > c.id)))";
    }
    sql += ")";
    const std::string select =
        " SELECT c.host, c.port, c.id, c.started, e.seq, e.path, e.name, e.type, e.size, e.modified, e.precision,"
        " e.target, e.perm FROM chosen c JOIN entries e ON e.crawl = c.id WHERE 1";
    std::string filters;
    if (q.has_min_size) filters += " AND e.size >= ?5";
    if (q.has_max_size) filters += " AND e.size <= ?6";
    if (!q.newer.empty()) filters += " AND e.modified >= ?7";
    if (!q.older.empty()) filters += " AND e.modified < ?8";
    if (!q.type.empty()) filters += " AND e.type = ?9";
    const char* column = q.path ? "e.path" : "e.name";
    std::string scan;
    if (!q.pattern.empty()) {
        scan = q.glob ? std::string(" AND vantrel_fold(") + column + ") GLOB ?4"
                      : std::string(" AND instr(vantrel_fold(") + column + "), ?4) > 0";
    }
    if (fts.empty()) {
        sql += select + scan + filters;
    } else {
        // A glob is checked whole on what the rows found; a substring the
        // rows find exactly. A crawl whose process died never got its rows.
        sql += select + " AND c.outcome <> 'running' AND e.id IN (SELECT rowid FROM entry_names WHERE entry_names MATCH ?3)" +
               (q.glob ? scan : std::string()) + filters;
        if (q.all_crawls) sql += " UNION ALL" + select + " AND c.outcome = 'running'" + scan + filters;
    }
    sql += " ORDER BY 4 DESC, 3 DESC, 5 LIMIT ?10";

    Statement s;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.st, nullptr) != SQLITE_OK) {
        if (why) *why = sqlite3_errmsg(db);
        return -1;
    }
    sqlite3_bind_text(s.st, 1, q.host.data(), static_cast<int>(q.host.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.st, 2, q.port);
    sqlite3_bind_text(s.st, 3, fts.data(), static_cast<int>(fts.size()), SQLITE_STATIC);
    sqlite3_bind_text(s.st, 4, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.st, 5, q.min_size);
    sqlite3_bind_int64(s.st, 6, q.max_size);
    sqlite3_bind_text(s.st, 7, q.newer.data(), static_cast<int>(q.newer.size()), SQLITE_STATIC);
    sqlite3_bind_text(s.st, 8, q.older.data(), static_cast<int>(q.older.size()), SQLITE_STATIC);
    sqlite3_bind_text(s.st, 9, q.type.data(), static_cast<int>(q.type.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.st, 10, q.limit > 0 ? q.limit : -1);

    int64_t count = 0;
    SearchHit hit;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        hit.host = column_text(s.st, 0);
        hit.port = sqlite3_column_int64(s.st, 1);
        hit.crawl = sqlite3_column_int64(s.st, 2);
        hit.started = sqlite3_column_int64(s.st, 3);
        hit.seq = sqlite3_column_int64(s.st, 4);
        hit.path = column_text(s.st, 5);
        hit.name = column_text(s.st, 6);
        hit.type = column_text(s.st, 7);
        hit.has_size = sqlite3_column_type(s.st, 8) != SQLITE_NULL;
        hit.size = sqlite3_column_int64(s.st, 8);
        hit.modified = column_text(s.st, 9);
        hit.precision = column_text(s.st, 10);
        hit.has_target = sqlite3_column_type(s.st, 11) != SQLITE_NULL;
        hit.target = column_text(s.st, 11);
        hit.has_perm = sqlite3_column_type(s.st, 12) != SQLITE_NULL;
        hit.perm = column_text(s.st, 12);
        ++count;
        if (!found(hit)) return count;
    }
    if (rc != SQLITE_DONE) {
        if (why) *why = sqlite3_errmsg(db);
        return -1;
    }
    return count;
}
