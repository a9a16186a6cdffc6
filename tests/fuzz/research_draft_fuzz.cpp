// The pending research draft of a library root. "@ROOT@" in the input stands for the root folder, so
// drafts can name the photograph folder the root really holds (ai-images-1 with one image). Loading
// never changes the draft and accepts photographs only inside the draft's own folder.
#include "core/errors.h"
#include "fuzz/fuzz_target.h"
#include "research/research_job.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {
void writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    static const QString root = [] {
        const QString images = folder.path() + QStringLiteral("/ai-images-1");
        FUZZ_CHECK(QDir().mkpath(images));
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        png.append(QByteArray(2000, 'x'));
        writeWhole(images + QStringLiteral("/whole.png"), png);
        return folder.path();
    }();
    QByteArray input = fuzzBytes(data, size);
    input.replace("@ROOT@", root.toUtf8());
    const QString path = ResearchJobs::draftFile(root);
    writeWhole(path, input);
    try {
        const std::optional<ResearchDraft> draft = ResearchJobs::load(root);
        FUZZ_CHECK(draft.has_value());
        for (const ResearchPhoto& p : draft->photos)
            FUZZ_CHECK(ResearchJobs::isTemporaryPhotoFolder(root, draft->temporaryPhotos) &&
                       QFileInfo(p.file).absolutePath() == root + QStringLiteral("/ai-images-1"));
        ResearchJobs::researchSourcesOf(draft->plant);
    } catch (const AppError&) {
    }
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    FUZZ_CHECK(f.readAll() == input);
    return 0;
}
