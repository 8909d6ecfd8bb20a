// sharedlibs: Little CMS, libiptcdata and libxml2, opened only when a picture
// first needs them (colour management, IPTC records, an XMP packet whose
// texts are written anew), so that a run that never
// does pays nothing for loading them. Each is a table of function pointers,
// typed from the library's own header and filled once per process by
// dlopen/dlsym; the one place that knows the sonames. Only core/colour.cpp
// and the metadata files in core/meta/ call through the tables.
#pragma once

#include <lcms2.h>
#include <libiptcdata/iptc-data.h>
#include <libiptcdata/iptc-jpeg.h>
#include <libiptcdata/iptc-log.h>
#include <libiptcdata/iptc-mem.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdint>

// The functions the core calls, each as X(name).
#define KX_LCMS2_FUNCTIONS(X)                                                                                    \
    X(cmsSetLogErrorHandler) X(cmsOpenProfileFromMem) X(cmsCloseProfile) X(cmsCreate_sRGBProfile)             \
    X(cmsSaveProfileToMem) X(cmsCreateRGBProfileTHR) X(cmsBuildGamma) X(cmsBuildTabulatedToneCurve16)         \
    X(cmsFreeToneCurve) X(cmsCreateTransform) X(cmsDoTransform) X(cmsDeleteTransform)
#define KX_IPTCDATA_FUNCTIONS(X)                                                                                 \
    X(iptc_mem_new_default) X(iptc_log_new_mem) X(iptc_log_set_func) X(iptc_log_unref) X(iptc_data_log)      \
    X(iptc_data_new_from_jpeg) X(iptc_data_new_from_data) X(iptc_data_unref) X(iptc_data_get_next_dataset)    \
    X(iptc_dataset_unref) X(iptc_dataset_get_as_str) X(iptc_jpeg_ps3_find_iptc) X(iptc_dataset_new)            \
    X(iptc_dataset_set_tag) X(iptc_dataset_set_data) X(iptc_data_add_dataset) X(iptc_data_add_dataset_before)  \
    X(iptc_data_remove_dataset) X(iptc_data_save) X(iptc_data_free_buf)
#define KX_LIBXML2_FUNCTIONS(X)                                                                                  \
    X(xmlInitParser) X(xmlReadMemory) X(xmlFreeDoc) X(xmlDocGetRootElement) X(xmlSearchNs) X(xmlSearchNsByHref) \
    X(xmlNewNs) X(xmlNewChild) X(xmlNewTextChild) X(xmlSetNsProp) X(xmlHasNsProp) X(xmlRemoveProp)            \
    X(xmlUnlinkNode) X(xmlFreeNode) X(xmlBufferCreate) X(xmlBufferFree) X(xmlBufferContent) X(xmlBufferLength) \
    X(xmlSaveToBuffer) X(xmlSaveDoc) X(xmlSaveClose)

#define KX_SHAREDLIB_SLOT(name) decltype(&::name) name;
struct KXLcms2 {
    KX_LCMS2_FUNCTIONS(KX_SHAREDLIB_SLOT)
};
struct KXIptcData {
    KX_IPTCDATA_FUNCTIONS(KX_SHAREDLIB_SLOT)
};
struct KXLibXml2 {
    KX_LIBXML2_FUNCTIONS(KX_SHAREDLIB_SLOT)
};
#undef KX_SHAREDLIB_SLOT

enum : uint32_t { KXSHLIB_LCMS2 = 0, KXSHLIB_IPTCDATA = 1, KXSHLIB_LIBXML2 = 2, KXSHLIB_COUNT = 3 };

// The library's table, loaded on the first call from any thread; null when
// the library or one of its functions cannot be found. A failed load is not
// tried again; each call that finds none writes one line to the library
// log under tag and gets null.
const KXLcms2* KX_Lcms2(const char* tag);
const KXIptcData* KX_IptcData(const char* tag);
// libxml2's parser is set up once the table is filled.
const KXLibXml2* KX_LibXml2(const char* tag);

// Tests' seam: the soname to open for the library instead of its own (null:
// its own again). The next call loads anew. Not for use while other threads
// call through the table.
void KX_SetSharedLibName(uint32_t which, const char* soname);
