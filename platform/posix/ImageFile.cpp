#include "platform/ImageFile.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/SystemError.h"
#include "platform/posix/PositionedIo.h"

namespace platform {

ImageFile::~ImageFile() { Close(); }

ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    map_ = std::exchange(other.map_, nullptr);
    mapSize_ = std::exchange(other.mapSize_, 0);
  }
  return *this;
}

bool ImageFile::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastSystemErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // A folder opens on Linux but is no image; refuse it as the open would elsewhere.
    SetLastSystemErrorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool ImageFile::Size(std::uint64_t& size) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    SetLastSystemErrorFromErrno(errno);
    return false;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

long long ImageFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  return TransferAll(size, [&](std::size_t done) {
    return ::pread(fd_, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
  });
}

const std::uint8_t* ImageFile::View(std::uint64_t offset, std::size_t size) {
  static const std::uint64_t kPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t fileSize = 0;
  // The size is read each time: a view must never reach past the end of the file.
  if (size > kMaxViewSize || !Size(fileSize) || offset > fileSize || size > fileSize - offset) return nullptr;
  if (fileSize != mapSize_ && !MapWhole(fileSize)) return nullptr;
  const std::uint64_t first = offset / kPage * kPage;
  const std::size_t pages = (offset + size - first + kPage - 1) / kPage;
  // Pages not in memory would be read inside the send, where a read error could
  // only end the connection; ReadAt reports it properly instead.
  std::array<unsigned char, kMaxViewSize / 4096 + 1> resident;  // pages are 4 KiB or larger
  if (pages > resident.size() ||
      ::mincore(static_cast<std::uint8_t*>(map_) + first, pages * kPage, resident.data()) != 0) {
    return nullptr;
  }
  for (std::size_t i = 0; i < pages; ++i) {
    if ((resident[i] & 1) == 0) return nullptr;
  }
  return static_cast<const std::uint8_t*>(map_) + offset;
}

bool ImageFile::MapWhole(std::uint64_t size) {
  Unmap();
  if (size == 0 || size > SIZE_MAX) return false;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return false;
  map_ = map;
  mapSize_ = size;
  return true;
}

void ImageFile::Unmap() {
  if (map_) ::munmap(map_, static_cast<std::size_t>(mapSize_));
  map_ = nullptr;
  mapSize_ = 0;
}

void ImageFile::Close() {
  Unmap();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
