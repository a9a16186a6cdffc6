// A library entry as JSON (exchange files, stored rows) and the two stored JSON columns.
#include "core/errors.h"
#include "core/json.h"
#include "fuzz/fuzz_target.h"
#include "storage/plant.h"

#include <optional>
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
    // The fast parser and the portable one give the same field map, or refuse with the same sentence.
    std::optional<FieldMap> fields;
    QString refusal;
    try {
        fields = fieldsFromJsonText(view);
        // The flat reader and the general path agree on the field map.
        const Json parsed = json::parseUtf8(view);
        FieldMap::Builder general;
        for (auto it = parsed.begin(); it != parsed.end(); ++it)
            general.append(it.key(), json::textForm(it.value()).toStdString());
        FUZZ_CHECK(general.finish() == *fields);
    } catch (const AppError& e) {
        refusal = e.sentence();
    }
    try {
        const FieldMap portable = fieldsFromJsonTextPortable(view);
        FUZZ_CHECK(fields && portable == *fields);
    } catch (const AppError& e) {
        FUZZ_CHECK(!fields && e.sentence() == refusal);
    }
    std::optional<Traits> traits;
    refusal.clear();
    try {
        traits = traitsFromJsonText(view);
    } catch (const AppError& e) {
        refusal = e.sentence();
    }
    try {
        const Traits portable = traitsFromJsonTextPortable(view);
        FUZZ_CHECK(traits && portable == *traits);
    } catch (const AppError& e) {
        FUZZ_CHECK(!traits && e.sentence() == refusal);
    }
    return 0;
}
