#pragma once
#include <QByteArray>
#include <QString>

// One compiled-in reference asset, with the text tests put in its place.
class ReferenceAsset {
public:
    ReferenceAsset(QString resourcePath, QString missingMessage);
    // The override when set, else the resource; StateError with the missing message when absent.
    QByteArray read() const;
    void setOverride(const QByteArray& text) { override_ = text; }

private:
    QString path_;
    QString missingMessage_;
    QByteArray override_;
};
