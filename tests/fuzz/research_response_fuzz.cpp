// A research service answer body (status 200) and the cleaning of the texts it carries. Cited sources
// are https, each once; a cleaned text is trimmed.
#include "core/errors.h"
#include "core/json.h"
#include "fuzz/fuzz_target.h"
#include "research/research.h"

#include <QSet>

namespace {
void checkCleaned(const QString& text)
{
    const QString cleaned = NewPlantResearch::cleanValue(text);
    FUZZ_CHECK(cleaned == cleaned.trimmed());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    checkCleaned(QString::fromUtf8(input));
    try {
        const ResearchPayload payload = NewPlantResearch::readResponse(input);
        QSet<QString> seen;
        for (const QString& s : payload.sources) {
            FUZZ_CHECK(s.startsWith(QStringLiteral("https://")));
            FUZZ_CHECK(!seen.contains(s));
            seen.insert(s);
        }
        if (payload.output.is_object())
            for (const auto& [key, value] : payload.output.items())
                if (value.is_string())
                    checkCleaned(json::toQString(value));
    } catch (const AppError&) {
    }
    return 0;
}
