// sharedlibs: on-demand loading of Little CMS, libiptcdata and libxml2 (see
// sharedlibs.h). A loaded library is never closed: handles, profiles and
// the log handler installed in it may outlive any caller.
#include "sharedlibs.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log.h"

namespace {

const char* const kSonames[KXSHLIB_COUNT] = {"liblcms2.so.2", "libiptcdata.so.0", "libxml2.so.2"};

KXLcms2 gLcms2 = {};
KXIptcData gIptcData = {};
KXLibXml2 gLibXml2 = {};

struct Library {
    std::atomic<const void*> Ready{nullptr};  // the table once filled
    std::mutex Lock;                          // guards the rest
    bool Tried = false;
    char Soname[128] = {};  // empty: the library's own
    char Error[256] = {};   // why the last load failed
};
Library gLibraries[KXSHLIB_COUNT];

// Resolves every function of a table into a copy, which replaces the table
// only when all are found; the reason in error when one is not.
#define KX_SHAREDLIB_RESOLVE(name)                                                                  \
    if (!(t.name = reinterpret_cast<decltype(t.name)>(dlsym(handle, #name)))) {                      \
        snprintf(error, size, "%s has no %s", soname, #name);                                        \
        return false;                                                                                 \
    }
bool fill(uint32_t which, void* handle, const char* soname, char* error, size_t size) {
    if (which == KXSHLIB_LCMS2) {
        KXLcms2 t = {};
        KX_LCMS2_FUNCTIONS(KX_SHAREDLIB_RESOLVE)
        gLcms2 = t;
    } else if (which == KXSHLIB_IPTCDATA) {
        KXIptcData t = {};
        KX_IPTCDATA_FUNCTIONS(KX_SHAREDLIB_RESOLVE)
        gIptcData = t;
    } else {
        KXLibXml2 t = {};
        KX_LIBXML2_FUNCTIONS(KX_SHAREDLIB_RESOLVE)
        // Once, before any thread parses.
        t.xmlInitParser();
        gLibXml2 = t;
    }
    return true;
}
#undef KX_SHAREDLIB_RESOLVE

// Opens the library and fills its table; the reason in lib.Error when it
// cannot. Called under lib.Lock.
bool load(Library& lib, uint32_t which) {
    const char* soname = lib.Soname[0] ? lib.Soname : kSonames[which];
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        snprintf(lib.Error, sizeof(lib.Error), "%s", why ? why : soname);
        return false;
    }
    return fill(which, handle, soname, lib.Error, sizeof(lib.Error));
}

const void* table(uint32_t which, const char* tag) {
    Library& lib = gLibraries[which];
    if (const void* t = lib.Ready.load(std::memory_order_acquire)) return t;
    char error[sizeof(lib.Error)];
    {
        std::lock_guard<std::mutex> hold(lib.Lock);
        if (const void* t = lib.Ready.load(std::memory_order_relaxed)) return t;
        if (!lib.Tried) {
            lib.Tried = true;
            if (load(lib, which)) {
                const void* const tables[KXSHLIB_COUNT] = {&gLcms2, &gIptcData, &gLibXml2};
                const void* t = tables[which];
                lib.Ready.store(t, std::memory_order_release);
                return t;
            }
        }
        memcpy(error, lib.Error, sizeof(error));
    }
    if (__kxlib_log_global) __kxlib_log_global->Log(2, "%-16s: cannot load the library: %s\n", tag, error);
    return nullptr;
}

}  // namespace

const KXLcms2* KX_Lcms2(const char* tag) { return static_cast<const KXLcms2*>(table(KXSHLIB_LCMS2, tag)); }

const KXIptcData* KX_IptcData(const char* tag) {
    return static_cast<const KXIptcData*>(table(KXSHLIB_IPTCDATA, tag));
}

const KXLibXml2* KX_LibXml2(const char* tag) { return static_cast<const KXLibXml2*>(table(KXSHLIB_LIBXML2, tag)); }

void KX_SetSharedLibName(uint32_t which, const char* soname) {
    if (which >= KXSHLIB_COUNT) return;
    Library& lib = gLibraries[which];
    std::lock_guard<std::mutex> hold(lib.Lock);
    snprintf(lib.Soname, sizeof(lib.Soname), "%s", soname ? soname : "");
    lib.Tried = false;
    lib.Error[0] = 0;
    lib.Ready.store(nullptr, std::memory_order_release);
}
