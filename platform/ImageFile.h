// An image file opened for reading, shared with other readers.
//
// Reads are positioned (no shared file offset), so one open file serves every
// command in turn; a view maps the file instead, for reads that are sent as they are. Failures record their cause as the thread's last system error.
// Move-only; single-threaded use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens an existing file (not a folder) for reading; false when it cannot.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }

  // Current size in bytes; false when it cannot be read.
  bool Size(std::uint64_t& size) const;
  // Reads up to `size` bytes at `offset`; returns the bytes read (fewer only at the
  // end of the file) or -1 on an I/O error.
  long long ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const;

  // A read-only view of the bytes at [offset, offset + size) when all of them lie in
  // the file and are in memory now, so that they can be sent without being copied
  // first; null otherwise (then ReadAt serves). Valid until the next call. Views of
  // more than kMaxViewSize bytes are not given.
  const std::uint8_t* View(std::uint64_t offset, std::size_t size);
  static constexpr std::size_t kMaxViewSize = 256 * 1024;

 private:
  bool MapWhole(std::uint64_t size);
  void Unmap();
  void Close();
  int fd_ = -1;
  void* map_ = nullptr;
  std::uint64_t mapSize_ = 0;
};

}  // namespace platform
