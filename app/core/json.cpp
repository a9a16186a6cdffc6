#include "core/json.h"

#include "core/errors.h"

#include <vector>

namespace json {

namespace {

// Builds the tree with nlohmann's own DOM builder and stops at the first level or member past the
// limits. The SAX parser keeps its own state on the heap, so nothing here recurses.
class LimitedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    enum class Stop { None, Syntax, Depth, Members };

    explicit LimitedBuilder(Json& root) : dom_(root, false) {}

    Stop stop() const { return stop_; }

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n)
    {
        if (!enter())
            return false;
        members_.push_back(0);
        return dom_.start_object(n);
    }
    bool key(string_t& k)
    {
        if (++members_.back() > MaxObjectMembers) {
            stop_ = Stop::Members;
            return false;
        }
        return dom_.key(k);
    }
    bool end_object()
    {
        members_.pop_back();
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n)
    {
        if (!enter())
            return false;
        members_.push_back(0);
        return dom_.start_array(n);
    }
    bool end_array()
    {
        members_.pop_back();
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        stop_ = Stop::Syntax;
        return false;
    }

private:
    bool enter()
    {
        if (++depth_ > MaxDepth) {
            stop_ = Stop::Depth;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::vector<std::size_t> members_;
    int depth_ = 0;
    Stop stop_ = Stop::None;
};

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
    Json result;
    LimitedBuilder builder(result);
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
    case LimitedBuilder::Stop::Members:
        throw FormatError(QStringLiteral("Malformed %1: an object has more than %2 members.")
                              .arg(what)
                              .arg(qulonglong(MaxObjectMembers)));
    default: throw FormatError(QStringLiteral("Malformed %1.").arg(what));
    }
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
