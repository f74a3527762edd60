/*
 * Plain string functions over slash-separated paths; only currentDirectory reads anything from the
 * system. standardizedPath joins a relative path to the working directory, splits the result on
 * '/' and keeps a stack of components, so '..' pops the one before it and can never climb above
 * the root. The helpers that take a component share trimmed, which strips trailing slashes but
 * keeps a lone "/", so "/a/b/" and "/a/b" give the same answers.
 */
#include "mover/paths.h"

#include <unistd.h>

#include <cerrno>

#include <vector>

namespace brovik {

std::string standardizedPath(std::string_view path, std::string_view workingDirectory) {
  std::string joined;
  if (path.empty() || path.front() != '/') {
    joined = workingDirectory;
    joined += '/';
  }
  joined += path;
  std::vector<std::string_view> components;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty components come from doubled, leading or trailing slashes.
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // A '..' with nothing before it is dropped, so "/../a" gives "/a".
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  if (components.empty()) return "/";
  std::string result;
  for (std::string_view component : components) {
    result += '/';
    result += component;
  }
  return result;
}

std::string currentDirectory() {
  // The buffer starts at 4096 bytes and doubles for as long as getcwd reports ERANGE; any other
  // error gives "/".
  std::string buffer(4096, '\0');
  for (;;) {
    // c_str() makes the copy stop at getcwd's terminating NUL, leaving the buffer's unused bytes
    // out.
    if (getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

static std::string_view trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string lastPathComponent(std::string_view path) {
  path = trimmed(path);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  std::string name = lastPathComponent(path);
  size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension: ".profile" gives "" and "a.b.app"
  // gives "app".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string deletingLastPathComponent(std::string_view path) {
  path = trimmed(path);
  size_t slash = path.rfind('/');
  // A bare name such as "Host.app" has no folder above it and gives "".
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string appendingPathComponent(std::string_view folder, std::string_view name) {
  std::string result(folder);
  // An empty folder gives "/name", and a folder that already ends in "/" gets no second one.
  if (result.empty() || result.back() != '/') result += '/';
  result += name;
  return result;
}

}  // namespace brovik
