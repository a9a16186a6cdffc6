#pragma once
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <functional>
#include <set>
#include <string>
#include <string_view>

// Stored JSON keeps member insertion order; QJsonObject sorts keys and is not used for stored data.
using Json = nlohmann::ordered_json;

namespace json {

// Outside documents nested deeper than this are refused: copying, comparing and writing a JSON tree
// recurse once per level, and a few thousand levels overflow a thread's stack.
constexpr int MaxDepth = 256;

// Compact UTF-8: no whitespace between tokens, non-ASCII written as UTF-8, not escaped.
QByteArray compactUtf8(const Json& value);
QString compactText(const Json& value);

// The one parser for data that did not come from this process's memory. Parses UTF-8 JSON text in
// time linear in its length, also for objects with very many members; malformed text or nesting
// deeper than MaxDepth raises FormatError with `what` named in the sentence.
Json parse(const QByteArray& utf8, const QString& what = QStringLiteral("JSON data"));
Json parse(const QString& text, const QString& what = QStringLiteral("JSON data"));
Json parseUtf8(std::string_view utf8, const QString& what = QStringLiteral("JSON data"));

// Large documents whose bulk is a few arrays of records: each element of the arrays that are the
// values of the named members of the top-level object is handed to `sink` as soon as it is complete
// and does not stay in the tree, so only one record's tree exists at a time. Those arrays are empty
// in the returned document (their member and type are kept). A member named twice keeps its last
// value, as in parse(): `restart` is called each time a named member begins. The sink may throw; the
// exception leaves the parse as it is.
struct ElementStream {
    std::set<std::string> members;
    std::function<void(const std::string& member)> restart;
    std::function<void(const std::string& member, Json&& element)> sink;
};
Json parseStreaming(const QByteArray& utf8, const QString& what, const ElementStream& stream);

inline Json str(const QString& text)
{
    return Json(text.toStdString());
}
QString toQString(const Json& stringValue); // the value must be a JSON string

// The text form of a scalar JSON value used for field maps: a string unchanged, numbers and
// booleans as their JSON text, null as "null", arrays and objects as compact JSON.
QString textForm(const Json& value);

} // namespace json
