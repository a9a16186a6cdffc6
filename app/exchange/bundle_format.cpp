/*
 * Holds the naming and record rules that exchange bundles are checked against, plus the texts
 * built for file names, sizes and student names. photoFromJson() checks only the shape of a record
 * and throws FormatError on the first bad member. Whether its file name is acceptable is a
 * separate question, answered by isValidPhotoFileName(). The functions keep no changing state, so
 * they can be called in any order.
 */
#include "exchange/bundle_format.h"

#include "core/errors.h"
#include "storage/entry_types.h"

#include <QDate>

namespace BundleFormat {

namespace {
bool isAsciiStemCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

// Shifts only A to Z, by 32 ("J" 74 becomes "j" 106), and leaves other characters alone, so no
// non-ASCII letter can fold into an accepted extension.
QString asciiLower(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

// Expects a stem already in lower case. "com1" is reserved, while "com10" has five characters and
// passes.
bool isReservedDeviceName(const QString& lowerStem)
{
    static const QStringList fixed = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (fixed.contains(lowerStem))
        return true;
    if (lowerStem.size() == 4 &&
        (lowerStem.startsWith(QLatin1String("com")) || lowerStem.startsWith(QLatin1String("lpt"))))
        return lowerStem.at(3).unicode() >= '0' && lowerStem.at(3).unicode() <= '9';
    return false;
}

QString text(const Json& value, const char* key)
{
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        throw FormatError(QStringLiteral("Invalid photograph record."));
    return json::toQString(*it);
}

// Absent and null both give a null text. A text of exactly the maximum length is accepted; a
// longer one or another type reaches the throw below.
QString attribution(const Json& value, const char* key)
{
    const auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return QString();
    if (it->is_string()) {
        QString t = json::toQString(*it);
        if (t.size() <= Photo::MaxAttributionLength)
            return t;
    }
    throw FormatError(QStringLiteral("Invalid photograph %1 metadata.").arg(QLatin1String(key)));
}
} // namespace

bool isValidPhotoFileName(const QString& name)
{
    // Splits at the last full stop, so "a.b.jpg" leaves the stem "a.b", which fails the character
    // check. A result of -1 means no full stop, and 0 means an empty stem.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    for (qsizetype i = 0; i < dot; ++i)
        if (!isAsciiStemCharacter(name.at(i)))
            return false;
    const QString extension = name.mid(dot + 1);
    for (QChar c : extension)
        if (c.unicode() > 127)
            return false;
    static const QStringList extensions = {"jpg", "jpeg", "png", "webp"};
    if (!extensions.contains(asciiLower(extension)))
        return false;
    return !isReservedDeviceName(asciiLower(name.left(dot)));
}

QString nameKey(const Plant& plant)
{
    // The kind keeps equal names of different kinds apart. Entries of one kind with a blank Latin
    // name all share the same key.
    return EntryTypes::kind(plant) + QLatin1Char(':') + plant.latin.trimmed().toLower();
}

Photo photoFromJson(const Json& value)
{
    if (!value.is_object())
        throw FormatError(QStringLiteral("Invalid photograph record."));
    Photo p;
    p.id = text(value, "id");
    p.plantId = text(value, "plant_id");
    p.category = text(value, "category");
    p.fileName = text(value, "file_name");
    const auto at = value.find("updated_at");
    if (at == value.end() || !at->is_number_integer())
        throw FormatError(QStringLiteral("Invalid photograph record."));
    // An unsigned value above the signed maximum, such as 9223372036854775808, would turn negative
    // in the conversion below.
    if (at->is_number_unsigned() && at->get<quint64>() > quint64(INT64_MAX))
        throw FormatError(QStringLiteral("Invalid photograph record."));
    p.updatedAt = at->get<qint64>();
    p.credit = attribution(value, "credit");
    p.source = attribution(value, "source");
    return p;
}

QString suggestedFileName(const QDate& localDate)
{
    return FormatName + QLatin1Char('-') + localDate.toString(QStringLiteral("yyyy-MM-dd")) + FileSuffix;
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString cleanStudentName(const QString& name)
{
    // Runs before the removal below, so a line break between two names becomes a space instead of
    // vanishing and joining them.
    QString clean = name.simplified();
    // Control characters other than white space are dropped rather than shown in a table cell.
    clean.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (clean.size() > MaxStudentNameLength) {
        clean.truncate(MaxStudentNameLength);
        // Never end on half of a surrogate pair.
        if (clean.back().isHighSurrogate())
            clean.chop(1);
        // The cut can fall right after a space, which would otherwise remain at the end.
        clean = clean.trimmed();
    }
    return clean;
}

} // namespace BundleFormat
