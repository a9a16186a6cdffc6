// Library search over arbitrary entry texts and queries: the one-pass index finds exactly the
// entries the text-by-text rule finds, and the byte search agrees with a plain search.
#include "fuzz/fuzz_target.h"
#include "library/byte_search.h"
#include "library/library_index.h"
#include "storage/plant.h"

#include <QSet>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // Records separated by 0x01: the query first, then per entry its Latin name, common name and one
    // field value separated by 0x02.
    const QList<QByteArray> records = bytes.split('\x01');
    const QString query = LibraryIndex::queryOf(QString::fromUtf8(records.value(0)));
    QList<Plant> plants;
    for (qsizetype i = 1; i < records.size() && i <= 64; ++i) {
        const QList<QByteArray> parts = records[i].split('\x02');
        Plant p;
        p.id = QString::number(i);
        p.latin = QString::fromUtf8(parts.value(0));
        p.common = QString::fromUtf8(parts.value(1));
        if (parts.size() > 2)
            p.fields.insert(QStringLiteral("5"), QString::fromUtf8(parts.value(2)));
        plants.append(p);
    }
    const LibraryIndex index(plants);
    const QVector<int> found = index.filter(query);
    QSet<QString> expected;
    for (const Plant& p : plants)
        if (LibraryIndex::matches(p, query))
            expected.insert(p.id);
    FUZZ_CHECK(found.size() == expected.size());
    for (int k : found)
        FUZZ_CHECK(expected.contains(index.entries()[k].id));
    index.sections(found);

    const QByteArray needle = records.value(0);
    if (!needle.isEmpty()) {
        const std::string_view hay(bytes.constData(), size_t(bytes.size()));
        const size_t plain = hay.find(std::string_view(needle.constData(), size_t(needle.size())), 1);
        const qsizetype fast = findBytes(bytes.constData(), bytes.size(), 1, needle.constData(), needle.size());
        FUZZ_CHECK(fast == (plain == std::string_view::npos ? -1 : qsizetype(plain)));
    }
    return 0;
}
