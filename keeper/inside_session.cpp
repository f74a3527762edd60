/*
 * Publishes a session's socket path into the environment, and checks whether a given socket is the
 * file a process's environment names. The check compares files by device and inode, not by path
 * text.
 */
#include "keeper/inside_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace vostra {

void exportSessionPath(std::string_view socket_path) {
  std::string value;
  char directory[PATH_MAX];
  // A relative path gets the working directory prefixed; if getcwd fails, the path is exported as
  // given.
  if (!socket_path.starts_with('/') && getcwd(directory, sizeof(directory)) != nullptr) {
    value = directory;
    if (!value.ends_with('/')) value += '/';
  }
  value += socket_path;
  setenv(std::string(kSessionVariable).c_str(), value.c_str(), 1);
}

bool runsInsideSession(std::string_view socket_path, char* const* envp) {
  const char* inside = nullptr;
  for (char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    if (text.size() > kSessionVariable.size() && text.starts_with(kSessionVariable) &&
        text[kSessionVariable.size()] == '=') {
      inside = *entry + kSessionVariable.size() + 1;
      break;
    }
  }
  // An unset or empty VOSTRA, or a failed stat on either path, answers false.
  if (inside == nullptr || *inside == '\0') return false;
  struct stat session;
  struct stat target;
  return stat(inside, &session) == 0 && stat(std::string(socket_path).c_str(), &target) == 0 &&
         session.st_dev == target.st_dev && session.st_ino == target.st_ino;
}

}  // namespace vostra
