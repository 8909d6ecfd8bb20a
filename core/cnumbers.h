// cnumbers: numbers in files, headers, pads and keys in the C form ("1.5"),
// whatever the process locale. The desktop program runs in the user's
// locale, where a German LC_NUMERIC prints and reads "1,5"; a file or a pad
// must read the same on every machine. Real keys are read through
// KXSUP_KeyReal (controlpad.h).
#pragma once

#include <cstdarg>
#include <cstddef>

#include <locale.h>

// The "C" locale for the *_l calls (strtod_l, strtof_l). glibc gives its
// built-in object for "C" without allocating, so this is never null.
locale_t KXSUP_CLocale();

// snprintf and vsnprintf in the C locale, on the calling thread alone.
int KXSUP_CFormat(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int KXSUP_CFormatV(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
