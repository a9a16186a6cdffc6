#pragma once
#include "storage/plant.h"

#include <QString>

// Fills identification traits from the free text of an entry's catalogue fields: each trait reads one
// field (see the table in the source) and gains the values whose phrases occur there as whole phrases.
// Only adds values, never removes one, and the result holds vocabulary values only. Pure; safe from
// any thread.
Traits inferTraits(const FieldMap& fields, const Traits& traits);

// Whole-phrase match: `phrase` occurs in `text` neither preceded nor followed by a lower-case ASCII
// letter (as the pattern (^|[^a-z]) phrase ([^a-z]|$) would find it). Case-sensitive, so callers pass
// lower-cased text.
bool _phrase(const QString& text, const QString& phrase);
