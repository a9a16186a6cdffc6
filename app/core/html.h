#pragma once
#include <QByteArray>
#include <QString>

struct _xmlDoc;
struct _xmlNode;

// Pages from outside services, read with libxml2's HTML parser: never the network, only the standard
// HTML entities, errors tolerated and silent. The input is taken as UTF-8 (malformed bytes and NULs
// become U+FFFD). Every walk is iterative, so no page can exhaust the stack.
namespace Html {

// The deepest nesting accepted in a parsed tree. Real pages nest a few dozen levels; the parser itself
// stops building below 256 and leaves the rest of the page out, so such a page is refused, not half read.
constexpr int MaxNesting = 200;

// One node of a parsed document; a null node is false. Element and attribute names are lower case.
class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Node& other) const = default;

    bool isElement() const;
    bool isText() const; // text or CDATA
    // Whether this is the element `name` (lower case).
    bool is(const char* name) const;
    QByteArray name() const;
    // The attribute's value, empty when absent.
    QString attribute(const char* name) const;
    bool hasClass(const QString& name) const;
    // The text of a text node.
    QString content() const;

    Node parent() const;
    Node firstChild() const;
    Node next() const;
    const void* key() const { return node_; }

private:
    _xmlNode* node_ = nullptr;
};

// Visits `root` and the nodes below it in document order. `visit(node)` returns whether to go below
// `node`; `leave(node)`, when given, runs after everything below a node that was entered.
template <typename Visit, typename Leave> void walk(Node root, Visit&& visit, Leave&& leave)
{
    if (!root)
        return;
    Node at = root;
    while (true) {
        if (visit(at)) {
            if (const Node child = at.firstChild()) {
                at = child;
                continue;
            }
            leave(at);
        }
        // Climb until a node has a next sibling, leaving each node on the way.
        while (at != root && !at.next()) {
            at = at.parent();
            leave(at);
        }
        if (at == root)
            return;
        at = at.next();
    }
}
template <typename Visit> void walk(Node root, Visit&& visit)
{
    walk(root, std::forward<Visit>(visit), [](Node) {});
}

// The first element `name` at or below `root`, in document order.
Node findFirst(Node root, const char* name);

// The visible text below `node` as a reader sees it: scripts and styles left out, block elements and
// line breaks apart from their neighbours, inline elements run together with their text, whitespace
// collapsed and no space before ",;:.!?)]" or after "([".
QString textOf(Node node);

class Document {
public:
    // A page or fragment; nested deeper than MaxNesting raises FormatError. Empty input gives an
    // empty document.
    explicit Document(const QByteArray& bytes);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The document node (null for an empty document).
    Node root() const;

private:
    _xmlDoc* doc_ = nullptr;
};

} // namespace Html
