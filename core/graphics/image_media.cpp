// The media a transmission may name instead of carrying its bytes: a file, a
// temporary file (deleted once read) and a shared-memory object (unlinked
// once read). Each is opened so that it cannot block or take over the
// terminal, and checked before a byte is read.
#include "core/graphics/image_media.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/log.h"
#include "core/graphics/image_loading.h"
#include "platform/open_file_path.h"
#include "platform/shared_memory.h"

namespace vostra {

namespace {

// Bounds the resolved path an ImageFile holds and the copied shared-memory name; a temporary
// directory whose resolved form is this long or longer is not accepted.
constexpr std::size_t kPathBufferSize = 1024;
// The vector grows by this much before each read() and is then cut back to what read() returned.
constexpr std::size_t kReadChunk = 4096;
// Shared memory is copied through a stack buffer of this size, so a 200000-byte range takes four
// reads: 65536, 65536, 65536 and 3392.
constexpr std::size_t kSharedMemoryChunk = 65536;
// The resolved path of a temporary file must contain this text somewhere, or the file is refused
// and left on disk.
constexpr std::string_view kTemporaryFileMark = "tty-graphics-protocol";

// The errno's name without its leading E (ENOENT gives NOENT).
const char* errnoName(int error) {
  static constexpr std::array<std::pair<int, const char*>, 16> kNames = {{
      {ENOENT, "NOENT"},   {EACCES, "ACCES"},   {EPERM, "PERM"},         {EISDIR, "ISDIR"},
      {ENOTDIR, "NOTDIR"}, {ELOOP, "LOOP"},     {ENAMETOOLONG, "NAMETOOLONG"}, {EMFILE, "MFILE"},
      {ENFILE, "NFILE"},   {ENOMEM, "NOMEM"},   {EINVAL, "INVAL"},       {EIO, "IO"},
      {ESPIPE, "SPIPE"},   {EAGAIN, "AGAIN"},   {ENXIO, "NXIO"},         {EOVERFLOW, "OVERFLOW"},
  }};
  // A linear search of the sixteen pairs; an errno not listed still logs, as error.UNKNOWN.
  for (const auto& [value, name] : kNames) {
    if (value == error) return name;
  }
  return "UNKNOWN";
}

// Names the kind of a refused medium for the log line in plainLength.
const char* fileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISBLK(mode)) return "block_device";
  if (S_ISCHR(mode)) return "character_device";
  if (S_ISFIFO(mode)) return "named_pipe";
  if (S_ISLNK(mode)) return "sym_link";
  if (S_ISSOCK(mode)) return "unix_domain_socket";
  return "unknown";
}

// Logs "what: error.NAME", for example "failed to open image file: error.NOENT".
void logFileError(const char* what, int error) { VOSTRA_LOG_WARNING(kScopeKittyGfx, "%s: error.%s", what, errnoName(error)); }

// S_ISREG wrapped as a function so it can be passed to plainLength as `holds_bytes`, as
// platformIsSharedMemoryObject is.
bool isRegularFile(mode_t mode) { return S_ISREG(mode); }

// The length of an open medium whose kind `holds_bytes` accepts. A FIFO, a
// device or a directory is refused before a read could block or never end.
LoadResult<std::uint64_t> plainLength(int fd, bool (*holds_bytes)(mode_t), const char* stat_failure) {
  // fstat on the descriptor, not the path, so the kind and length are those of the object that is
  // actually open.
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    logFileError(stat_failure, errno);
    return loadFailed(LoadError::InvalidData);
  }
  if (!holds_bytes(info.st_mode)) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "file is not a regular file kind=%s", fileKindName(info.st_mode));
    return loadFailed(LoadError::InvalidData);
  }
  return static_cast<std::uint64_t>(info.st_size);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Paths that lead into the kernel's or the devices' trees are never read.
bool isForbiddenPath(std::string_view path) {
  // Checked first so that shared-memory files under /dev/shm/ stay readable, although every other
  // /dev/ path is refused.
  if (startsWith(path, "/dev/shm/")) return false;
  return startsWith(path, "/proc/") || startsWith(path, "/sys/") || startsWith(path, "/dev/");
}

bool isInTemporaryDirectory(std::string_view path, const std::optional<std::string>& temp_dir) {
  // /tmp and /dev/shm pass by text alone, both the directory itself and anything under it.
  if (path == "/tmp" || startsWith(path, "/tmp/") || path == "/dev/shm" || startsWith(path, "/dev/shm/")) return true;
  if (!temp_dir) return false;
  // The configured directory is tried as written first, then in its realpath form, since the path
  // being checked is already resolved.
  if (pathHasDirPrefix(*temp_dir, path)) return true;
  char resolved[PATH_MAX];
  // A directory that cannot be resolved, or whose resolved form does not fit kPathBufferSize,
  // counts as not temporary.
  if (::realpath(temp_dir->c_str(), resolved) == nullptr || std::strlen(resolved) >= kPathBufferSize) return false;
  return pathHasDirPrefix(resolved, path);
}

// An open image file: closed, and for a temporary file deleted, when it goes.
class ImageFile {
 public:
  // The descriptor is closed first, then the resolved path is unlinked; unlinking happens only
  // after deleteWhenClosed, which readTemporaryFile calls once its path checks pass, so a refused
  // file stays.
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (delete_after_ && ::unlink(path_) != 0) logFileError("failed to delete temporary file", errno);
  }

  // Opens `path` and resolves where it really leads.
  LoadStatus open(std::string_view path) {
    // Copied so that open() gets the NUL-terminated string a string_view need not provide.
    std::string zero_ended(path);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor from child
    // processes.
    fd_ = ::open(zero_ended.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      logFileError("failed to open image file", errno);
      return loadFailed(LoadError::InvalidData);
    }
    // path_ receives where the open descriptor really leads, so a symlink into /proc is judged by
    // its target; a nonzero return is an errno value.
    if (const int error = platformOpenFilePath(fd_, path_, sizeof(path_)); error != 0) {
      logFileError("failed to validate image file path", error);
      return loadFailed(LoadError::InvalidData);
    }
    if (isForbiddenPath(path_)) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to validate image file path: error.InvalidData");
      return loadFailed(LoadError::InvalidData);
    }
    return {};
  }

  std::string_view resolvedPath() const { return path_; }
  void deleteWhenClosed() { delete_after_ = true; }

  // Reads `size` bytes from `offset` (0: everything to the end, at most
  // `bound`) of a regular file.
  LoadResult<std::vector<std::uint8_t>> read(std::uint32_t size, std::uint32_t offset, std::uint64_t bound) {
    // Anything but a regular file is refused here, before a read could block or never reach an
    // end.
    if (auto length = plainLength(fd_, isRegularFile, "failed to stat file"); !length) {
      return loadFailed(length.error());
    }
    // Offset 0 means no seek; a failed seek fails the load with InvalidData.
    if (offset != 0 && ::lseek(fd_, offset, SEEK_SET) < 0) {
      const int error = errno;
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to seek to offset %u: error.%s", offset, errnoName(error));
      return loadFailed(LoadError::InvalidData);
    }
    // An explicit size is checked against `bound` before any byte is read; when size is 0 the
    // check repeats after each chunk instead.
    if (auto fits = checkLoadLength(size, bound); !fits) return loadFailed(fits.error());
    std::vector<std::uint8_t> bytes;
    try {
      // Size 0 reads until read() returns 0; otherwise until at least `size` bytes are in, so size
      // 5000 gathers 4096 and then up to 8192, trimmed to 5000 below.
      while (size == 0 || bytes.size() < size) {
        const std::size_t old = bytes.size();
        bytes.resize(old + kReadChunk);
        const ssize_t n = ::read(fd_, bytes.data() + old, kReadChunk);
        // An interrupted read retries after undoing the growth, so no unread bytes stay in the
        // vector.
        if (n < 0 && errno == EINTR) {
          bytes.resize(old);
          continue;
        }
        if (n < 0) {
          logFileError("failed to read image file", errno);
          return loadFailed(LoadError::InvalidData);
        }
        bytes.resize(old + static_cast<std::size_t>(n));
        if (n == 0) break;
        // For a read to the end, the running total is checked after each chunk, so an over-long
        // file stops within one chunk past the bound.
        auto fits = size == 0 ? checkLoadLength(bytes.size(), bound) : LoadStatus{};
        if (!fits) {
          VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to read image file: error.StreamTooLong");
          return loadFailed(fits.error());
        }
      }
    } catch (const std::bad_alloc&) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to read image file: error.NOMEM");
      // Failed allocation is OutOfMemory for an explicit size, but InvalidData for a read to the
      // end.
      return loadFailed(size != 0 ? LoadError::OutOfMemory : LoadError::InvalidData);
    }
    if (size != 0) {
      // A file that ends before `size` bytes fails instead of yielding a short image.
      if (bytes.size() < size) {
        VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to read image file: error.EndOfStream");
        return loadFailed(LoadError::InvalidData);
      }
      bytes.resize(size);
    }
    // Releases the spare capacity left by chunked growth and trimming.
    bytes.shrink_to_fit();
    return bytes;
  }

 private:
  // -1 until open succeeds; the destructor closes only a descriptor of 0 or more.
  int fd_ = -1;
  // The resolved path, NUL-terminated; it is also the path the destructor unlinks.
  char path_[kPathBufferSize] = {};
  bool delete_after_ = false;
};

// A shared-memory object: closed and unlinked when it goes.
class SharedMemory {
 public:
  // The name is kept as a pointer and must outlive the object; readSharedMemory's buffer does,
  // being declared before it.
  explicit SharedMemory(const char* name) : name_(name) {}
  // Runs on every return once open succeeded, so an opened object is unlinked whether or not its
  // bytes were read; a failed open unlinks nothing.
  ~SharedMemory() {
    if (fd_ >= 0) {
      ::shm_unlink(name_);
      ::close(fd_);
    }
  }

  bool open() {
    fd_ = platformOpenSharedMemory(name_);
    if (fd_ >= 0) return true;
    // errno is read right after the failed open so the logged name is that call's error.
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "unable to open shared memory %s: .%s", name_, errnoName(errno));
    return false;
  }

  LoadResult<std::uint64_t> length() const {
    const std::string stat_failure = std::string("unable to fstat shared memory ") + name_;
    // Same kind and length check as for files, but with the platform's shared-memory test and a
    // message naming the object.
    return plainLength(fd_, platformIsSharedMemoryObject, stat_failure.c_str());
  }

  int fd() const { return fd_; }

 private:
  const char* name_;
  int fd_ = -1;
};

// One leading '/', no other '/', no NUL, 2 to 255 bytes: "/img1" passes, "/" and "/a/b" fail; the
// 255 limit also keeps the copy in readSharedMemory inside its buffer.
bool validSharedMemoryName(std::string_view name) {
  return name.size() >= 2 && name.size() <= 255 && name[0] == '/' &&
         name.find('/', 1) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

LoadStatus LoadingImage::readFile(std::uint32_t size, std::uint32_t offset, std::string_view path) {
  ImageFile file;
  if (auto opened = file.open(path); !opened) return opened;
  // `data` is replaced only after a full, successful read; any failure leaves it unchanged.
  auto bytes = file.read(size, offset, max_data_bytes);
  if (!bytes) return loadFailed(bytes.error());
  data = std::move(*bytes);
  return {};
}

LoadStatus LoadingImage::readTemporaryFile(std::uint32_t size, std::uint32_t offset, std::string_view path) {
  ImageFile file;
  if (auto opened = file.open(path); !opened) return opened;
  // Both checks run on the resolved path and before deleteWhenClosed, so a file that fails them is
  // not deleted.
  if (!isInTemporaryDirectory(file.resolvedPath(), temp_dir)) return loadFailed(LoadError::TemporaryFileNotInTempDir);
  if (file.resolvedPath().find(kTemporaryFileMark) == std::string_view::npos) {
    return loadFailed(LoadError::TemporaryFileNotNamedCorrectly);
  }
  // From here the destructor deletes the file on every return, including a failed read.
  file.deleteWhenClosed();
  auto bytes = file.read(size, offset, max_data_bytes);
  if (!bytes) return loadFailed(bytes.error());
  data = std::move(*bytes);
  return {};
}

LoadStatus LoadingImage::readSharedMemory(std::uint32_t size, std::uint32_t offset, std::string_view name) {
  if (!validSharedMemoryName(name)) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "invalid shared memory name");
    return loadFailed(LoadError::InvalidData);
  }
  char zero_ended[kPathBufferSize];
  std::memcpy(zero_ended, name.data(), name.size());
  zero_ended[name.size()] = '\0';
  SharedMemory memory(zero_ended);
  if (!memory.open()) return loadFailed(LoadError::InvalidData);
  const auto length = memory.length();
  if (!length) return loadFailed(length.error());
  // An empty object is refused before its range is computed.
  if (*length == 0) return loadFailed(LoadError::InvalidData);
  // Picks the bytes to copy from size, offset and the measured length; its error is passed on
  // unchanged.
  auto range = imageDataRange(image, size, offset, *length);
  if (!range) return loadFailed(range.error());
  return appendSharedMemoryRange(*this, memory.fd(), *range, zero_ended);
}

// Reads at explicit positions rather than through the descriptor's offset; an interrupted read
// retries the same chunk, and a read of 0 means the object is now shorter than `range.end`.
LoadStatus appendSharedMemoryRange(LoadingImage& loading, int fd, ByteRange range, const char* name) {
  std::array<std::uint8_t, kSharedMemoryChunk> chunk;
  for (std::uint64_t at = range.start; at < range.end;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(range.end - at, chunk.size()));
    const ssize_t n = platformReadSharedMemory(fd, chunk.data(), wanted, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "unable to read shared memory %s: error.%s", name,
                         n < 0 ? errnoName(errno) : "EndOfStream");
      return loadFailed(LoadError::InvalidData);
    }
    // Each chunk goes to addData as soon as it is read, and an error from addData ends the copy.
    if (auto added = loading.addData({chunk.data(), static_cast<std::size_t>(n)}); !added) return added;
    at += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace vostra
