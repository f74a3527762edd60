// The application's side of the service: connects to the service's socket
// and asks it to install a bundle.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace brovik {

struct MoveResult {
  std::optional<std::string> installedPath;
  std::optional<std::string> errorText;
};

class MoverClient {
 public:
  // The error is a text for the user.
  static std::expected<MoverClient, std::string> connect(const std::string& socketPath);

  MoverClient(MoverClient&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }
  MoverClient& operator=(MoverClient&& other) noexcept;
  ~MoverClient();

  // Sends "moveToApplications:reply:" with `path` and waits for the reply.
  // The error is a text for the user when no reply came.
  std::expected<MoveResult, std::string> moveToApplications(const std::string& path);

 private:
  explicit MoverClient(int socket) : socket_(socket) {}
  int socket_;
};

}  // namespace brovik
