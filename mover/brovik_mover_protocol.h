// The interface the service exports to the application that contains it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brovik {

// Called exactly once per request: the installed bundle's path and no error,
// or no path and the error text.
using MoveReply = std::function<void(std::optional<std::string> installedPath, std::optional<std::string> errorText)>;

class BrovikMoverProtocol {
 public:
  virtual ~BrovikMoverProtocol() = default;

  // "moveToApplications:reply:": installs the application bundle at `path`.
  virtual void moveToApplications(const std::string& path, MoveReply reply) = 0;
};

}  // namespace brovik
