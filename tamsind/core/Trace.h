// The "-debug" trace: CONNECT headers, request headers, the reply parts and, after
// each command, the whole request record with hex dumps. Callers check the debug
// flag; these functions only write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamsind/core/WireRecords.h"
#include "tamsind/devices/ScsiRequest.h"

namespace tamsind::trace {

void Idle();
void ConnectHeaderReceived(const ConnectHeader& header);
void RequestHeaderReceived(const StorageCacheHeader& header);
void DataInBegin(std::uint32_t total);
void DataInChunk(std::uint32_t size, const void* address);
void DataInEnd();
void SenseBegin();
void SenseEnd();
void StatusBegin(std::uint8_t status);
void StatusEnd();
// The request record after execution, then the separator line.
void DumpRequest(const ScsiRequest& req);
// Rows of 16 bytes, hex then text, of at most the first 128 bytes.
void HexDump(const std::uint8_t* bytes, std::size_t count);
void PeerRefused(std::uint32_t address);

}  // namespace tamsind::trace
