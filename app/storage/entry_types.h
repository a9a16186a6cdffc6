#pragma once
#include "core/ordered_map.h"

#include <QStringList>

struct Plant;

// The four entry kinds and their kind-dependent labels. The kind lives in the entry's field map
// under "_entry_kind" and is absent for plants.
namespace EntryTypes {

inline const QString Plant = QStringLiteral("Plant");
inline const QString Disease = QStringLiteral("Disease");
inline const QString Insect = QStringLiteral("Insect");
inline const QString Weed = QStringLiteral("Weed");
// Frozen: the field key under which stored entries and bundles keep an entry's kind.
inline const QString KindKey = QStringLiteral("_entry_kind");

const QStringList& all();
QString kind(const ::Plant& plant);
// "Plant" removes the key; another of the four stores it; anything else is InvalidArgumentError.
void setKind(::Plant& plant, const QString& kind);
bool isPlant(const ::Plant& plant);
QString titleLabel(const QString& kind);
QString secondaryLabel(const QString& kind);
// Category key → label, in category order.
OrderedMap<QString> photoLabels(const QString& kind);

} // namespace EntryTypes
