// Reads string values of the top-level dictionary of an XML property list,
// as bundles keep them in Info.plist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brovik {

// The <string> value stored under `key` in the property list's top-level
// <dict>; nullopt when the key is absent, holds another kind of value, or
// the text is not a well-formed XML property list up to that point.
std::optional<std::string> propertyListString(std::string_view text, std::string_view key);

}  // namespace brovik
