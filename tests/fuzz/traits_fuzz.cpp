// Trait normalisation of an outside traits object.
#include "core/errors.h"
#include "core/json.h"
#include "fuzz/fuzz_target.h"
#include "storage/plant.h"

#include <QSet>

// Parses the input, cleans it into traits and checks the result; input refused with an AppError
// counts as handled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const Traits traits = Traits::clean(json::parse(fuzzBytes(data, size), QStringLiteral("traits")));
        for (int i = 0; i < Traits::Count; ++i) {
            const QStringList& values = traits.at(i);
            // A set drops repeats, so equal sizes mean that no value is listed twice.
            FUZZ_CHECK(QSet<QString>(values.begin(), values.end()).size() == values.size());
            for (const QString& v : values)
                FUZZ_CHECK(Traits::allowed(i).contains(v));
        }
        // Cleaning its own output must change nothing.
        FUZZ_CHECK(Traits::clean(traits.toJson()) == traits);
    } catch (const AppError&) {
    }
    return 0;
}
