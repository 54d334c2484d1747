#include "CompositionFuzzBody.h"

#include "compose/document/CompositionFile.h"
#include "compose/document/CompositionValidation.h"
#include "compose/document/NonFiniteNumbers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {
namespace {

bool IsDocumentedRefusal(std::string_view text) {
  return text == "not a quorvel-composition/1 file" || text.substr(0, 20) == "broken composition: ";
}

}  // namespace

int FuzzCompositionInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  CompositionDocument document;
  try {
    document = CompositionFromJson(value);
  } catch (const std::runtime_error& error) {
    // Only the refusals the reader documents are refusals; any other text is a fault.
    if (!IsDocumentedRefusal(error.what())) std::abort();
    return 0;
  } catch (...) {
    std::abort();
  }
  const CompositionCheck check = ValidateComposition(document);
  if (check.order.size() != check.parents.size() || check.order.size() != check.aims.size()) {
    std::abort();
  }
  // Whatever read must be written and read again (a number that is not finite, from a literal
  // beyond the double range, is refused on writing; a string, never).
  std::string text;
  try {
    text = CompositionToJson(document).dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return 1;  // a string that is not valid UTF-8, as the parser let through
  }
  // A document of finite numbers reads back from its own text.
  const bool finite =
      !NonFiniteInDocument(document) &&
      std::none_of(document.entities.begin(), document.entities.end(), [](const Entity& e) {
        return NonFiniteInEntity(e).has_value();
      });
  if (finite) {
    const CompositionDocument again = CompositionFromJson(nlohmann::json::parse(text));
    if (!(again.entities.size() == document.entities.size())) std::abort();
    const CompositionDocument copy = document;
    if (!(copy == document)) std::abort();
  }
  return 1;
}

}  // namespace quorvel
