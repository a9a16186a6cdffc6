// A library entry as JSON (exchange files, stored rows) and the two stored JSON columns.
#include "core/errors.h"
#include "core/json.h"
#include "fuzz/fuzz_target.h"
#include "storage/plant.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    try {
        const Plant plant = Plant::fromJson(json::parse(bytes, QStringLiteral("library entry")));
        // What reads once reads the same after writing it out.
        const Plant copy = plant.copy();
        FUZZ_CHECK(copy.id == plant.id && copy.fields == plant.fields && copy.traits == plant.traits);
        FUZZ_CHECK(fieldsFromJsonText(plant.fieldsJsonUtf8().toStdString()) == plant.fields);
        FUZZ_CHECK(traitsFromJsonText(plant.traitsJsonUtf8().toStdString()) == plant.traits);
    } catch (const AppError&) {
    }
    try {
        const FieldMap fields = fieldsFromJsonText(view);
        // The flat fast path and the general path agree on the field map.
        const Json parsed = json::parseUtf8(view);
        FieldMap general;
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            general.insert(QString::fromStdString(it.key()), json::textForm(it.value()));
        FUZZ_CHECK(general == fields);
    } catch (const AppError&) {
    }
    try {
        traitsFromJsonText(view);
    } catch (const AppError&) {
    }
    return 0;
}
