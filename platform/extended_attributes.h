// Extended attributes of one file, never following a final symbolic link.
// macOS keeps attributes in one flat namespace; Linux wants the user's ones
// under "user.", so names go through platformUserAttributeName first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vostra {

// The name the platform uses for the user attribute `name`.
std::string platformUserAttributeName(std::string_view name);

// The errno the platform gives for an attribute that is not there
// (ENOATTR on macOS, ENODATA on Linux).
int platformMissingAttributeErrno();

// 0 on success, otherwise the errno.
int platformRemoveAttributeNoFollow(const char* path, const char* name);
int platformSetAttributeNoFollow(const char* path, const char* name, std::string_view value);

// The value, or nullopt with the errno in `error` (when given).
std::optional<std::string> platformGetAttributeNoFollow(const char* path, const char* name,
                                                        int* error = nullptr);

// Copies every attribute of the open file `from` onto the open file `to`.
// Attributes the destination refuses (another namespace, no support) are
// left out; the result is 0 or the errno of reading the source's list.
int platformCopyAttributes(int from, int to);

}  // namespace vostra
