#pragma once
#include "storage/plant.h"

#include <QList>

class SqliteStatement;

// The whole-library read: every row of a prepared plants query whose columns are, from `first` on,
// id, latin, common, fields_json, traits_json, created_at, updated_at, updated_by, deleted. The rows
// are read in order and the statement reset; decoding them, most of the work on a large library, is
// spread over threads. A column of the wrong type, a stored text that does not decode (the first such
// row in order) or two rows with one identifier raise FormatError, and nothing is returned.
QList<Plant> readPlantRows(SqliteStatement& st);

// FormatError unless the row's non-JSON columns have their stored types.
void checkPlantColumnTypes(const SqliteStatement& row, int first = 0);
