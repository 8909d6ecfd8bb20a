// meta/xmp_edit: the changed texts set in an XMP packet's Dublin Core
// properties, through libxml2 (the XMP step of into_blocks, text_tags.h):
// every value the packet gives a changed property goes, the new one goes
// into the first description. libxml2 is reached through the table of
// sharedlibs, with no network and no outside entities.
#include <libxml/xmlsave.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/meta/text_tags.h"
#include "core/sharedlibs.h"

using namespace kxmeta;

namespace {

const xmlChar* const kRdfNs = BAD_CAST "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const xmlChar* const kDcNs = BAD_CAST "http://purl.org/dc/elements/1.1/";

// libxml2 is reached only through its table: plain comparisons here.
bool sameName(const xmlChar* a, const xmlChar* b) {
    return a && b && strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}
bool inNs(const xmlNode* n, const xmlChar* href) { return n->ns && sameName(n->ns->href, href); }

void rdfDescriptions(xmlNode* n, std::vector<xmlNode*>* out) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (inNs(n, kRdfNs) && sameName(n->name, BAD_CAST "Description")) out->push_back(n);
        rdfDescriptions(n->children, out);
    }
}

}  // namespace

namespace kxmeta {

Result xmpWithTexts(const uint8_t* packet, uint32_t size, const Changes& c, uint8_t** out, uint32_t* outSize) {
    const KXLibXml2* X = KX_LibXml2("xmp");
    if (!X || !packet || !size || size > INT32_MAX) return Result::Unreadable;
    if (const void* zero = memchr(packet, 0, size)) size = (uint32_t)(static_cast<const uint8_t*>(zero) - packet);
    // No network, no entities or DTDs from outside, no messages.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* doc = X->xmlReadMemory(reinterpret_cast<const char*>(packet), (int)size, nullptr, "UTF-8", options);
    if (!doc) return Result::Unreadable;
    std::vector<xmlNode*> descriptions;
    rdfDescriptions(X->xmlDocGetRootElement(doc), &descriptions);
    Result result = descriptions.empty() ? Result::Unreadable : Result::Done;
    for (const TextTags& row : kTextTags) {
        if (result != Result::Done || !writtenRow(row) || !c.Changed[row.Field]) continue;
        const xmlChar* property = BAD_CAST row.Xmp;
        // Every value the packet gives the property goes, as an element or
        // as an attribute.
        for (xmlNode* description : descriptions) {
            for (xmlNode* n = description->children; n;) {
                xmlNode* next = n->next;
                if (n->type == XML_ELEMENT_NODE && inNs(n, kDcNs) && sameName(n->name, property)) {
                    X->xmlUnlinkNode(n);
                    X->xmlFreeNode(n);
                }
                n = next;
            }
            if (xmlAttr* a = X->xmlHasNsProp(description, property, kDcNs)) X->xmlRemoveProp(a);
        }
        const std::string& text = c.Text[row.Field];
        if (text.empty()) continue;
        xmlNode* description = descriptions.front();
        xmlNs* dc = X->xmlSearchNsByHref(doc, description, kDcNs);
        if (!dc) dc = X->xmlNewNs(description, kDcNs, BAD_CAST "dc");
        xmlNs* rdf = X->xmlSearchNsByHref(doc, description, kRdfNs);
        xmlNs* xml = X->xmlSearchNs(doc, description, BAD_CAST "xml");
        xmlNode* prop = dc && rdf ? X->xmlNewChild(description, dc, property, nullptr) : nullptr;
        xmlNode* list = prop ? X->xmlNewChild(prop, rdf, BAD_CAST(row.XmpSeq ? "Seq" : "Alt"), nullptr) : nullptr;
        xmlNode* item = list ? X->xmlNewTextChild(list, rdf, BAD_CAST "li", BAD_CAST text.c_str()) : nullptr;
        if (!item || (!row.XmpSeq && (!xml || !X->xmlSetNsProp(item, xml, BAD_CAST "lang", BAD_CAST "x-default"))))
            result = Result::NoMemory;
    }
    if (result == Result::Done) {
        xmlBuffer* buffer = X->xmlBufferCreate();
        xmlSaveCtxt* save = buffer ? X->xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL) : nullptr;
        if (save) {
            X->xmlSaveDoc(save, doc);
            X->xmlSaveClose(save);
        }
        const int length = buffer ? X->xmlBufferLength(buffer) : 0;
        auto* made = save && length > 0 ? static_cast<uint8_t*>(AllocVec((uint32_t)length + 1, MEMF_CLEAR)) : nullptr;
        if (made) {
            memcpy(made, X->xmlBufferContent(buffer), (size_t)length);
            // The serialiser ends with a line break the packet did not have.
            uint32_t n = (uint32_t)length;
            if (n && made[n - 1] == '\n' && packet[size - 1] != '\n') made[--n] = 0;
            *out = made;
            *outSize = n;
        } else {
            result = Result::NoMemory;
        }
        if (buffer) X->xmlBufferFree(buffer);
    }
    X->xmlFreeDoc(doc);
    return result;
}

}  // namespace kxmeta
