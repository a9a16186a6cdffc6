// The instructor marks file of a library. Whatever loads holds only the three marks, each key once; a
// failed load leaves no marks; loading never changes the file.
#include "core/errors.h"
#include "fuzz/fuzz_target.h"
#include "review/grade_marks.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static GradeMarks marks(folder.path());
    // The first byte picks the main file or, with the main file missing, the previous version.
    const bool previous = size > 0 && (data[0] & 1);
    const QByteArray input = size > 0 ? fuzzBytes(data + 1, size - 1) : QByteArray();
    QFile::remove(marks.path());
    QFile::remove(marks.previousPath());
    {
        QFile f(previous ? marks.previousPath() : marks.path());
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(input) == input.size());
    }
    try {
        marks.load();
        QSet<QString> keys;
        for (const GradeMarks::Entry& e : marks.marks()) {
            FUZZ_CHECK(GradeMarks::isMark(e.second));
            FUZZ_CHECK(!keys.contains(e.first));
            keys.insert(e.first);
            FUZZ_CHECK(marks.mark(e.first) == e.second);
        }
    } catch (const AppError&) {
        FUZZ_CHECK(marks.isEmpty());
    }
    QFile f(previous ? marks.previousPath() : marks.path());
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    FUZZ_CHECK(f.readAll() == input);
    return 0;
}
