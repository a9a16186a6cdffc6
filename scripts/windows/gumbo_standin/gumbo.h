/* A stand-in for the part of gumbo's interface the gallery parse uses, for the Windows build, which
 * has no gumbo. Its parse yields an empty document: a gallery page finds no photographs. It goes
 * when the gallery parse moves to libxml2. */
#ifndef SORRELANE_GUMBO_STANDIN_H
#define SORRELANE_GUMBO_STANDIN_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void** data;
    unsigned int length;
    unsigned int capacity;
} GumboVector;

typedef enum {
    GUMBO_TAG_A,
    GUMBO_TAG_DIV,
    GUMBO_TAG_FIGCAPTION,
    GUMBO_TAG_FIGURE,
    GUMBO_TAG_IMG,
    GUMBO_TAG_SCRIPT,
    GUMBO_TAG_STYLE,
    GUMBO_TAG_TITLE,
    GUMBO_TAG_UNKNOWN
} GumboTag;

typedef enum {
    GUMBO_NODE_DOCUMENT,
    GUMBO_NODE_ELEMENT,
    GUMBO_NODE_TEXT,
    GUMBO_NODE_CDATA,
    GUMBO_NODE_COMMENT,
    GUMBO_NODE_WHITESPACE,
    GUMBO_NODE_TEMPLATE
} GumboNodeType;

typedef struct {
    const char* name;
    const char* value;
} GumboAttribute;

typedef struct {
    GumboVector children;
} GumboDocument;

typedef struct {
    GumboVector children;
    GumboTag tag;
    GumboVector attributes;
} GumboElement;

typedef struct {
    const char* text;
} GumboText;

typedef struct GumboInternalNode {
    GumboNodeType type;
    struct GumboInternalNode* parent;
    union {
        GumboDocument document;
        GumboElement element;
        GumboText text;
    } v;
} GumboNode;

typedef struct {
    GumboNode* document;
    GumboNode* root;
} GumboOutput;

typedef struct {
    int unused;
} GumboOptions;

extern const GumboOptions kGumboDefaultOptions;

GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer, size_t length);
void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output);
GumboAttribute* gumbo_get_attribute(const GumboVector* attributes, const char* name);

#ifdef __cplusplus
}
#endif
#endif
