/*
 * Holds the trait vocabulary and turns library entries into JSON and back, both as whole objects
 * and as the two JSON texts of a database row. A row's position in the vocabulary is the trait
 * index that names(), the value lists and setFromVocabulary share. Field text is read in up to
 * three stages: the fast parser, a streaming reader for flat objects, then a full JSON tree for
 * nested values. Traits::clean drops unknown values quietly, while Plant::fromJson raises
 * FormatError for a wrong type in a required member.
 */
#include "storage/plant.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/per_thread.h"
#include "storage/stored_json_fast.h"

#include <QHash>

namespace {

// Row i belongs to the trait at place i of names(), so both lists must change together. Order
// within a row counts too: setFromVocabulary picks values by place, and its 4-bit places leave
// room for at most 15 values a row; the longest here has nine.
const std::array<QStringList, Traits::Count>& vocabulary()
{
    static const std::array<QStringList, Traits::Count> values = {
        QStringList{"Tree", "Shrub", "Vine", "Groundcover", "Perennial", "Annual", "Grass", "Fern", "Other"},
        QStringList{"Evergreen", "Deciduous", "Semi-evergreen"},
        QStringList{"Alternate", "Opposite", "Whorled", "Basal"},
        QStringList{"Simple", "Pinnately compound", "Palmately compound", "Bipinnate"},
        QStringList{"Entire", "Serrated", "Crenate", "Lobed", "Spiny", "Undulate"},
        QStringList{"Ovate", "Elliptic", "Lanceolate", "Linear", "Cordate", "Obovate", "Needle", "Scale"},
        QStringList{"Glossy", "Matte", "Hairy", "Leathery", "Waxy", "Variegated"},
        QStringList{"White", "Pink", "Red", "Yellow", "Orange", "Purple", "Blue", "Green", "Other"},
        QStringList{"Spring", "Summer", "Fall", "Winter"},
        QStringList{"Berry", "Drupe", "Capsule", "Cone", "Nut", "Achene", "Pod", "Pome", "Other"},
        QStringList{"Red", "Orange", "Yellow", "Black", "Blue", "Purple", "Green", "Brown", "White"},
        QStringList{"Thorns", "Spines", "Smooth", "Peeling", "Furrowed", "Woody", "Herbaceous"},
        QStringList{"Full sun", "Partial shade", "Full shade"},
        QStringList{"Dry", "Medium", "Wet"},
    };
    return values;
}

// Matching is exact, case included, and the result follows the input's order, not the
// vocabulary's. For trait 12, {"Full shade", "full sun", "Full shade"} becomes {"Full shade"}.
QStringList cleanList(int index, const QStringList& input)
{
    const QStringList& allowed = vocabulary()[size_t(index)];
    QStringList out;
    for (const QString& v : input)
        if (allowed.contains(v) && !out.contains(v))
            out.append(v);
    return out;
}

[[noreturn]] void typeError(const char* key)
{
    throw FormatError(QStringLiteral("Invalid library entry: \"%1\" has the wrong type.").arg(QLatin1String(key)));
}

} // namespace

// These names double as the JSON keys that toJson writes and clean looks up, so a renamed trait
// would no longer be found in stored entries.
const QStringList& Traits::names()
{
    static const QStringList list = {"Growth habit",  "Foliage habit", "Leaf arrangement", "Leaf complexity",
                                     "Leaf margin",   "Leaf shape",    "Leaf surface",     "Flower color",
                                     "Flower season", "Fruit type",    "Fruit color",      "Stem features",
                                     "Light",         "Soil moisture"};
    return list;
}

const QStringList& Traits::allowed(int traitIndex)
{
    return vocabulary()[size_t(traitIndex)];
}

int Traits::indexOf(const QString& name)
{
    return int(names().indexOf(name));
}

// Goes through the known trait names rather than the map's keys, so an unknown key is passed over
// without an error. A trait that is missing or not an array stays empty, and a map that is no
// object gives empty traits. For example {"Light": ["Wet", 3, "Full sun", "Full sun"]} yields just
// "Full sun" for Light.
Traits Traits::clean(const Json& map)
{
    Traits result;
    if (!map.is_object())
        return result;
    for (int i = 0; i < Count; ++i) {
        const auto it = map.find(names()[i].toStdString());
        if (it == map.end() || !it->is_array())
            continue;
        const QStringList& allowedValues = vocabulary()[size_t(i)];
        QStringList& out = result.values_[size_t(i)];
        for (const Json& element : *it) {
            if (!element.is_string())
                continue;
            const QString v = json::toQString(element);
            if (allowedValues.contains(v) && !out.contains(v))
                out.append(v);
        }
    }
    return result;
}

QStringList Traits::value(const QString& name) const
{
    const int i = indexOf(name);
    return i < 0 ? QStringList() : values_[size_t(i)];
}

void Traits::set(const QString& name, const QStringList& values)
{
    const int i = indexOf(name);
    if (i >= 0)
        set(i, values);
}

void Traits::set(int traitIndex, const QStringList& values)
{
    values_[size_t(traitIndex)] = cleanList(traitIndex, values);
}

// Peels 4 bits at a time from the low end, each group holding place + 1, and stops when the rest
// is zero. For trait 12, places 0x31 gives 1 then 3, so "Full sun" then "Full shade". No group
// below the highest may be zero, as that would ask for place -1, and none may exceed the row's
// length.
void Traits::setFromVocabulary(int traitIndex, quint64 places)
{
    // Each thread keeps the lists it has made; one shared list costs no allocation per entry.
    constexpr int CacheLimit = 4096;
    struct MadeLists {
        QHash<quint64, QStringList> lists;
    };
    QHash<quint64, QStringList>& made = PerThread::get<MadeLists>().lists;
    // The trait index, at most 13, fits the low 4 bits. Nine values without repeats take 36 bits,
    // so the shift loses nothing.
    const quint64 key = places << 4 | quint64(traitIndex);
    if (const auto it = made.constFind(key); it != made.constEnd()) {
        // QStringList is implicitly shared, so this copies a reference to the cached list, not its
        // strings.
        values_[size_t(traitIndex)] = *it;
        return;
    }
    const QStringList& allowedValues = vocabulary()[size_t(traitIndex)];
    QStringList list;
    for (quint64 rest = places; rest != 0; rest >>= 4)
        list.append(allowedValues[qsizetype(rest & 0xF) - 1]);
    if (made.size() < CacheLimit)
        made.insert(key, list);
    values_[size_t(traitIndex)] = std::move(list);
}

bool Traits::isEmpty() const
{
    return recordedCount() == 0;
}

int Traits::recordedCount() const
{
    int n = 0;
    for (const auto& list : values_)
        n += list.isEmpty() ? 0 : 1;
    return n;
}

// Writes all fourteen keys, with an empty array for a trait not recorded; clean reads that back as
// an empty list.
Json Traits::toJson() const
{
    Json out = Json::object();
    for (int i = 0; i < Count; ++i) {
        Json list = Json::array();
        for (const QString& v : values_[size_t(i)])
            list.push_back(v.toStdString());
        out[names()[i].toStdString()] = std::move(list);
    }
    return out;
}

// One clock reading serves both times, so a new entry starts with equal created and updated
// stamps.
Plant Plant::empty(const QString& id, const QString& deviceId)
{
    Plant p;
    p.id = id;
    p.updatedAt = p.createdAt = nowMicros();
    p.updatedBy = deviceId;
    return p;
}

Json fieldsToJson(const FieldMap& fields)
{
    Json out = Json::object();
    fields.forEachUtf8(
        [&](std::string_view key, std::string_view value) { out[std::string(key)] = std::string(value); });
    return out;
}

namespace {
// A value that is not text is kept as its compact JSON, so 5 becomes "5" and null becomes "null".
// FlatFieldsReader must produce the same texts, since either may read the same column.
FieldMap fieldsFromObject(const Json& object)
{
    FieldMap::Builder fields;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().is_string()) {
            fields.append(it.key(), it.value().get_ref<const std::string&>());
        } else {
            const QByteArray text = json::compactUtf8(it.value());
            fields.append(it.key(), std::string_view(text.constData(), size_t(text.size())));
        }
    }
    return fields.finish();
}
} // namespace

Json Plant::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["latin"] = latin.toStdString();
    out["common"] = common.toStdString();
    out["fields"] = fieldsToJson(fields);
    out["traits"] = traits.toJson();
    out["updated_at"] = updatedAt;
    out["created_at"] = createdAt;
    out["updated_by"] = updatedBy.toStdString();
    out["deleted"] = deleted;
    return out;
}

// Required are id, updated_at, created_at and updated_by; latin, common, fields and traits keep
// their defaults when absent or null. Members are checked one after another, so the first wrong
// one decides the error text. Other keys are ignored.
Plant Plant::fromJson(const Json& map)
{
    if (!map.is_object())
        throw FormatError(QStringLiteral("Invalid library entry: expected an object."));
    auto member = [&](const char* key) -> const Json* {
        const auto it = map.find(key);
        return it == map.end() ? nullptr : &*it;
    };
    Plant p;
    const Json* id = member("id");
    if (!id || !id->is_string())
        typeError("id");
    p.id = json::toQString(*id);
    for (auto [key, target] : {std::pair{"latin", &p.latin}, std::pair{"common", &p.common}}) {
        const Json* v = member(key);
        if (!v || v->is_null())
            continue;
        if (!v->is_string())
            typeError(key);
        *target = json::toQString(*v);
    }
    if (const Json* f = member("fields"); f && !f->is_null()) {
        if (!f->is_object())
            typeError("fields");
        p.fields = fieldsFromObject(*f);
    }
    if (const Json* t = member("traits"); t && !t->is_null()) {
        if (!t->is_object())
            typeError("traits");
        p.traits = Traits::clean(*t);
    }
    const Json* updated = member("updated_at");
    const Json* created = member("created_at");
    if (!updated || !updated->is_number_integer())
        typeError("updated_at");
    if (!created || !created->is_number_integer())
        typeError("created_at");
    p.updatedAt = updated->get<qint64>();
    p.createdAt = created->get<qint64>();
    const Json* by = member("updated_by");
    if (!by || !by->is_string())
        typeError("updated_by");
    p.updatedBy = json::toQString(*by);
    const Json* del = member("deleted");
    // Only a JSON true marks the entry deleted; a missing member, 1 or "true" reads as false
    // without an error.
    p.deleted = del && del->is_boolean() && del->get<bool>();
    return p;
}

QString Plant::field(int n) const
{
    return fields.field(n);
}

bool Plant::isPhotoRow(int n)
{
    return n == 1 || n == 18 || n == 26 || n == 34 || n == 43 || n == 52;
}

// Rows 2 and 4 live twice, in the field map and in latin or common, and both copies change here
// together. Assigning latin directly leaves row 2 behind until PlantStorage::save copies it over.
// For the rows isPhotoRow lists, such as 18, the call stores nothing.
void Plant::setField(int n, const QString& value)
{
    if (!isPhotoRow(n))
        fields.insert(QString::number(n), value);
    if (n == 2)
        latin = value;
    if (n == 4)
        common = value;
}

QByteArray Plant::fieldsJsonUtf8() const
{
    return json::compactUtf8(fieldsToJson(fields));
}
QByteArray Plant::traitsJsonUtf8() const
{
    return json::compactUtf8(traits.toJson());
}

namespace {
// Reads a flat object of scalars straight into a field map without building a JSON tree; anything
// nested makes it stop so the caller can fall back to the general, depth-limited path. It never goes
// deeper than one level itself.
struct FlatFieldsReader : nlohmann::json_sax<Json> {
    FieldMap::Builder& out;
    std::string pendingKey;
    // 0 before the top-level object, 1 inside it.
    int depth = 0;
    bool sawObject = false;
    // nested and malformed both end the parse early; the flags let the caller tell a document for
    // the general path from a syntax error.
    bool nested = false;
    bool malformed = false;

    explicit FlatFieldsReader(FieldMap::Builder& target) : out(target) {}

    // Depth 0 means a bare scalar as the whole document, such as 5. It is flagged as nested too,
    // and the false result stops the parser, so the general path gives the final error.
    bool value(std::string_view text)
    {
        if (depth != 1)
            return nested = true, false;
        out.append(pendingKey, text);
        return true;
    }
    // Floats go through the same compact writer as fieldsFromObject, so both paths store the same
    // digits.
    bool valueOf(const Json& v)
    {
        const QByteArray text = json::compactUtf8(v);
        return value(std::string_view(text.constData(), size_t(text.size())));
    }
    bool null() override { return value("null"); }
    bool boolean(bool v) override { return value(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
    bool number_float(number_float_t v, const string_t&) override { return valueOf(Json(v)); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return nested = true, false; }
    bool start_object(std::size_t) override
    {
        if (depth++ > 0)
            return nested = true, false;
        sawObject = true;
        return true;
    }
    bool key(string_t& k) override
    {
        pendingKey = std::move(k);
        return true;
    }
    bool end_object() override
    {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return nested = true, false; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        malformed = true;
        return false;
    }
};
} // namespace

// Streams first and builds a tree only when the reader stopped early without a syntax error.
// {"1":"a","2":[1]} sets nested at the bracket, so the partly filled builder is dropped and the
// whole text is parsed again. A syntax error met before any nesting throws at once.
FieldMap fieldsFromJsonTextPortable(std::string_view utf8)
{
    FieldMap::Builder fields;
    FlatFieldsReader reader(fields);
    // The reader never goes deeper than one level: it stops at the first nested value.
    const auto format = nlohmann::detail::input_format_t::json;
    const bool complete = Json::sax_parse(utf8, &reader, format); // source-check: allow unlimited-json-parse
    if (complete && reader.sawObject)
        return fields.finish();
    if (reader.malformed)
        throw FormatError(QStringLiteral("Malformed library entry fields."));
    if (!reader.sawObject && !reader.nested)
        throw FormatError(QStringLiteral("Invalid library entry: fields are not an object."));
    // Nested values, or a document that is not an object at all: take the general, depth-limited path.
    const Json parsed = json::parseUtf8(utf8, QStringLiteral("library entry fields"));
    if (!parsed.is_object())
        throw FormatError(QStringLiteral("Invalid library entry: fields are not an object."));
    return fieldsFromObject(parsed);
}

// Always builds the tree. Text that is not an object raises FormatError, but values outside the
// vocabulary just vanish in clean.
Traits traitsFromJsonTextPortable(std::string_view utf8)
{
    const Json parsed = json::parseUtf8(utf8, QStringLiteral("library entry traits"));
    if (!parsed.is_object())
        throw FormatError(QStringLiteral("Invalid library entry: traits are not an object."));
    return Traits::clean(parsed);
}

FieldMap fieldsFromJsonText(std::string_view utf8)
{
    if (std::optional<FieldMap> fast = storedjson::fastFields(utf8))
        return std::move(*fast);
    return fieldsFromJsonTextPortable(utf8);
}

Traits traitsFromJsonText(std::string_view utf8)
{
    if (std::optional<Traits> fast = storedjson::fastTraits(utf8))
        return std::move(*fast);
    return traitsFromJsonTextPortable(utf8);
}

bool storedJsonFastParser()
{
    return storedjson::available();
}
