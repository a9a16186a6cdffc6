/*
 * Parses stored JSON columns with simdjson into a FieldMap or a Traits value; a build without
 * SORRELANE_HAS_SIMDJSON gets stubs that return no value. Both readers take the calling thread's
 * own parser, so threads share no parse buffers, only the constant vocabulary table. A parsed
 * object points into that parser's memory and must be used up before the same thread parses again.
 * Anything unexpected drops the whole result, so a caller does not receive a partly read column.
 */
#include "storage/stored_json_fast.h"

#ifdef SORRELANE_HAS_SIMDJSON
#include "core/per_thread.h"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace storedjson {

namespace {

// Longer columns are left to the portable parser: each thread keeps its parser's buffers, sized by
// the longest text it has read.
constexpr size_t LongestText = 1 << 20;

struct ThreadParser {
    simdjson::dom::parser parser;
    std::vector<char> padded;

    // The text with the padding simdjson reads past its end; no value when it is not well-formed.
    std::optional<simdjson::dom::object> object(std::string_view utf8)
    {
        // A text of exactly 1048576 bytes is still read here; one byte more is declined before the
        // buffer grows.
        if (utf8.size() > LongestText)
            return std::nullopt;
        // The buffer only grows, so shorter texts later reuse it without allocating.
        if (padded.size() < utf8.size() + simdjson::SIMDJSON_PADDING)
            padded.resize(utf8.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(padded.data(), utf8.data(), utf8.size());
        // Clears what a longer earlier text may have left behind the end of this one.
        std::memset(padded.data() + utf8.size(), 0, simdjson::SIMDJSON_PADDING);
        simdjson::dom::object result;
        // The false tells simdjson not to make its own padded copy, which is right only because
        // the padding was added above. A syntax error and a root that is not an object both end up
        // in this one error test.
        if (parser.parse(padded.data(), utf8.size(), false).get_object().get(result) != simdjson::SUCCESS)
            return std::nullopt;
        // The object is a view into the parser, valid until its next parse.
        return result;
    }
};

ThreadParser& threadParser()
{
    return PerThread::get<ThreadParser>();
}

// The text form of a string, true, false or null, as the portable parser writes it; no value for
// numbers (their text form follows the portable parser's own number rules), arrays and objects.
std::optional<std::string_view> scalarText(simdjson::dom::element value)
{
    switch (value.type()) {
    // The unchecked getters are allowed here because the type was tested by the switch.
    case simdjson::dom::element_type::STRING: return std::string_view(value.get_string().value_unsafe());
    case simdjson::dom::element_type::BOOL: return value.get_bool().value_unsafe() ? "true" : "false";
    case simdjson::dom::element_type::NULL_VALUE: return std::string_view("null");
    default: return std::nullopt;
    }
}

// Both arrays are indexed by trait number, and the position of a value within its inner list is
// what fastTraits encodes.
struct Vocabulary {
    std::array<std::string, Traits::Count> names;
    std::array<std::vector<std::string>, Traits::Count> values;
};

const Vocabulary& vocabulary()
{
    // Built once, on first use, with initialisation that C++ makes thread-safe. Holding the words
    // as UTF-8 lets them be compared with simdjson's views directly, without a QString for each
    // element.
    static const Vocabulary v = [] {
        Vocabulary out;
        for (int i = 0; i < Traits::Count; ++i) {
            out.names[size_t(i)] = Traits::names()[i].toStdString();
            for (const QString& value : Traits::allowed(i))
                out.values[size_t(i)].push_back(value.toStdString());
        }
        return out;
    }();
    return v;
}

} // namespace

bool available()
{
    return true;
}

std::optional<FieldMap> fastFields(std::string_view utf8)
{
    const std::optional<simdjson::dom::object> object = threadParser().object(utf8);
    if (!object)
        return std::nullopt;
    FieldMap::Builder fields;
    for (const simdjson::dom::key_value_pair member : *object) {
        const std::optional<std::string_view> text = scalarText(member.value);
        if (!text)
            return std::nullopt;
        fields.append(member.key, *text);
    }
    return fields.finish();
}

// Works in two passes: the first checks every member and remembers the list that counts for each
// trait, the second turns those lists into packed vocabulary positions.
std::optional<Traits> fastTraits(std::string_view utf8)
{
    const std::optional<simdjson::dom::object> object = threadParser().object(utf8);
    if (!object)
        return std::nullopt;
    const Vocabulary& vocab = vocabulary();
    // A trait named twice takes its last value, as the portable parser's tree does.
    std::array<std::optional<simdjson::dom::array>, Traits::Count> chosen;
    for (const simdjson::dom::key_value_pair member : *object) {
        // Stays empty for a scalar member, so a later null under the same name also cancels an
        // earlier list.
        std::optional<simdjson::dom::array> list;
        if (member.value.type() == simdjson::dom::element_type::ARRAY) {
            list = member.value.get_array().value_unsafe();
            // Checked even under names that are no trait: a number or nested list anywhere makes
            // the whole text go to the portable parser.
            for (const simdjson::dom::element element : *list)
                if (!scalarText(element))
                    return std::nullopt;
        } else if (!scalarText(member.value)) {
            return std::nullopt;
        }
        for (size_t i = 0; i < vocab.names.size(); ++i)
            if (vocab.names[i] == member.key)
                chosen[i] = list;
    }
    Traits traits;
    for (size_t i = 0; i < chosen.size(); ++i) {
        if (!chosen[i])
            continue;
        // Packs four bits per value, the first one listed in the lowest bits. Positions are stored
        // plus one so that 0 can mean no value: a list naming allowed values 2 and then 0 gives 3,
        // then 1 << 4, together 0x13. This needs at most 15 allowed values per trait, and the seen
        // bits keep a repeated text from taking a second place.
        quint64 places = 0;
        quint32 seen = 0;
        int shift = 0;
        for (const simdjson::dom::element element : *chosen[i]) {
            // true, false and null pass the first check but name no vocabulary value, so they are
            // skipped, as are unknown texts.
            if (element.type() != simdjson::dom::element_type::STRING)
                continue;
            const std::string_view text = element.get_string().value_unsafe();
            const std::vector<std::string>& allowed = vocab.values[i];
            for (size_t j = 0; j < allowed.size(); ++j) {
                if (allowed[j] == text && !(seen & (1u << j))) {
                    seen |= 1u << j;
                    places |= quint64(j + 1) << shift;
                    shift += 4;
                }
            }
        }
        // An empty list, or one without a known value, leaves the trait as a default Traits has
        // it.
        if (places != 0)
            traits.setFromVocabulary(int(i), places);
    }
    return traits;
}

} // namespace storedjson

#else

namespace storedjson {

bool available()
{
    return false;
}

// No value for any input, so in this build each column is left to the portable parser; fastTraits
// below does the same.
std::optional<FieldMap> fastFields(std::string_view)
{
    return std::nullopt;
}

std::optional<Traits> fastTraits(std::string_view)
{
    return std::nullopt;
}

} // namespace storedjson

#endif
