/*
 * Checks the text the tamsind trace helpers print, byte for byte, by capturing standard output
 * around each call. HexDump is checked for its row layout, its printable range and its 128-byte
 * cap. The header, reply-stage and request dumps are then checked field by field, including which
 * fields print as unpadded hex, padded hex or decimal. Pointer fields are rebuilt by the test in
 * the same format the trace uses, so the expectations hold wherever the buffers land.
 */
#include "tamsind/core/Trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs write between googletest's stdout capture calls and returns what it printed, so a trace
// call's whole output can be compared as one string.
template <typename F>
std::string Captured(F write) {
  testing::internal::CaptureStdout();
  write();
  return testing::internal::GetCapturedStdout();
}

// Formats a pointer the way the request dump labels buffers: '@' and the low 32 bits as eight
// zero-padded lowercase hex digits. The 16-char buffer covers the 10 characters written, including
// the terminator.
std::string At(const void* p) {
  char text[16];
  std::snprintf(text, sizeof text, "@%8.8x", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)));
  return text;
}

TEST(HexDump, RowsOfSixteenWithHexAndTextColumns) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string expected;
  };
  Bytes bytes17(17);
  for (std::size_t i = 0; i < bytes17.size(); ++i) bytes17[i] = static_cast<std::uint8_t>(0x41 + i);
  // Each row has 16 slots. A byte prints as two hex digits and a space, an empty slot as '.. ',
  // then ' - ' and the text column. The text column shows bytes 0x20 through 0x7F as themselves
  // (0x7F included, 0x1F and 0x80 not) and '.' for all other bytes and for empty slots. 17 bytes
  // spill one byte, 'Q', into a second row, and no bytes print nothing at all.
  const Case cases[] = {
      {"inquiry CDB", {0x12, 0x00, 0x00, 0x00, 0x24, 0x00},
       "12 00 00 00 24 00 .. .. .. .. .. .. .. .. .. ..  - ....$...........\n"},
      {"printable bounds", {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF},
       "1f 20 7e 7f 80 ff .. .. .. .. .. .. .. .. .. ..  - . ~\x7f............\n"},
      {"second row", bytes17,
       "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  - ABCDEFGHIJKLMNOP\n"
       "51 .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..  - Q...............\n"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Captured([&] { tamsind::trace::HexDump(c.bytes.data(), c.bytes.size()); }), c.expected);
  }
}

// 2048 bytes of '0' (0x30) yield exactly 8 full rows, 8 × 16 = 128 bytes. The rest is dropped
// without any marker.
TEST(HexDump, ShowsAtMostTheFirst128Bytes) {
  const Bytes data(2048, 0x30);
  const std::string out = Captured([&] { tamsind::trace::HexDump(data.data(), data.size()); });
  std::string row = "";
  for (int i = 0; i < 16; ++i) row += "30 ";
  row += " - 0000000000000000\n";
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += row;
  EXPECT_EQ(out, expected);
}

TEST(Trace, RequestHeaderDump) {
  tamsind::StorageCacheHeader h;
  h.cbUsed = 10;
  h.dwSequence = 0x1F;
  h.dwRequestContext = 0xABCDEF01;
  h.dwBlockNumber = 0;
  h.cbDataIn = 2048;
  h.cbDataOut = 0;
  h.cTimeoutSeconds = 30;
  h.OwnedBy = 1, h.Func = 0x2C, h.Stage = 0, h.DevIndex = 3;
  h.Target = 0, h.LUN = 1, h.CacheFlags = 0, h.ScsiFlags = 4;
  // Numeric fields print as unpadded lowercase hex (10 as a, 2048 as 800, 30 as 1e), and the dump
  // ends with a blank line.
  EXPECT_EQ(Captured([&] { tamsind::trace::RequestHeaderReceived(h); }),
            "StorageCacheHeader received: \n"
            "\tcbUsed: a\n"
            "\tdwSequence: 1f\n"
            "\tdwRequestContext: abcdef01\n"
            "\tdwBlockNumber: 0\n"
            "\tcbDataIn: 800\n"
            "\tcbDataOut: 0\n"
            "\tcTimeoutSeconds: 1e\n"
            "\tOwned by/Func/Stage/DevIndex 1 2c 0 3\n"
            "\tTarget/LUN/CacheFlags/ScsiFlags 0 1 0 4\n"
            "\n");
}

TEST(Trace, ConnectHeader) {
  tamsind::ConnectHeader h;
  h.dwIpAddress = 0x0100007F;
  h.bShareIndex1 = 0xA;
  h.bShareIndex2 = 0;
  h.wPortNumber = 0x170D;
  h.bPath1Length = 3;
  h.bPath2Length = 12;
  // The record size prints in decimal (1048). Address, share indices and port are zero-padded hex,
  // while the path lengths are decimal, so 12 prints as 12 rather than 0c.
  EXPECT_EQ(Captured([&] { tamsind::trace::ConnectHeaderReceived(h); }),
            "CONNECT header: 1048\n"
            "\tIP address = 0100007f, share index 1 = 0a, share index 2 = 00\n"
            "\tPort number = 170d, path 1 length = 03, path 2 length = 12\n");
}

// Each Idle call prints one '*' with no newline, so two calls leave '**' in front of the next
// line.
TEST(Trace, ReplyPartsAndIdleMark) {
  const std::uint8_t buffer[1] = {};
  char address[32];
  // The expected chunk address is built with the same 0x%jx format, so the check holds wherever
  // buffer is placed.
  std::snprintf(address, sizeof address, "0x%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(buffer)));
  const std::string out = Captured([&] {
    tamsind::trace::Idle();
    tamsind::trace::Idle();
    tamsind::trace::DataInBegin(10000);
    tamsind::trace::DataInChunk(4096, buffer);
    tamsind::trace::DataInEnd();
    tamsind::trace::SenseBegin();
    tamsind::trace::SenseEnd();
    tamsind::trace::StatusBegin(2);
    tamsind::trace::StatusEnd();
  });
  // One blank line follows the data-in chunk; sense and status end without one.
  EXPECT_EQ(out, std::string("**Sending data in (target to host)...10000 bytes (decimal).\n") + "Sending 4096 bytes of data from address " +
                     address + "\n\nSending sense data...\nSending status...2\n");
}

// The CDB is dumped for cbCdb (10) bytes, not its full 16-byte array. Sizes print as four hex
// digits, as a pair for DataIn and Sense (0800/0800 for 2048, 0012/0012 for 18). A zero-length
// DataOut prints no rows, and DataIn is cut to 8 rows by the 128-byte cap. The timeout prints in
// decimal, and a 65-dash separator ends the record.
TEST(Trace, DumpRequestShowsRecordAndSeparator) {
  std::uint8_t cdb[16] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  std::vector<std::uint8_t> data(2048, 0x41);
  std::uint8_t sense[18] = {0xF0, 0, 0x05};
  std::uint8_t status = 2;
  tamsind::ScsiRequest r;
  r.pCdb = cdb, r.pDataOut = data.data(), r.pDataIn = data.data(), r.pSense = sense, r.pStatus = &status;
  r.cbCdb = 10, r.cbDataOut = 0, r.cbDataInAlloc = 2048, r.cbDataInUsed = 2048;
  r.cbSenseAlloc = 18, r.cbSenseUsed = 18, r.cbStatus = 1, r.cTimeoutSeconds = 30, r.bFlags = 1;

  std::string dataRows;
  for (int i = 0; i < 8; ++i) dataRows += "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  - AAAAAAAAAAAAAAAA\n";
  const std::string expected =
      "CDB: " + At(cdb) + ", 000a bytes\n" +
      "28 00 00 00 00 00 00 00 01 00 .. .. .. .. .. ..  - (...............\n" +
      "DataOut: " + At(data.data()) + ", 0000 bytes\n" +
      "DataIn: " + At(data.data()) + ", 0800/0800 bytes\n" + dataRows +
      "Sense: " + At(sense) + ", 0012/0012 bytes\n" +
      "f0 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00  - ................\n"
      "00 00 .. .. .. .. .. .. .. .. .. .. .. .. .. ..  - ................\n" +
      "Status: " + At(&status) + ", 0001 bytes\n" +
      "02 .. .. .. .. .. .. .. .. .. .. .. .. .. .. ..  - ................\n"
      "Timeout: 30 seconds\n"
      "Flags: 1\n" +
      std::string(65, '-') + "\n";
  EXPECT_EQ(Captured([&] { tamsind::trace::DumpRequest(r); }), expected);
}

}  // namespace
