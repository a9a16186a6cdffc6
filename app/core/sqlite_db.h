#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <sqlite3.h>
#include <string_view>

#include "core/errors.h"

// A small RAII wrapper over the SQLite C API. Statements take bound parameters only.
// Every failure raises StateError with a sentence naming the database operation (or saying that
// another program holds the database locked); the raw SQLite message is kept in detail() and shown
// behind the sentence in displayText().
class SqliteError : public StateError {
public:
    SqliteError(const QString& sentence, int code, QString detail);
    int code() const { return code_; }
    const QString& detail() const { return detail_; }
    // The sentence with SQLite's own reason behind it, so a report names what the database said.
    QString displayText() const override;

private:
    int code_;
    QString detail_;
};

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    SqliteStatement(SqliteStatement&& other) noexcept;

    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement& bindUtf8(int index, const QByteArray& text);
    SqliteStatement& bindNull(int index);
    // Named apart from bind() so that an integer argument never silently becomes a floating-point column.
    SqliteStatement& bindReal(int index, double value);

    // Advances to the next row; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    int columnCount() const;
    int columnType(int column) const; // SQLITE_INTEGER, SQLITE_TEXT, ...
    QString text(int column) const;
    QByteArray utf8(int column) const; // the column as UTF-8 text bytes
    // A view of the column's UTF-8 bytes, valid until the next step.
    std::string_view utf8View(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString columnName(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };
    // How long a statement waits for another connection's lock before failing as busy.
    static constexpr int BusyTimeoutMs = 5000;
    void open(const QString& path, Mode mode = Mode::ReadWriteCreate);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    const QString& path() const { return path_; }

    void exec(const char* sql);
    SqliteStatement prepare(const char* sql) const;
    int userVersion();
    void setUserVersion(int version);
    qint64 lastInsertRowId() const;
    int changes() const;

    // Runs `body` inside BEGIN IMMEDIATE … COMMIT; any exception rolls back and is re-thrown.
    template <typename Body> void transaction(Body&& body)
    {
        exec("BEGIN IMMEDIATE");
        try {
            body();
            exec("COMMIT");
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    void rollbackQuietly() noexcept;

private:
    sqlite3* db_ = nullptr;
    QString path_;
};

// The VFS name every connection uses: the platform VFS with the file-helper fault hook in front of
// its writes, syncs and deletes.
const char* faultAwareVfsName();
