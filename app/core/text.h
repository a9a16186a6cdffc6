#pragma once
#include <QString>
#include <string>
#include <string_view>

// The only places where text crosses into UTF-8 (JSON, SQLite, ZIP, HTTP).
inline std::string toUtf8(const QString& text) { return text.toStdString(); }
inline QString fromUtf8(std::string_view bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }
