#include "storage/library_read.h"

#include "core/errors.h"
#include "core/parallel_for.h"
#include "core/sqlite_db.h"
#include "core/text.h"

#include <QSet>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

void checkPlantColumnTypes(const SqliteStatement& row, int first)
{
    static const int textColumns[] = {0, 1, 2, 7};
    static const int intColumns[] = {5, 6, 8};
    for (int c : textColumns)
        if (row.columnType(first + c) != SQLITE_TEXT)
            throw FormatError(QStringLiteral("Invalid library entry: a stored column has the wrong type."));
    for (int c : intColumns)
        if (row.columnType(first + c) != SQLITE_INTEGER)
            throw FormatError(QStringLiteral("Invalid library entry: a stored column has the wrong type."));
}

namespace {

// The column texts of the rows read so far, in blocks of a megabyte rather than a buffer each.
class TextBlocks {
public:
    std::string_view keep(std::string_view text)
    {
        if (text.size() > BlockSize / 4) {
            blocks_.push_back(std::make_unique<char[]>(text.size()));
            std::memcpy(blocks_.back().get(), text.data(), text.size());
            return {blocks_.back().get(), text.size()};
        }
        if (used_ + text.size() > BlockSize) {
            blocks_.push_back(std::make_unique<char[]>(BlockSize));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
        return {at, text.size()};
    }

private:
    static constexpr size_t BlockSize = size_t(1) << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = BlockSize;
};

struct Row {
    std::string_view id, latin, common, fields, traits;
    int device; // into the devices read, or -1 with the text in deviceText
    std::string_view deviceText;
    qint64 createdAt, updatedAt;
    bool deleted;
};

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A text column as SqliteStatement::text takes it: decoding would replace bad bytes, and the text
// would then no longer find its own row.
std::string_view checkedText(const SqliteStatement& st, int column)
{
    const std::string_view bytes = st.utf8View(column);
    if (!isValidUtf8(bytes))
        throw FormatError(QStringLiteral("The library database holds text that is not valid UTF-8."));
    return bytes;
}

} // namespace

QList<Plant> readPlantRows(SqliteStatement& st)
{
    // Only the bytes are taken while the statement steps, so the read ends as soon as possible and
    // writers of other connections need not wait; every string is made on the threads afterwards. One
    // device's name is one shared string for all of its entries.
    TextBlocks texts;
    std::vector<Row> rows;
    std::vector<std::string> devices;
    constexpr size_t DevicesShared = 64;
    while (st.step()) {
        checkPlantColumnTypes(st);
        Row row;
        row.id = texts.keep(checkedText(st, 0));
        row.latin = texts.keep(checkedText(st, 1));
        row.common = texts.keep(checkedText(st, 2));
        row.fields = texts.keep(st.utf8View(3));
        row.traits = texts.keep(st.utf8View(4));
        row.createdAt = st.int64(5);
        row.updatedAt = st.int64(6);
        row.deleted = st.int64(8) == 1;
        const std::string_view device = checkedText(st, 7);
        row.device = -1;
        for (size_t d = 0; d < devices.size() && row.device < 0; ++d)
            if (devices[d] == device)
                row.device = int(d);
        if (row.device < 0 && devices.size() < DevicesShared) {
            devices.emplace_back(device);
            row.device = int(devices.size() - 1);
        }
        if (row.device < 0)
            row.deviceText = texts.keep(device);
        rows.push_back(row);
    }
    st.reset();

    QList<QString> deviceNames;
    for (const std::string& d : devices)
        deviceNames.append(text(d));
    QList<Plant> out(qsizetype(rows.size()));
    std::vector<std::exception_ptr> errors(rows.size());
    const auto decode = [&](qsizetype i) {
        const Row& row = rows[size_t(i)];
        Plant& p = out[i];
        try {
            p.id = text(row.id);
            p.latin = text(row.latin);
            p.common = text(row.common);
            p.createdAt = row.createdAt;
            p.updatedAt = row.updatedAt;
            p.updatedBy = row.device >= 0 ? deviceNames[row.device] : text(row.deviceText);
            p.deleted = row.deleted;
            p.fields = fieldsFromJsonText(row.fields);
            p.traits = traitsFromJsonText(row.traits);
        } catch (...) {
            errors[size_t(i)] = std::current_exception();
        }
    };
    // The list is sized before the threads start: each writes only its own entries.
    out.detach();
    if (rows.size() >= 2000)
        parallelFor(qsizetype(rows.size()), decode);
    else
        for (qsizetype i = 0; i < qsizetype(rows.size()); ++i)
            decode(i);

    QSet<QString> ids;
    ids.reserve(out.size());
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (errors[size_t(i)])
            std::rethrow_exception(errors[size_t(i)]);
        // Two rows with one id (a table without its key) could never be told apart when opened.
        if (ids.contains(out[i].id))
            throw FormatError(QStringLiteral("The library holds two entries with the same identifier."));
        ids.insert(out[i].id);
    }
    return out;
}
