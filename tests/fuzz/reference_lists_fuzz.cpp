// The field catalogue and the course list as outside text; a refused text keeps the previous list.
#include "core/errors.h"
#include "fuzz/fuzz_target.h"
#include "storage/catalog.h"
#include "storage/nc_cpp_batches.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    try {
        Catalog::loadFromText(bytes);
        for (int n = 0; n <= 70; ++n)
            Catalog::label(n);
        for (int row : Catalog::textRows())
            Catalog::photoCategoryOfRow(row);
    } catch (const AppError&) {
    }
    try {
        NcCppBatches::loadFromText(bytes);
        for (const NcCppEntry& entry : NcCppBatches::entries())
            FUZZ_CHECK(NcCppBatches::entry(entry.number).has_value());
    } catch (const AppError&) {
    }
    return 0;
}
