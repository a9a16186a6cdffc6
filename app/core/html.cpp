/*
 * Parses a page into a libxml2 tree and reads it back through small node handles. A Document
 * cleans the bytes, parses them, measures the nesting and owns the tree; its root is where the
 * searches and text extraction start walking. A Node is a bare pointer that owns nothing, so it
 * must not be used once its Document is destroyed. Text is gathered raw, with spaces at block
 * edges, and tidied once at the end.
 */
#include "core/html.h"

#include "core/errors.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace Html {

namespace {

// Gives an empty string for a nameless node, because strcmp and the callers here need a real
// string.
const char* nameOf(const xmlNode* node)
{
    return node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// Elements a reader sees as part of the running text around them.
bool isInline(const Node& node)
{
    static const char* const names[] = {"a",    "abbr",   "b",   "bdi", "bdo",  "cite", "code", "data", "dfn",
                                        "em",   "font",   "i",   "kbd", "mark", "q",    "s",    "samp", "small",
                                        "span", "strong", "sub", "sup", "time", "u",    "var"};
    const QByteArray name = node.name();
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// Whitespace collapsed, and none before closing punctuation or after an opening bracket.
QString tidied(const QString& text)
{
    static const QRegularExpression beforeClosing(QStringLiteral("\\s+([,;:.!?)\\]])"));
    static const QRegularExpression afterOpening(QStringLiteral("([(\\[])\\s+"));
    // Runs first, so the two patterns meet single spaces only: "a ( b ) , c" becomes "a ( b), c"
    // and then "a (b), c".
    QString out = text.simplified();
    out.replace(beforeClosing, QStringLiteral("\\1"));
    out.replace(afterOpening, QStringLiteral("\\1"));
    return out;
}

// The parser reads UTF-8; malformed sequences and NULs would end or garble its input, so they become U+FFFD.
QByteArray cleanUtf8(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    return text.toUtf8();
}

} // namespace

bool Node::isElement() const
{
    return node_ && node_->type == XML_ELEMENT_NODE;
}

bool Node::isText() const
{
    return node_ && (node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE);
}

bool Node::is(const char* name) const
{
    return isElement() && std::strcmp(nameOf(node_), name) == 0;
}

QByteArray Node::name() const
{
    return isElement() ? QByteArray(nameOf(node_)) : QByteArray();
}

QString Node::attribute(const char* name) const
{
    if (!isElement())
        return QString();
    // libxml2 keeps an attribute's value as a list of child nodes, so the text parts are joined. A
    // match without text gives the same empty string as a missing attribute.
    for (const xmlAttr* a = node_->properties; a; a = a->next) {
        if (!a->name || std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0)
            continue;
        QString value;
        for (const xmlNode* part = a->children; part; part = part->next)
            if (part->type == XML_TEXT_NODE && part->content)
                value += QString::fromUtf8(reinterpret_cast<const char*>(part->content));
        return value;
    }
    return QString();
}

bool Node::hasClass(const QString& name) const
{
    // Compares whole words, case included: "note wide" has the class "note" but not "not".
    return attribute("class").split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(name);
}

QString Node::content() const
{
    return isText() && node_->content ? QString::fromUtf8(reinterpret_cast<const char*>(node_->content)) : QString();
}

Node Node::parent() const
{
    return node_ ? Node(node_->parent) : Node();
}

Node Node::firstChild() const
{
    // Only elements and the document hold content; an entity reference's children are its declaration.
    if (!node_ ||
        (node_->type != XML_ELEMENT_NODE && node_->type != XML_DOCUMENT_NODE && node_->type != XML_HTML_DOCUMENT_NODE))
        return Node();
    return Node(node_->children);
}

Node Node::next() const
{
    return node_ ? Node(node_->next) : Node();
}

Node findFirst(Node root, const char* name)
{
    Node found;
    walk(root, [&](Node n) {
        // Returning false does not end the walk; it only stops the descent. The remaining siblings
        // are still visited, and this test keeps a later match from replacing the first.
        if (found)
            return false;
        if (n.is(name)) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

QString textOf(Node node)
{
    QString out;
    walk(
        node,
        [&](Node n) {
            if (n.isText()) {
                out += n.content();
                return false;
            }
            // Among nodes that are neither text nor elements, only the start node is entered. That
            // lets a document node be the start, while comments further down add nothing.
            if (!n.isElement())
                return n == node;
            if (n.is("script") || n.is("style"))
                return false;
            // Blocks get a space on entry and on leaving, inline elements none. "<p>One</p><p>two
            // <b>bold</b>,</p>" gathers " One  two bold, " and is tidied to "One two bold,".
            if (!isInline(n))
                out += QLatin1Char(' ');
            return true;
        },
        [&](Node n) {
            if (n.isElement() && !isInline(n))
                out += QLatin1Char(' ');
        });
    return tidied(out);
}

Document::Document(const QByteArray& bytes)
{
    // A static local is initialised once, even when several threads build documents at the same
    // time.
    static const bool initialised = (xmlInitParser(), true);
    Q_UNUSED(initialised);
    const QByteArray utf8 = cleanUtf8(bytes);
    // Leaves doc_ null, so root() is a null node and walks over it do nothing.
    if (utf8.trimmed().isEmpty())
        return;
    htmlParserCtxtPtr context = htmlNewParserCtxt();
    if (!context)
        throw StateError(QStringLiteral("Not enough memory to read the page."));
    // No HTML_PARSE_HUGE: the parser keeps its own limits on depth, names and text.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                        HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
    // The bytes are already UTF-8 here, so HTML_PARSE_IGNORE_ENC keeps a charset named in the page
    // from changing how they are decoded.
    doc_ = htmlCtxtReadMemory(context, utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options);
    htmlFreeParserCtxt(context);
    // Counts elements only: html, body and p inside each other give 3. The visitor always returns
    // true, so each increment is matched by a decrement on leaving.
    int depth = 0, deepest = 0;
    walk(
        root(),
        [&](Node n) {
            if (n.isElement())
                deepest = std::max(deepest, ++depth);
            return true;
        },
        [&](Node n) {
            if (n.isElement())
                --depth;
        });
    if (deepest > MaxNesting) {
        // The destructor does not run when a constructor throws, so the tree has to be freed here.
        xmlFreeDoc(doc_);
        doc_ = nullptr;
        throw FormatError(QStringLiteral("The page is nested too deeply to be read."));
    }
}

Document::~Document()
{
    if (doc_)
        xmlFreeDoc(doc_);
}

Node Document::root() const
{
    // A document starts like a node: its children, parent and siblings sit where a node's do.
    return doc_ ? Node(reinterpret_cast<xmlNode*>(doc_)) : Node();
}

} // namespace Html
