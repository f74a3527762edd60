/*
 * Parses the program's command line and runs one of two clients. vostraMain keeps a copy of
 * argv[0] for messages and sends send-keys and capture-pane to runCommandClient; for anything else
 * it parses the attach words and calls attachOrCreate. The command client packs its words into one
 * command frame, waits for the daemon's reply and returns the status byte the reply carries.
 * attachOrCreate saves the terminal's attributes and checks the socket's folder. It then either
 * attaches to a live session or creates one and connects to it, and each error goes to stderr
 * prefixed with the program name.
 */
#include "keeper/command_line.h"

#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "keeper/attach_client.h"
#include "keeper/inside_session.h"
#include "keeper/limits.h"
#include "keeper/message_line.h"
#include "keeper/self_pipe.h"
#include "keeper/session_create.h"
#include "keeper/session_daemon.h"
#include "keeper/socket_file.h"

namespace vostra {

namespace {

std::string_view gProgramName = "vostra";

// Every diagnostic starts with the program name and a colon, as in 'vostra: no socket path was
// specified.'
MessageLine diagnostic() {
  MessageLine line;
  line.add(gProgramName).add(": ");
  return line;
}

void printTryHelp() { MessageLine().add("Try '").add(gProgramName).add(" --help'.\n").writeTo(STDERR_FILENO); }

void printNoSocketPath() {
  diagnostic().add("no socket path was specified.\n").writeTo(STDERR_FILENO);
  printTryHelp();
}

void printErrno(std::string_view path, int error) {
  diagnostic().addShortenable(path).add(": errno ").addDecimal(error).add("\n").writeTo(STDERR_FILENO);
}

void printInvalidReplayMode(std::string_view value) {
  diagnostic().add("invalid replay mode '").addShortenable(value).add("'\n").writeTo(STDERR_FILENO);
}

void printCannotCreateDirs(std::string_view path) {
  diagnostic().add("cannot create directories for ").addShortenable(path).add("\n").writeTo(STDERR_FILENO);
}

void reportCannotConnectNewSession(std::string_view path, int error) {
  diagnostic()
      .add("cannot connect to new session ")
      .addShortenable(path)
      .add(": errno ")
      .addDecimal(error)
      .add("\n")
      .writeTo(STDERR_FILENO);
}

void printNoSession(std::string_view path) {
  diagnostic().add("no session at ").addShortenable(path).add("\n").writeTo(STDERR_FILENO);
}

void printSessionTooOld(std::string_view path, std::string_view subcommand) {
  diagnostic()
      .add("the session at ")
      .addShortenable(path)
      .add(" doesn't support ")
      .add(subcommand)
      .add("; it was started by an older vostra\n")
      .writeTo(STDERR_FILENO);
}

void printSessionHungUp(std::string_view path) {
  diagnostic().add("the session at ").addShortenable(path).add(" hung up\n").writeTo(STDERR_FILENO);
}

void printWriteFailed(std::string_view subcommand, int error) {
  diagnostic().add(subcommand).add(": can't write output: errno ").addDecimal(error).add("\n").writeTo(STDERR_FILENO);
}

void printMessage(std::span<const std::uint8_t> message) {
  diagnostic()
      .addShortenable(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()))
      .add("\n")
      .writeTo(STDERR_FILENO);
}

void printNoAnswer(std::string_view path) {
  diagnostic()
      .add("the session at ")
      .addShortenable(path)
      .add(" did not answer within ")
      .addDecimal(kCommandClientTimeoutMillis / 1000)
      .add(" s\n")
      .writeTo(STDERR_FILENO);
}

void printInsideSession(std::string_view path) {
  diagnostic().add("cannot attach to ").addShortenable(path).add(" from inside that session\n").writeTo(STDERR_FILENO);
}

// What a refusal says of the folder or link at fault.
const char* faultText(SocketFolder verdict) {
  // Only four verdicts reach this function, because socketFolderIsSafe handles safe and unchecked
  // first. foreign_owner and foreign_link share the default text.
  switch (verdict) {
    case SocketFolder::open_to_others:
      return " is writable by other users\n";
    case SocketFolder::missing:
      return " does not exist\n";
    case SocketFolder::foreign_owner:
    case SocketFolder::foreign_link:
    case SocketFolder::safe:
    case SocketFolder::unchecked:
      break;
  }
  return " is owned by another user\n";
}

// Other users must not be able to remove or swap the sockets in the folder.
bool socketFolderIsSafe(std::string_view path) {
  SocketFolderCheck check = checkSocketFolder(path);
  if (check.verdict == SocketFolder::safe) return true;
  MessageLine line = diagnostic();
  line.add("refusing ").addShortenable(path);
  // ELOOP gets its own text; any other failed look names the path part at fault and the errno.
  if (check.verdict == SocketFolder::unchecked && check.error == ELOOP) {
    line.add(": more symbolic links on its way than the system follows\n");
  } else if (check.verdict == SocketFolder::unchecked) {
    // The part at fault is shortened to half the message buffer, leaving the line room for the
    // rest of the text.
    line.add(": cannot look at ").addShortened(check.at_fault, kMessageBuffer / 2).add(" on its way: errno ");
    line.addDecimal(check.error).add("\n");
  } else {
    line.add(check.verdict == SocketFolder::foreign_link ? ": its link " : ": its folder ")
        .addShortened(check.at_fault, kMessageBuffer / 2)
        .add(faultText(check.verdict));
  }
  line.writeTo(STDERR_FILENO);
  return false;
}

// EAGAIN and EWOULDBLOCK are read as the session not answering in time.
bool isTimeout(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

[[noreturn]] void printHelpAndExit() {
  std::string text = formatHelp(gProgramName);
  if (text.size() <= 4096) writeAll(STDOUT_FILENO, text.data(), text.size());
  std::exit(0);
}

char* copyString(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// ENOENT or ECONNREFUSED means no live session listens at the path; for attaching, that means one
// is created.
bool isConnectMissing(int error) { return error == ENOENT || error == ECONNREFUSED; }

int runCommandClient(int argc, char** argv) {
  std::string_view subcommand = argv[1];
  // The socket path must be a non-empty word that does not start with '-'.
  if (argc < 3 || argv[2][0] == '\0' || argv[2][0] == '-') {
    diagnostic().add("usage: ").add(gProgramName).add(" ").add(subcommand).add(" <socket> [args...]\n").writeTo(
        STDERR_FILENO);
    return 1;
  }
  std::string_view path = argv[2];
  // The payload is each word followed by a NUL: 'capture-pane' and '-e' need 13 + 3 = 16 bytes.
  std::size_t payloadLength = subcommand.size() + 1;
  for (int i = 3; i < argc; ++i) payloadLength += std::strlen(argv[i]) + 1;
  if (payloadLength > kMaxFramePayload) {
    diagnostic().add(subcommand).add(": arguments too long\n").writeTo(STDERR_FILENO);
    return 1;
  }
  ByteBuffer payload;
  // The whole length is reserved up front, so the appends below cannot run out of room and their
  // results go unchecked.
  if (!payload.reserve(payloadLength)) return 1;
  payload.append(subcommand);
  payload.push(0);
  for (int i = 3; i < argc; ++i) {
    payload.append(std::string_view(argv[i]));
    payload.push(0);
  }

  // A closed connection is an error to report, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
  if (!socketFolderIsSafe(path)) return 1;
  // The connect waits at most kCommandClientTimeoutMillis. A failure is sorted by errno into no
  // session, no answer, or another error.
  int fd = connectSession(path, kCommandClientTimeoutMillis);
  if (fd < 0) {
    if (isConnectMissing(errno)) {
      printNoSession(path);
    } else if (isTimeout(errno)) {
      printNoAnswer(path);
    } else {
      printErrno(path, errno);
    }
    return 1;
  }
  writeFrame(fd, FrameType::command, payload.span());
  // Closing the write half tells the daemon the request is complete, while its answer can still be
  // read.
  shutdown(fd, SHUT_WR);

  ByteBuffer answer;
  bool anyByte = false;
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    ssize_t got = recv(fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    // A daemon that closed with our bytes unread shows as a reset.
    if (got < 0 && errno == ECONNRESET) got = 0;
    // A timeout means no answer. A close before any byte is read as a daemon that does not know
    // the subcommand, and a close after some bytes counts as a hang-up.
    if (got <= 0) {
      if (got < 0 && isTimeout(errno)) {
        printNoAnswer(path);
      } else if (got == 0 && !anyByte) {
        printSessionTooOld(path, subcommand);
      } else {
        printSessionHungUp(path);
      }
      close(fd);
      return 1;
    }
    anyByte = true;
    // Each chunk is added to answer before drainServerFrames looks at the buffer.
    if (!answer.append(chunk, static_cast<std::size_t>(got))) return 1;
    DrainResult result = drainServerFrames(answer);
    if (result.write_failed) {
      printWriteFailed(subcommand, errno);
      close(fd);
      return 1;
    }
    if (result.has_reply) {
      close(fd);
      // The reply's first byte is the exit status and any bytes after it are a message. Byte 1
      // followed by 'bad' prints 'vostra: bad' and returns 1; an empty reply returns 1.
      if (result.reply.empty()) return 1;
      int status = result.reply[0];
      if (result.reply.size() > 1) printMessage(result.reply.subspan(1));
      return status;
    }
  }
}

// The attach command line, scanned once.
struct AttachArguments {
  const char* socket_path = nullptr;
  char** command = nullptr;  // into argv, NULL-terminated there
  ReplayMode replay_mode = ReplayMode::scrollback;
};

// Returns -1 to go on, or an exit status.
int parseAttachArguments(int argc, char** argv, AttachArguments& out) {
  // The first word that is not an option is the socket path, and a lone '-' counts as such a word.
  // The next such word starts the command, which runs to the end of argv, so in 'vostra s vim -R
  // none' the -R belongs to vim.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      if (out.socket_path == nullptr) {
        out.socket_path = argv[i];
        continue;
      }
      out.command = argv + i;
      break;
    }
    if (arg == "--") {
      if (out.socket_path == nullptr) {
        printNoSocketPath();
        return 1;
      }
      // '--' needs the socket path before it. The words after it, if any, are the command; '--'
      // with nothing after it leaves the default command.
      if (i + 1 < argc) out.command = argv + i + 1;
      break;
    }
    if (arg == "-R") {
      if (i + 1 >= argc) {
        diagnostic().add("-R requires an argument\n").writeTo(STDERR_FILENO);
        return 1;
      }
      // -R always takes the next word as its mode, whatever that word looks like.
      std::string_view value = argv[++i];
      if (value == "none") {
        out.replay_mode = ReplayMode::none;
      } else if (value == "screen") {
        out.replay_mode = ReplayMode::screen;
      } else if (value == "scrollback") {
        out.replay_mode = ReplayMode::scrollback;
      } else {
        printInvalidReplayMode(value);
        return 1;
      }
      continue;
    }
    // --help and --version exit at once with status 0, so later words are never checked.
    if (arg == "-h" || arg == "--help") printHelpAndExit();
    if (arg == "--version") {
      MessageLine().add(gProgramName).add(" ").add(kVersion).add("\n").writeTo(STDOUT_FILENO);
      std::exit(0);
    }
    diagnostic().add("unknown option '").addShortenable(arg).add("'\n").writeTo(STDERR_FILENO);
    printTryHelp();
    return 1;
  }
  if (out.socket_path == nullptr) {
    printNoSocketPath();
    return 1;
  }
  // -1 cannot be an exit status here, so vostraMain tells 'go on' from a status by its sign.
  return -1;
}

// Without a command, the session runs the first SHELL entry of envp, or /bin/sh when there is
// none, as a one-word command. The words live in a static array, so each call overwrites what the
// previous call returned.
char* const* sessionCommand(char** command, char** envp) {
  if (command != nullptr) return command;
  const char* shell = nullptr;
  for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "SHELL=", 6) == 0) {
      shell = *entry + 6;
      break;
    }
  }
  static char* words[2];
  words[0] = const_cast<char*>(shell != nullptr ? shell : "/bin/sh");
  words[1] = nullptr;
  return words;
}

int attachOrCreate(const AttachArguments& args, char** envp) {
  char* path = copyString(args.socket_path);
  if (path == nullptr) {
    diagnostic().add("out of memory\n").writeTo(STDERR_FILENO);
    return 1;
  }
  std::string_view socketPath = path;
  rememberTitleSocketPath(socketPath);
  // Reading the attributes doubles as the check that stdin is a terminal. On failure
  // gSavedTerminal is cleared, so it is not marked as saved.
  if (tcgetattr(STDIN_FILENO, &gSavedTerminal.attributes) != 0) {
    gSavedTerminal = {};
    diagnostic().add("attaching requires a terminal on stdin.\n").writeTo(STDERR_FILENO);
    return 1;
  }
  gSavedTerminal.saved = true;
  // Attaching to the session this process runs inside is refused before any connect.
  if (runsInsideSession(socketPath, envp)) {
    printInsideSession(socketPath);
    return 1;
  }
  if (!socketFolderIsSafe(socketPath)) return 1;

  int fd = connectSession(socketPath);
  if (fd >= 0) return runAttachClient(fd, args.replay_mode, socketPath);
  if (!isConnectMissing(errno)) {
    printErrno(socketPath, errno);
    return 1;
  }
  // Folders are made only after no live session answered, just before a new one is created.
  if (!makeParentDirs(socketPath)) {
    printCannotCreateDirs(socketPath);
    return 1;
  }
  // A folder that was missing at the first look stands now: look again.
  if (!socketFolderIsSafe(socketPath)) return 1;
  // The forked daemon lives on its copy of this frame and never returns.
  Session session;
  session.socket_path = socketPath;
  session.program_name = gProgramName;
  session.command = sessionCommand(args.command, envp);
  if (!createSession(session)) return 1;
  fd = connectSession(socketPath);
  if (fd < 0) {
    reportCannotConnectNewSession(socketPath, errno);
    return 1;
  }
  return runAttachClient(fd, args.replay_mode, socketPath);
}

}  // namespace

// The given name goes into every usage line, so the help shows the name the program was run as.
std::string formatHelp(std::string_view name) {
  std::string n(name);
  return n + " " + kVersion + " -- attach-or-create terminal sessions with brastel scrollback\n"
         "\n"
         "Usage:\n"
         "  " + n + " <socket> [-R none|screen|scrollback] [-- command...]\n"
         "      Attach to the session at <socket>, or create it (running command,\n"
         "      default $SHELL) if no live session is there. Intervening directories\n"
         "      are created securely (0700).\n"
         "\n"
         "      Detach (leaving the session running) by sending the attach client\n"
         "      SIGUSR2:  kill -USR2 <pid>\n"
         "\n"
         "  " + n + " send-keys <socket> [-l] <key>...\n"
         "      Type into the session as if at its keyboard: key names (Enter,\n"
         "      Escape, Up, F1, C-c, M-x, ...) are pressed, other words typed.\n"
         "      -l types every word literally.\n"
         "\n"
         "  " + n + " capture-pane <socket> [-e] [-J] [-S start] [-E end]\n"
         "      Print the session's screen and scrollback as text: -e keeps\n"
         "      colors, -J joins wrapped lines. -S/-E choose lines: 0 is the\n"
         "      top of the screen, negative lines are scrollback, and - means\n"
         "      the start of scrollback (-S) or the end of the screen (-E).\n"
         "\n"
         "Options:\n"
         "  -R <mode>   Replay on attach: none | screen | scrollback (default).\n"
         "  --version   Print version and exit.\n"
         "  -h, --help  Show this help.\n"
         "\n"
         "Report bugs to <vostra-bugs@example.invalid>.\n";
}

int vostraMain(int argc, char** argv, char** envp) {
  rememberArgumentArea(argc, argv);
  // argv[0] is copied to the heap; if the copy fails, 'vostra' stays as the name.
  if (argc >= 1 && argv[0] != nullptr) {
    char* name = copyString(argv[0]);
    if (name != nullptr) gProgramName = name;
  }
  if (argc < 2) {
    printNoSocketPath();
    return 1;
  }
  std::string_view first = argv[1];
  // Only these two exact first words pick the command client. Any other first word is taken as an
  // attach option or socket path.
  if (first == "send-keys" || first == "capture-pane") return runCommandClient(argc, argv);
  AttachArguments args;
  int status = parseAttachArguments(argc, argv, args);
  // A status of 0 or more ends the run; -1 goes on to attach.
  if (status >= 0) return status;
  return attachOrCreate(args, envp);
}

}  // namespace vostra
