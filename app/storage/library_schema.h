#pragma once

class SqliteDb;

// The library database's schema version: user_version of a plants.sqlite this program writes. Older
// libraries (versions 1 and 2) are brought up to it by upgradeLibrarySchema.
constexpr int LibrarySchemaVersion = 3;

// Brings the tables of a version 1 or 2 library to the current schema: the photo credit and source
// columns and the photo index by entry and category. Runs inside the caller's transaction and leaves
// user_version to the caller, so a failure rolls back with the rest of the caller's work; a library
// already current is left as it is.
void upgradeLibrarySchema(SqliteDb& db);
