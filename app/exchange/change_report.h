#pragma once
#include "exchange/import_preview.h"

#include <QHash>
#include <functional>

// Whether two photograph records with the same identifier and time but different file names hold the
// same image. Imports give every staged photograph a new file name, so a name alone says nothing.
using SameImage = std::function<bool(const Photo& local, const Photo& incoming)>;

// The readable differences between this device's `local` entry and the `incoming` one, in report
// order: names and the deletion mark; fields (sorted keys; "_" keys skipped except the entry kind and
// kind-specific "_other_" fields; the name fields 2 and 4 only where they differ from the names) with
// catalogue labels; traits; then photographs, matched by identifier (`localPhotos` and
// `incomingPhotos` map photograph identifiers to records of the entry) and named by their category's
// label for the entry's kind, with their place where the category holds several ("Leaves 2 of 3").
// Without `sameImage`, a different file name always counts as a different image.
QList<FieldDifference> describeChanges(const Plant& local, const Plant& incoming,
                                       const QHash<QString, Photo>& localPhotos,
                                       const QHash<QString, Photo>& incomingPhotos, const SameImage& sameImage = {});
