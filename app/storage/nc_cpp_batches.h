#pragma once
#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct NcCppEntry {
    int number = 0;
    QString scientificName;
    QString commonName;
    QString section;

    static NcCppEntry fromJson(const Json& map); // FormatError on a missing key or wrong type
};

// The course's fixed, numbered list of 267 plants, loaded once per run from the compiled-in asset.
namespace NcCppBatches {

constexpr int EntryCount = 267;

// Reads :/assets/nc_cpp_2025_list.json; on failure the table is left as it was.
void load();
void loadFromText(const QByteArray& utf8);
std::optional<NcCppEntry> entry(int number);
// Makes load() read this text instead of the compiled-in asset; an empty value restores the asset.
void setAssetTextForTesting(const QByteArray& utf8);
// All entries ordered by number.
QList<NcCppEntry> entries();

} // namespace NcCppBatches
