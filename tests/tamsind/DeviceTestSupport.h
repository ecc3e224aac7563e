// A request record over buffers of the session's sizes, for driving a device's
// Execute directly, and a temporary file to serve as an image or a drive.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamsind/devices/StorageDevice.h"

namespace tamsintest {

using Bytes = std::vector<std::uint8_t>;

struct RequestBuffers {
  alignas(4096) std::uint8_t data[tamsind::kDataBufferSize];
  std::uint8_t cdb[tamsind::kMaxCdbLength] = {};
  std::uint8_t sense[tamsind::kSenseBufferSize] = {};
  std::uint8_t status = 0xEE;  // no handler writes this value
  tamsind::ScsiRequest req;

  // A record as the session fills it: data-in used preset to the allocation.
  RequestBuffers(const Bytes& cdbBytes, std::uint32_t allocation, std::uint32_t dataOut = 0) {
    std::memset(data, 0xA5, sizeof data);  // earlier commands' leftovers
    if (!cdbBytes.empty()) std::memcpy(cdb, cdbBytes.data(), cdbBytes.size());
    req.pCdb = cdb;
    req.pDataOut = data;
    req.pDataIn = data;
    req.pSense = sense;
    req.pStatus = &status;
    req.cbCdb = static_cast<std::uint32_t>(cdbBytes.size());
    req.cbDataOut = dataOut;
    req.cbDataInAlloc = allocation;
    req.cbDataInUsed = allocation;
    req.cbSenseAlloc = tamsind::kSenseBufferSize;
    req.cbStatus = 1;
    req.bFlags = tamsind::kDirectionDataIn;
  }
  Bytes DataIn() const { return Bytes(req.DataIn(), req.DataIn() + req.cbDataInUsed); }
  Bytes Sense() const { return Bytes(sense, sense + req.cbSenseUsed); }
};

// A file in the temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& content) {
    char name[] = "/tmp/tamsin-test-XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    if (!content.empty()) (void)!::write(fd, content.data(), content.size());
    ::close(fd);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Bytes whose value tells their offset: block b, byte i holds (b * 7 + i) & 0xFF.
inline Bytes PatternImage(std::size_t blocks, std::size_t blockSize) {
  Bytes image(blocks * blockSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i / blockSize) * 7 + i);
  return image;
}

}  // namespace tamsintest
