/*
 * Supplies a reference text, preferring a non-empty override and otherwise opening the resource
 * anew on each read, so a changed override takes effect at once.
 */
#include "storage/reference_asset.h"

#include "core/errors.h"

#include <QFile>

ReferenceAsset::ReferenceAsset(QString resourcePath, QString missingMessage)
    : path_(std::move(resourcePath)), missingMessage_(std::move(missingMessage))
{
}

QByteArray ReferenceAsset::read() const
{
    if (!override_.isEmpty())
        return override_;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(missingMessage_);
    return file.readAll();
}
