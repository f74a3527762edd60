// The path of the running program's executable file.
#pragma once

#include <optional>
#include <string>

namespace vostra {

std::optional<std::string> platformExecutablePath();

}  // namespace vostra
