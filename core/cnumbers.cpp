// cnumbers: the C locale made once, and printing in it.
#include "cnumbers.h"

#include <cstdio>

locale_t KXSUP_CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

int KXSUP_CFormatV(char* buffer, size_t size, const char* format, va_list args) {
    // uselocale changes this thread's locale only, and only for the call.
    const locale_t own = uselocale(KXSUP_CLocale());
    const int n = vsnprintf(buffer, size, format, args);
    uselocale(own);
    return n;
}

int KXSUP_CFormat(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = KXSUP_CFormatV(buffer, size, format, args);
    va_end(args);
    return n;
}
