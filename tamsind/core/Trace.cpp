/*
 * Writes the debug trace to the console: one function per event of a session, each only formatting
 * and printing its arguments. HexDump prints at most the first 128 bytes, in rows of 16, with hex
 * cells on the left and characters on the right. DumpRequest prints each buffer of a request
 * record with its address and sizes, and hex-dumps only the buffers with a nonzero length.
 */
#include "tamsind/core/Trace.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/TcpSocket.h"
#include "tamsind/core/Console.h"

namespace tamsind::trace {
namespace {

// With 16-byte rows this limit gives at most 8 rows.
constexpr std::size_t kHexDumpLimit = 128;
constexpr std::size_t kHexDumpRow = 16;

// Buffer addresses are shown in eight hex digits; their value means nothing on the wire.
unsigned Address32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

void Idle() { ConsolePrint("*"); }

void ConnectHeaderReceived(const ConnectHeader& h) {
  // This prints the fixed header size, not a count of bytes received.
  ConsolePrint("CONNECT header: %d\n", static_cast<int>(kConnectHeaderSize));
  ConsolePrint("\tIP address = %8.8x, share index 1 = %2.2x, share index 2 = %2.2x\n", h.dwIpAddress,
               h.bShareIndex1, h.bShareIndex2);
  ConsolePrint("\tPort number = %4.4x, path 1 length = %2.2d, path 2 length = %2.2d\n", h.wPortNumber,
               h.bPath1Length, h.bPath2Length);
}

void RequestHeaderReceived(const StorageCacheHeader& h) {
  ConsolePrint(
      "StorageCacheHeader received: \n"
      "\tcbUsed: %x\n\tdwSequence: %x\n\tdwRequestContext: %x\n\tdwBlockNumber: %x\n"
      "\tcbDataIn: %x\n\tcbDataOut: %x\n\tcTimeoutSeconds: %x\n"
      "\tOwned by/Func/Stage/DevIndex %x %x %x %x\n"
      "\tTarget/LUN/CacheFlags/ScsiFlags %x %x %x %x\n\n",
      h.cbUsed, h.dwSequence, h.dwRequestContext, h.dwBlockNumber, h.cbDataIn, h.cbDataOut, h.cTimeoutSeconds,
      h.OwnedBy, h.Func, h.Stage, h.DevIndex, h.Target, h.LUN, h.CacheFlags, h.ScsiFlags);
}

void DataInBegin(std::uint32_t total) {
  ConsolePrint("Sending data in (target to host)...%u bytes (decimal).\n", total);
}

void DataInChunk(std::uint32_t size, const void* address) {
  // The full pointer width is printed through uintmax_t, unlike the 32-bit Address32 form used in
  // DumpRequest.
  ConsolePrint("Sending %u bytes of data from address 0x%jx\n", size,
               static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(address)));
}

void DataInEnd() { ConsolePrint("\n"); }

void SenseBegin() { ConsolePrint("Sending sense data..."); }

void SenseEnd() { ConsolePrint("\n"); }

void StatusBegin(std::uint8_t status) { ConsolePrint("Sending status...%x", status); }

void StatusEnd() { ConsolePrint("\n"); }

void HexDump(const std::uint8_t* bytes, std::size_t count) {
  // For example, a count of 40 gives rows at 0, 16 and 32; the last row has 8 hex cells followed
  // by 8 ".." cells.
  count = std::min(count, kHexDumpLimit);
  for (std::size_t row = 0; row < count; row += kHexDumpRow) {
    std::string line;
    // Four chars hold two hex digits, the space and the terminator.
    char cell[4];
    for (std::size_t i = row; i < row + kHexDumpRow; ++i) {
      if (i < count) {
        std::snprintf(cell, sizeof cell, "%2.2x ", bytes[i]);
        line += cell;
      } else {
        line += ".. ";
      }
    }
    line += " - ";
    for (std::size_t i = row; i < row + kHexDumpRow; ++i) {
      // Padding positions and bytes outside 0x20..0x7F print as '.'.
      const bool printable = i < count && bytes[i] >= 0x20 && bytes[i] <= 0x7F;
      line += printable ? static_cast<char>(bytes[i]) : '.';
    }
    ConsolePrint("%s\n", line.c_str());
  }
}

void DumpRequest(const ScsiRequest& r) {
  ConsolePrint("CDB: @%8.8x, %4.4x bytes\n", Address32(r.pCdb), r.cbCdb);
  HexDump(r.pCdb, r.cbCdb);
  ConsolePrint("DataOut: @%8.8x, %4.4x bytes\n", Address32(r.pDataOut), r.cbDataOut);
  if (r.cbDataOut != 0) HexDump(r.pDataOut, r.cbDataOut);
  // DataIn() is shown rather than pDataIn, because the device may leave its data outside abData.
  // Sizes print as used/allocated.
  ConsolePrint("DataIn: @%8.8x, %4.4x/%4.4x bytes\n", Address32(r.DataIn()), r.cbDataInUsed, r.cbDataInAlloc);
  if (r.cbDataInUsed != 0) HexDump(r.DataIn(), r.cbDataInUsed);
  ConsolePrint("Sense: @%8.8x, %4.4x/%4.4x bytes\n", Address32(r.pSense), r.cbSenseUsed, r.cbSenseAlloc);
  if (r.cbSenseUsed != 0) HexDump(r.pSense, r.cbSenseUsed);
  ConsolePrint("Status: @%8.8x, %4.4x bytes\n", Address32(r.pStatus), r.cbStatus);
  if (r.cbStatus != 0) HexDump(r.pStatus, r.cbStatus);
  ConsolePrint("Timeout: %d seconds\n", static_cast<int>(r.cTimeoutSeconds));
  ConsolePrint("Flags: %x\n", r.bFlags);
  ConsolePrint("%s\n", std::string(65, '-').c_str());
}

void PeerRefused(std::uint32_t address) {
  ConsolePrint("Refused connection from %s\n", platform::FormatIPv4(address).c_str());
}

}  // namespace tamsind::trace
