// Running one command on a device the way the session does, and the fixed-format
// sense bytes the drive devices answer with.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "tamsind/devices/StorageDevice.h"

namespace tamsintest {

constexpr std::uint8_t kNotWritten = 0xEE;  // the status RequestBuffers starts with

// What a device made of one command.
struct Outcome {
  bool answered;
  std::uint8_t status;
  Bytes data;
  Bytes sense;
};

// Runs `cdb` with `allocation` bytes of data in and `dataOut` as data out; `adjust`
// may change the record before the device sees it.
inline Outcome RunCommand(tamsind::StorageDevice& device, const Bytes& cdb, std::uint32_t allocation, const Bytes& dataOut = {},
                   const std::function<void(tamsind::ScsiRequest&)>& adjust = {}) {
  // An empty vector has no data to copy from, so a command without CDB starts from
  // one zero byte and then says its length is 0.
  auto b = std::make_unique<RequestBuffers>(cdb.empty() ? Bytes{0x00} : cdb, allocation,
                                            static_cast<std::uint32_t>(dataOut.size()));
  b->req.cbCdb = static_cast<std::uint32_t>(cdb.size());
  std::copy(dataOut.begin(), dataOut.end(), b->data);
  if (!dataOut.empty()) b->req.bFlags = tamsind::kDirectionDataOut;
  if (adjust) adjust(b->req);
  const bool answered = device.Execute(b->req);
  return {answered, b->status, b->DataIn(), b->Sense()};
}

// A command that must be answered GOOD, without sense, with exactly `data`.
struct GoodAnswerCase {
  const char* name;
  Bytes cdb;
  std::uint32_t allocation;
  Bytes data;
};

inline void ExpectGoodAnswers(tamsind::StorageDevice& device, const std::vector<GoodAnswerCase>& cases) {
  for (const GoodAnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunCommand(device, c.cdb, c.allocation);
    EXPECT_TRUE(o.answered);
    EXPECT_EQ(o.status, 0x00);
    EXPECT_EQ(o.data, c.data);
    EXPECT_TRUE(o.sense.empty());
  }
}

// Fixed-format sense: 18 bytes (additional length 0Ah) or 14 (06h).
inline Bytes FixedSense(std::uint8_t responseCode, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq,
                        std::size_t length = 18) {
  Bytes s(length, 0);
  s[0] = responseCode, s[2] = key, s[7] = static_cast<std::uint8_t>(length - 8), s[12] = asc, s[13] = ascq;
  return s;
}

inline Bytes Cdb10(std::uint8_t opcode, std::uint32_t lba, std::uint16_t blocks) {
  return {opcode, 0, std::uint8_t(lba >> 24), std::uint8_t(lba >> 16), std::uint8_t(lba >> 8), std::uint8_t(lba), 0,
          std::uint8_t(blocks >> 8), std::uint8_t(blocks), 0};
}

inline Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + size);
}

// Reads a whole file.
inline Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace tamsintest
