// Trait inference over arbitrary field texts: it only adds vocabulary values and never removes one.
#include "fuzz/fuzz_target.h"
#include "library/trait_inference.h"
#include "storage/plant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // Texts separated by 0x01 fill fields 5, 6, 7, ...; a leading byte seeds one recorded trait.
    FieldMap fields;
    const QList<QByteArray> texts = bytes.split('\x01');
    for (qsizetype i = 0; i < texts.size() && i < 60; ++i)
        fields.insert(QString::number(5 + i), QString::fromUtf8(texts[i]));
    Traits before;
    if (size > 0) {
        const int trait = data[0] % Traits::Count;
        before.set(trait, {Traits::allowed(trait).value(data[0] / Traits::Count % Traits::allowed(trait).size())});
    }
    const Traits after = inferTraits(fields, before);
    for (int i = 0; i < Traits::Count; ++i) {
        for (const QString& v : before.at(i))
            FUZZ_CHECK(after.at(i).contains(v));
        for (const QString& v : after.at(i))
            FUZZ_CHECK(Traits::allowed(i).contains(v));
    }
    const QString text = QString::fromUtf8(bytes).toLower();
    _phrase(text, texts.value(0).isEmpty() ? QStringLiteral("a") : QString::fromUtf8(texts.value(0)).toLower());
    return 0;
}
