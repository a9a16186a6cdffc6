#include "core/json.h"

#include "core/errors.h"

namespace json {

QByteArray compactUtf8(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString compactText(const Json& value) { return QString::fromUtf8(compactUtf8(value)); }

Json parse(const QByteArray& utf8, const QString& what)
{
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception&) {
        throw FormatError(QStringLiteral("Malformed %1.").arg(what));
    }
}

Json parse(const QString& text, const QString& what) { return parse(text.toUtf8(), what); }

QString toQString(const Json& stringValue)
{
    const auto& s = stringValue.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString textForm(const Json& value)
{
    if (value.is_string())
        return toQString(value);
    return compactText(value);
}

} // namespace json
