#pragma once
#include <QString>
#include <string>
#include <string_view>

// The only places where text crosses into UTF-8 (JSON, SQLite, ZIP, HTTP).
inline std::string toUtf8(const QString& text) { return text.toStdString(); }
inline QString fromUtf8(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

// "1 entry", "3 entries": the count and the noun in the number English needs. The plural text is the
// system's own wording and is used exactly as given.
inline QString countedText(qsizetype count, const QString& singular, const QString& plural)
{
    return QString::number(count) + u' ' + (count == 1 ? singular : plural);
}
