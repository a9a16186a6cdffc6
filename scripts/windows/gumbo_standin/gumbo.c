/*
 * Returns the same two-node tree for any input, without reading the buffer; the caller releases it
 * with gumbo_destroy_output.
 */
#include "gumbo.h"

#include <stdlib.h>
#include <string.h>

const GumboOptions kGumboDefaultOptions = {0};

GumboOutput* gumbo_parse_with_options(const GumboOptions* options, const char* buffer, size_t length)
{
    (void)options;
    (void)buffer;
    (void)length;
    GumboOutput* output = calloc(1, sizeof(GumboOutput));
    /* Both nodes share one block with the document first, so freeing output->document releases the
       root as well. */
    GumboNode* nodes = calloc(2, sizeof(GumboNode));
    if (!output || !nodes)
        abort();
    /* An empty <html> inside the document, as gumbo gives for an empty page. */
    static void* none[1];
    nodes[0].type = GUMBO_NODE_DOCUMENT;
    /* The lengths stay 0 from calloc; the shared static slot only makes data non-null and is never
       freed. */
    nodes[0].v.document.children.data = none;
    nodes[1].type = GUMBO_NODE_ELEMENT;
    nodes[1].parent = &nodes[0];
    nodes[1].v.element.tag = GUMBO_TAG_UNKNOWN;
    nodes[1].v.element.children.data = none;
    nodes[1].v.element.attributes.data = none;
    output->document = &nodes[0];
    output->root = &nodes[1];
    return output;
}

void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output)
{
    (void)options;
    if (output) {
        free(output->document);
        free(output);
    }
}

GumboAttribute* gumbo_get_attribute(const GumboVector* attributes, const char* name)
{
    /* The first exact, case-sensitive match wins; an empty vector gives NULL. The result points
       into the tree and must not be freed separately. */
    for (unsigned int i = 0; i < attributes->length; ++i) {
        GumboAttribute* a = (GumboAttribute*)attributes->data[i];
        if (strcmp(a->name, name) == 0)
            return a;
    }
    return NULL;
}
