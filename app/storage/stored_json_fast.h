#pragma once
#include "storage/plant.h"

#include <optional>
#include <string_view>

// The fast parser of stored library columns (simdjson, where the build has it). It answers only for
// what this program writes, a flat object of texts (fields) or of lists of texts (traits), and leaves
// everything else, every error included, to the portable parser: no value means "ask that one".
namespace storedjson {

bool available();
std::optional<FieldMap> fastFields(std::string_view utf8);
std::optional<Traits> fastTraits(std::string_view utf8);

} // namespace storedjson
