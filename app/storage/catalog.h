#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The 56 numbered catalogue field labels, loaded once per run from the compiled-in asset.
namespace Catalog {

constexpr int FieldCount = 56;

// Reads :/assets/original_fields.json; on failure the previous labels are kept and the error raised.
void load();
// Same checks on the given text (tests and tools).
void loadFromText(const QByteArray& utf8);
bool isLoaded();
// Makes load() read this text instead of the compiled-in asset; an empty value restores the asset.
void setAssetTextForTesting(const QByteArray& utf8);
// Label of field n (1-based); the empty text when not loaded or out of range.
QString label(int n);
const QList<int>& textRows();
// Photo row number → category ("whole", ...); empty for text rows.
QString photoCategoryOfRow(int n);
int photoRowOfCategory(const QString& category);

} // namespace Catalog
