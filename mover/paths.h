// Plain-text path handling, as file URLs do it: no file-system access, so
// ".." is resolved by name and symbolic links stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace brovik {

// `path` made absolute against `workingDirectory`, with empty and "."
// components dropped, ".." resolved against the component before it and no
// trailing "/" (except for "/" itself).
std::string standardizedPath(std::string_view path, std::string_view workingDirectory);

// The process's working directory ("/" when it cannot be read).
std::string currentDirectory();

// "Host.app" for "/a/Host.app"; "/" for "/".
std::string lastPathComponent(std::string_view path);

// "app" for "Host.app"; empty when the last component has no dot after its
// first character.
std::string pathExtension(std::string_view path);

// "/a" for "/a/Host.app"; "/" for "/a" and "/".
std::string deletingLastPathComponent(std::string_view path);

std::string appendingPathComponent(std::string_view folder, std::string_view name);

}  // namespace brovik
