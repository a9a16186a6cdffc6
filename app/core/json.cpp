#include "core/json.h"

#include "core/errors.h"

#include <unordered_map>
#include <vector>

namespace json {

namespace {

// Builds the tree itself and stops at the first level past the depth limit. The SAX parser keeps its
// own state on the heap, so nothing here recurses. nlohmann's own builder finds each new member of an
// ordered object by a linear search (quadratic for a wide object); here every open object has a hash
// index of its member names, so a wide object costs linear time. A repeated name keeps its first
// position and takes the last value, as nlohmann does.
class LimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    enum class Stop { None, Syntax, Depth };

    explicit LimitedBuilder(Json& root, const ElementStream* stream = nullptr) : root_(root), stream_(stream) {}

    Stop stop() const { return stop_; }

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
    bool string(string_t& v) { return add(Json(std::move(v))); }
    bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object(), true); }
    bool key(string_t& k)
    {
        if (stream_ && open_.size() == 1) {
            streamedMember_ = stream_->members.count(k) ? &*stream_->members.find(k) : nullptr;
            if (streamedMember_ && stream_->restart)
                stream_->restart(*streamedMember_);
        }
        Json::object_t& object = open_.back()->get_ref<Json::object_t&>();
        auto& names = names_.back();
        const auto found = names.find(k);
        if (found != names.end()) {
            slot_ = &(object.begin() + std::ptrdiff_t(found->second))->second;
            return true;
        }
        names.emplace(k, object.size());
        // The vector's own append: the ordered map's would search every member first.
        object.Container::emplace_back(std::move(k), Json());
        slot_ = &object.back().second;
        return true;
    }
    bool end_object()
    {
        names_.pop_back();
        open_.pop_back();
        deliverLast();
        return true;
    }
    bool start_array(std::size_t)
    {
        const bool streamed = streamedMember_ && open_.size() == 1;
        if (!open(Json::array(), false))
            return false;
        if (streamed)
            streaming_ = open_.back();
        return true;
    }
    bool end_array()
    {
        if (open_.back() == streaming_)
            streaming_ = nullptr;
        open_.pop_back();
        deliverLast();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        stop_ = Stop::Syntax;
        return false;
    }

private:
    // Places a value where the document is at and returns where it landed.
    Json* place(Json&& value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json* parent = open_.back();
        if (parent->is_array()) {
            Json::array_t& array = parent->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool add(Json&& value)
    {
        place(std::move(value));
        deliverLast();
        return true;
    }
    // An element just completed in a streamed array goes to the sink instead of staying in the tree.
    void deliverLast()
    {
        if (!streaming_ || open_.size() != 2 || open_.back() != streaming_)
            return;
        Json::array_t& array = streaming_->get_ref<Json::array_t&>();
        Json element = std::move(array.back());
        array.pop_back();
        stream_->sink(*streamedMember_, std::move(element));
    }
    bool open(Json&& container, bool isObject)
    {
        if (int(open_.size()) >= MaxDepth) {
            stop_ = Stop::Depth;
            return false;
        }
        open_.push_back(place(std::move(container)));
        if (isObject)
            names_.emplace_back();
        return true;
    }

    Json& root_;
    std::vector<Json*> open_;                                         // the open containers, outermost first
    std::vector<std::unordered_map<std::string, std::size_t>> names_; // per open object
    Json* slot_ = nullptr;                                            // the member value the last key named
    Stop stop_ = Stop::None;
    const ElementStream* stream_ = nullptr;
    const std::string* streamedMember_ = nullptr; // the top-level member being parsed, when streamed
    Json* streaming_ = nullptr;                   // its array, while open
};

Json parseWith(std::string_view utf8, const QString& what, const ElementStream* stream)
{
    Json result;
    LimitedBuilder builder(result, stream);
    bool complete = false;
    try {
        complete = Json::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const Json::exception&) {
        complete = false;
    }
    if (complete && builder.stop() == LimitedBuilder::Stop::None)
        return result;
    // Drop the partial tree before raising; its destruction is iterative in nlohmann.
    result = Json();
    switch (builder.stop()) {
    case LimitedBuilder::Stop::Depth:
        throw FormatError(QStringLiteral("Malformed %1: nested more than %2 levels deep.").arg(what).arg(MaxDepth));
    default: throw FormatError(QStringLiteral("Malformed %1.").arg(what));
    }
}

} // namespace

QByteArray compactUtf8(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString compactText(const Json& value)
{
    return QString::fromUtf8(compactUtf8(value));
}

Json parseUtf8(std::string_view utf8, const QString& what)
{
    return parseWith(utf8, what, nullptr);
}

Json parseStreaming(const QByteArray& utf8, const QString& what, const ElementStream& stream)
{
    return parseWith(std::string_view(utf8.constData(), size_t(utf8.size())), what, &stream);
}

Json parse(const QByteArray& utf8, const QString& what)
{
    return parseUtf8(std::string_view(utf8.constData(), size_t(utf8.size())), what);
}

Json parse(const QString& text, const QString& what)
{
    return parse(text.toUtf8(), what);
}

QString toQString(const Json& stringValue)
{
    const auto& s = stringValue.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString textForm(const Json& value)
{
    if (value.is_string())
        return toQString(value);
    return compactText(value);
}

} // namespace json
