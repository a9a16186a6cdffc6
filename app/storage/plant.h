#pragma once
#include "core/json.h"
#include "core/ordered_map.h"
#include "storage/field_map.h"

#include <QStringList>
#include <array>
#include <optional>

// The fourteen identification traits with their allowed values, always held in vocabulary order.
// Values keep the order in which they were recorded; an empty list means "not recorded".
class Traits {
public:
    static constexpr int Count = 14;

    static const QStringList& names();
    static const QStringList& allowed(int traitIndex);
    static int indexOf(const QString& name); // -1 when not a trait name

    static Traits empty() { return Traits(); }
    // Keeps only allowed text values of known traits, drops repeats (first occurrence wins).
    static Traits clean(const Json& map);

    const QStringList& at(int traitIndex) const { return values_[size_t(traitIndex)]; }
    QStringList value(const QString& name) const;
    // Stores a list after cleaning it against the trait's vocabulary; unknown names are ignored.
    void set(const QString& name, const QStringList& values);
    void set(int traitIndex, const QStringList& values);
    // Sets a trait to values of its vocabulary given by their places, 4 bits each (place + 1), the first
    // value in the lowest bits, without repeats. Entries that recorded the same values share one list:
    // a large library repeats a few hundred lists a hundred thousand times.
    void setFromVocabulary(int traitIndex, quint64 places);
    bool isEmpty() const;
    int recordedCount() const; // number of traits with at least one value

    Json toJson() const;
    bool operator==(const Traits& other) const { return values_ == other.values_; }

private:
    std::array<QStringList, Count> values_;
};

// One library entry: a plant, or a disease, insect or weed recorded in the same shape.
struct Plant {
    QString id;
    QString latin;
    QString common;
    FieldMap fields;
    Traits traits;
    qint64 updatedAt = 0;
    qint64 createdAt = 0;
    QString updatedBy;
    bool deleted = false;

    static Plant empty(const QString& id, const QString& deviceId);
    // Rejects a map whose members have the wrong types with a FormatError.
    static Plant fromJson(const Json& map);
    Json toJson() const;
    Plant copy() const { return fromJson(toJson()); }

    QString field(int n) const;
    void setField(int n, const QString& value);
    static bool isPhotoRow(int n);

    // The JSON texts stored in the database row.
    QByteArray fieldsJsonUtf8() const;
    QByteArray traitsJsonUtf8() const;
};
// Every member is a Qt implicitly shared value or a scalar, none pointing into the entry itself, so a
// list of a hundred thousand entries moves them as bytes when one is inserted or taken out. A member
// that is not relocatable (a std::string, say) must take this away.
Q_DECLARE_TYPEINFO(Plant, Q_RELOCATABLE_TYPE);

// Parses a stored fields_json / traits_json column; FormatError when not a JSON object. A flat object
// of texts (what this program writes) is read by the fast parser where the build has it; anything
// else, and every error, goes to the portable one, so both give the same entries and the same errors.
FieldMap fieldsFromJsonText(std::string_view utf8);
Traits traitsFromJsonText(std::string_view utf8);
// The portable parser alone (nlohmann's, with the nesting limit of json::parse).
FieldMap fieldsFromJsonTextPortable(std::string_view utf8);
Traits traitsFromJsonTextPortable(std::string_view utf8);
// Whether fieldsFromJsonText has the fast parser in this build.
bool storedJsonFastParser();
Json fieldsToJson(const FieldMap& fields);
