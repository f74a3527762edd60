#include "keeper/session_create.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "keeper/message_line.h"
#include "keeper/session_daemon.h"
#include "keeper/socket_file.h"

namespace vostra {

namespace {

void printFailure(const Session& session, std::string_view what) {
  MessageLine().add(session.program_name).add(what).add("\n").writeTo(STDERR_FILENO);
}

void abandonSocket(Session& session, int listen_fd) {
  close(listen_fd);
  removeOwnSocketFile(session.socket_path, session.socket_identity);
}

void printCannotCreateSocket(const Session& session, int error) {
  MessageLine()
      .add(session.program_name)
      .add(": cannot create socket ")
      .addShortenable(session.socket_path)
      .add(": errno ")
      .addDecimal(error)
      .add("\n")
      .writeTo(STDERR_FILENO);
}

// Why the creation lock was not taken.
void printLockRefused(const Session& session, const SocketCreationLock& lock, CreationLockOutcome outcome) {
  MessageLine line;
  line.add(session.program_name);
  if (outcome == CreationLockOutcome::busy) {
    line.add(": the session at ").addShortenable(session.socket_path).add(" is being created by another process\n");
  } else {
    std::string lockFile(socketDirectory(session.socket_path));
    lockFile.append("/").append(lock.fileName());
    line.add(": refusing ")
        .addShortenable(session.socket_path)
        .add(": its lock file ")
        .addShortened(lockFile, kMessageBuffer / 2)
        .add(outcome == CreationLockOutcome::foreign_file ? " is owned by another user\n"
                                                           : " is not a regular file\n");
  }
  line.writeTo(STDERR_FILENO);
}

}  // namespace

bool createSession(Session& session) {
  // Two clients finding the same dead socket must not both start a daemon:
  // the second rename would put its socket over the first one's live one.
  SocketCreationLock lock;
  CreationLockOutcome outcome = lock.acquire(session.socket_path);
  if (outcome == CreationLockOutcome::failed) {
    printCannotCreateSocket(session, errno);
    return false;
  }
  if (outcome != CreationLockOutcome::held) {
    printLockRefused(session, lock, outcome);
    return false;
  }
  int listen_fd = createListenSocket(session.socket_path, ReplacePolicy::stale_socket);
  int error = errno;
  lock.release();
  if (listen_fd < 0) {
    // Another client created the same session a moment ago: use that one.
    if (error == EADDRINUSE) return true;
    printCannotCreateSocket(session, error);
    return false;
  }
  recordSocketIdentity(session.socket_path, session.socket_identity);

  int error_pipe[2];
  if (pipe(error_pipe) != 0) {
    printFailure(session, ": pipe failed");
    abandonSocket(session, listen_fd);
    return false;
  }
  fcntl(error_pipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(error_pipe[1], F_SETFD, FD_CLOEXEC);

  pid_t pid = fork();
  if (pid < 0) {
    printFailure(session, ": fork failed");
    close(error_pipe[0]);
    close(error_pipe[1]);
    abandonSocket(session, listen_fd);
    return false;
  }
  if (pid == 0) {
    close(error_pipe[0]);
    session.listen_fd = listen_fd;
    runSessionDaemon(session, error_pipe[1]);
  }

  close(error_pipe[1]);
  char message[kMessageBuffer];
  ssize_t got;
  do {
    got = read(error_pipe[0], message, sizeof(message));
  } while (got < 0 && errno == EINTR);
  close(error_pipe[0]);
  if (got <= 0) {
    close(listen_fd);
    return true;
  }
  writeAll(STDERR_FILENO, message, static_cast<std::size_t>(got));
  kill(pid, SIGTERM);
  // The daemon's SIGTERM handler removes the socket file; wait for it so
  // that nothing of the failed session is left when this process ends.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return false;
}

}  // namespace vostra
