#pragma once
#include <QMap>
#include <QString>
#include <ostream>

// Readable GoogleTest failure output for Qt text and snapshots.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QMap<QString, QString>& map, std::ostream* out)
{
    *out << "{";
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        *out << "\n  " << it.key().toStdString() << " = " << it.value().toStdString();
    *out << "}";
}
