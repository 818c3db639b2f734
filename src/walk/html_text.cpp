// Character references and percent-encoding for the HTML report. The pointer
// forms run once per reported entry, so they copy runs of plain bytes whole
// and decide per byte from a table instead of a chain of comparisons.
#include "walk/html_text.h"

#include <cstring>

namespace {

// What becomes of one byte: 0 kept in both forms, else bit 1 for the page
// text (a character reference) and bit 2 for a link (percent-encoded).
constexpr unsigned char HTML_SPECIAL = 1;
constexpr unsigned char URL_SPECIAL = 2;

struct ByteClass {
    unsigned char of[256];
    constexpr ByteClass() : of() {
        for (int c = 0; c < 256; ++c) {
            bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~' || c == '/';
            of[c] = kept ? 0 : URL_SPECIAL;
        }
        of[static_cast<unsigned char>('&')] |= HTML_SPECIAL;
        of[static_cast<unsigned char>('<')] |= HTML_SPECIAL;
        of[static_cast<unsigned char>('>')] |= HTML_SPECIAL;
        of[static_cast<unsigned char>('"')] |= HTML_SPECIAL;
    }
};
constexpr ByteClass CLASS;

unsigned char class_of(char c) { return CLASS.of[static_cast<unsigned char>(c)]; }

}  // namespace

char* html_put_escaped(char* out, const char* text, size_t length) {
    const char* end = text + length;
    while (text < end) {
        const char* run = text;
        while (text < end && (class_of(*text) & HTML_SPECIAL) == 0) ++text;
        std::memcpy(out, run, static_cast<size_t>(text - run));
        out += text - run;
        if (text == end) break;
        const char* ref = "&quot;";
        size_t n = 6;
        switch (*text) {
        case '&': ref = "&amp;"; n = 5; break;
        case '<': ref = "&lt;"; n = 4; break;
        case '>': ref = "&gt;"; n = 4; break;
        default: break;
        }
        std::memcpy(out, ref, n);
        out += n;
        ++text;
    }
    return out;
}

char* url_put_encoded(char* out, const char* text, size_t length) {
    static const char hex[] = "0123456789ABCDEF";
    const char* end = text + length;
    while (text < end) {
        const char* run = text;
        while (text < end && (class_of(*text) & URL_SPECIAL) == 0) ++text;
        std::memcpy(out, run, static_cast<size_t>(text - run));
        out += text - run;
        if (text == end) break;
        unsigned char c = static_cast<unsigned char>(*text++);
        out[0] = '%';
        out[1] = hex[c >> 4];
        out[2] = hex[c & 0x0F];
        out += 3;
    }
    return out;
}

void html_append_escaped(std::string& out, const char* text) {
    size_t length = std::strlen(text);
    size_t at = out.size();
    out.resize(at + length * HTML_ESCAPE_GROWTH);
    char* end = html_put_escaped(out.data() + at, text, length);
    out.resize(static_cast<size_t>(end - out.data()));
}

void url_append_encoded(std::string& out, const char* text) {
    size_t length = std::strlen(text);
    size_t at = out.size();
    out.resize(at + length * URL_ENCODE_GROWTH);
    char* end = url_put_encoded(out.data() + at, text, length);
    out.resize(static_cast<size_t>(end - out.data()));
}
