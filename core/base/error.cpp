/*
 * Texts come from the same X-macro list as the enum, so an Error's underlying value indexes its
 * text; names are the texts without the prefix.
 */
#include "core/base/error.h"

namespace vostra {

namespace {
#define VOSTRA_ERROR_TEXT(name) "error." #name,
constexpr std::string_view kErrorTexts[] = {VOSTRA_ERRORS(VOSTRA_ERROR_TEXT)};
#undef VOSTRA_ERROR_TEXT
constexpr std::string_view kErrorPrefix = "error.";
}  // namespace

std::string_view errorText(Error error) {
  return kErrorTexts[static_cast<std::size_t>(error)];
}

std::string_view errorName(Error error) {
  return errorText(error).substr(kErrorPrefix.size());
}

}  // namespace vostra
