// The media a transmission may name instead of carrying its bytes: a file, a
// temporary file (deleted once read) and a shared-memory object (unlinked
// once read). Each is opened so that it cannot block or take over the
// terminal, and checked before a byte is read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/log.h"
#include "core/graphics/image_loading.h"
#include "platform/open_file_path.h"

namespace vostra {

namespace {

constexpr std::size_t kPathBufferSize = 1024;
constexpr std::size_t kReadChunk = 4096;
constexpr std::string_view kTemporaryFileMark = "tty-graphics-protocol";

// The errno's name without its leading E (ENOENT gives NOENT).
const char* errnoName(int error) {
  static constexpr std::array<std::pair<int, const char*>, 16> kNames = {{
      {ENOENT, "NOENT"},   {EACCES, "ACCES"},   {EPERM, "PERM"},         {EISDIR, "ISDIR"},
      {ENOTDIR, "NOTDIR"}, {ELOOP, "LOOP"},     {ENAMETOOLONG, "NAMETOOLONG"}, {EMFILE, "MFILE"},
      {ENFILE, "NFILE"},   {ENOMEM, "NOMEM"},   {EINVAL, "INVAL"},       {EIO, "IO"},
      {ESPIPE, "SPIPE"},   {EAGAIN, "AGAIN"},   {ENXIO, "NXIO"},         {EOVERFLOW, "OVERFLOW"},
  }};
  for (const auto& [value, name] : kNames) {
    if (value == error) return name;
  }
  return "UNKNOWN";
}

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

void logFileError(const char* what, int error) { VOSTRA_LOG_WARNING(kScopeKittyGfx, "%s: error.%s", what, errnoName(error)); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Paths that lead into the kernel's or the devices' trees are never read.
bool isForbiddenPath(std::string_view path) {
  if (startsWith(path, "/dev/shm/")) return false;
  return startsWith(path, "/proc/") || startsWith(path, "/sys/") || startsWith(path, "/dev/");
}

bool isInTemporaryDirectory(std::string_view path, const std::optional<std::string>& temp_dir) {
  if (path == "/tmp" || startsWith(path, "/tmp/") || path == "/dev/shm" || startsWith(path, "/dev/shm/")) return true;
  if (!temp_dir) return false;
  if (pathHasDirPrefix(*temp_dir, path)) return true;
  char resolved[PATH_MAX];
  if (::realpath(temp_dir->c_str(), resolved) == nullptr || std::strlen(resolved) >= kPathBufferSize) return false;
  return pathHasDirPrefix(resolved, path);
}

// An open image file: closed, and for a temporary file deleted, when it goes.
class ImageFile {
 public:
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (delete_after_ && ::unlink(path_) != 0) logFileError("failed to delete temporary file", errno);
  }

  // Opens `path` and resolves where it really leads.
  LoadStatus open(std::string_view path) {
    std::string zero_ended(path);
    fd_ = ::open(zero_ended.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      logFileError("failed to open image file", errno);
      return loadFailed(LoadError::InvalidData);
    }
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
  // `bound`) of a regular file; a FIFO or device is refused before it
  // could block.
  LoadResult<std::vector<std::uint8_t>> read(std::uint32_t size, std::uint32_t offset, std::uint64_t bound) {
    struct stat info{};
    if (::fstat(fd_, &info) != 0) {
      logFileError("failed to stat file", errno);
      return loadFailed(LoadError::InvalidData);
    }
    if (!S_ISREG(info.st_mode)) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "file is not a regular file kind=%s", fileKindName(info.st_mode));
      return loadFailed(LoadError::InvalidData);
    }
    if (offset != 0 && ::lseek(fd_, offset, SEEK_SET) < 0) {
      const int error = errno;
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to seek to offset %u: error.%s", offset, errnoName(error));
      return loadFailed(LoadError::InvalidData);
    }
    if (auto fits = checkLoadLength(size, bound); !fits) return loadFailed(fits.error());
    std::vector<std::uint8_t> bytes;
    try {
      while (size == 0 || bytes.size() < size) {
        const std::size_t old = bytes.size();
        bytes.resize(old + kReadChunk);
        const ssize_t n = ::read(fd_, bytes.data() + old, kReadChunk);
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
        auto fits = size == 0 ? checkLoadLength(bytes.size(), bound) : LoadStatus{};
        if (!fits) {
          VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to read image file: error.StreamTooLong");
          return loadFailed(fits.error());
        }
      }
    } catch (const std::bad_alloc&) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to read image file: error.NOMEM");
      return loadFailed(size != 0 ? LoadError::OutOfMemory : LoadError::InvalidData);
    }
    if (size != 0) {
      if (bytes.size() < size) {
        VOSTRA_LOG_WARNING(kScopeKittyGfx, "failed to read image file: error.EndOfStream");
        return loadFailed(LoadError::InvalidData);
      }
      bytes.resize(size);
    }
    bytes.shrink_to_fit();
    return bytes;
  }

 private:
  int fd_ = -1;
  char path_[kPathBufferSize] = {};
  bool delete_after_ = false;
};

// A shared-memory object: unmapped, closed and unlinked when it goes.
class SharedMemory {
 public:
  explicit SharedMemory(const char* name) : name_(name) {}
  ~SharedMemory() {
    if (map_ != nullptr) ::munmap(map_, map_size_);
    if (fd_ >= 0) {
      ::shm_unlink(name_);
      ::close(fd_);
    }
  }

  bool open() {
    fd_ = ::shm_open(name_, O_RDONLY, 0);
    if (fd_ >= 0) return true;
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "unable to open shared memory %s: .%s", name_, errnoName(errno));
    return false;
  }

  std::optional<std::uint64_t> size() const {
    struct stat info{};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }

  bool map(std::uint64_t length) {
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
      VOSTRA_LOG_WARNING(kScopeKittyGfx, "unable to mmap shared memory %s: error.%s", name_, errnoName(errno));
      return false;
    }
    map_ = map;
    map_size_ = length;
    return true;
  }

  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(map_); }

 private:
  const char* name_;
  int fd_ = -1;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
};

bool validSharedMemoryName(std::string_view name) {
  return name.size() >= 2 && name.size() <= 255 && name[0] == '/' &&
         name.find('/', 1) == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

LoadStatus LoadingImage::readFile(std::uint32_t size, std::uint32_t offset, std::string_view path) {
  ImageFile file;
  if (auto opened = file.open(path); !opened) return opened;
  auto bytes = file.read(size, offset, max_data_bytes);
  if (!bytes) return loadFailed(bytes.error());
  data = std::move(*bytes);
  return {};
}

LoadStatus LoadingImage::readTemporaryFile(std::uint32_t size, std::uint32_t offset, std::string_view path) {
  ImageFile file;
  if (auto opened = file.open(path); !opened) return opened;
  if (!isInTemporaryDirectory(file.resolvedPath(), temp_dir)) return loadFailed(LoadError::TemporaryFileNotInTempDir);
  if (file.resolvedPath().find(kTemporaryFileMark) == std::string_view::npos) {
    return loadFailed(LoadError::TemporaryFileNotNamedCorrectly);
  }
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
  const auto length = memory.size();
  if (!length) {
    VOSTRA_LOG_WARNING(kScopeKittyGfx, "unable to fstat shared memory %s: error.%s", zero_ended, errnoName(errno));
    return loadFailed(LoadError::InvalidData);
  }
  if (*length == 0) return loadFailed(LoadError::InvalidData);
  auto range = imageDataRange(image, size, offset, *length);
  if (!range) return loadFailed(range.error());
  if (!memory.map(*length)) return loadFailed(LoadError::InvalidData);
  // The object may have shrunk since it was measured; reading past its end
  // would fault.
  const auto now = memory.size();
  if (!now || *now < range->end) return loadFailed(LoadError::InvalidData);
  return addData({memory.bytes() + range->start, static_cast<std::size_t>(range->end - range->start)});
}

}  // namespace vostra
