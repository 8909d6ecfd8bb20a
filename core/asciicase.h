// asciicase: case-blind comparison of ASCII names (keys, endings, words in
// pads and headers). strcasecmp folds by the process locale: under Turkish
// rules "I" and "i" are not one letter, so "SHOT.TIF" would name no writer.
// These fold A-Z alone, whatever the locale.
#pragma once

#include <cstddef>

inline unsigned char KXSUP_AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// As strncasecmp, folding ASCII letters only.
inline int KXSUP_AsciiCaseCompareN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = KXSUP_AsciiLower(static_cast<unsigned char>(a[i]));
        const unsigned char y = KXSUP_AsciiLower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

// As strcasecmp, folding ASCII letters only.
inline int KXSUP_AsciiCaseCompare(const char* a, const char* b) { return KXSUP_AsciiCaseCompareN(a, b, static_cast<size_t>(-1)); }
