/*
 * Turns failures into display text, prefixed by the error's kind or by "Error: " for other
 * exceptions.
 */
#include "core/errors.h"

// sentence_ is declared before utf8_, so it is already filled when utf8_ is converted from it.
AppError::AppError(QString sentence) : sentence_(std::move(sentence)), utf8_(sentence_.toStdString()) {}

QString AppError::displayText() const
{
    return kindName() + QStringLiteral(": ") + sentence_;
}

const char* AppError::what() const noexcept
{
    return utf8_.c_str();
}

// The value goes inside the sentence: "Unknown unit.", "unit" and "xx" give: Unknown unit (unit:
// "xx").
InvalidArgumentError::InvalidArgumentError(const QString& argumentName, const QString& value, const QString& sentence)
    : AppError(QStringLiteral("%1 (%2: \"%3\")")
                   .arg(sentence.endsWith(u'.') ? sentence.chopped(1) : sentence, argumentName, value) +
               u'.')
{
}

QString errorDisplayText(const std::exception& error)
{
    if (auto* app = dynamic_cast<const AppError*>(&error))
        return app->displayText();
    QString text = QString::fromUtf8(error.what()).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("An unexpected error occurred");
    if (!text.endsWith(u'.'))
        text += u'.';
    return QStringLiteral("Error: ") + text;
}
