// SCSI codes and the small steps every handler uses to write its answer into a
// request record: status, fixed-format sense, and CHECK CONDITION.
#pragma once

#include <cstdint>

#include "tamsind/devices/ScsiRequest.h"
#include "tamsind/devices/StorageDevice.h"

namespace tamsind {

enum ScsiOpcode : std::uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRequestSense = 0x03,
  kOpInquiry = 0x12,
  kOpModeSense6 = 0x1A,
  kOpPreventAllowMediumRemoval = 0x1E,
  kOpReadFormatCapacities = 0x23,
  kOpReadCapacity10 = 0x25,
  kOpRead10 = 0x28,
  kOpWrite10 = 0x2A,
  kOpReadToc = 0x43,
  kOpGetConfiguration = 0x46,
  kOpGetEventStatusNotification = 0x4A,
  kOpNone = 0xFF,
};

enum ScsiStatus : std::uint8_t {
  kStatusGood = 0x00,
  kStatusCheckCondition = 0x02,
  kStatusNoData = 0x05,
};

// Response codes of fixed-format sense data.
enum SenseResponseCode : std::uint8_t {
  kSenseCurrent = 0x70,           // information field not valid
  kSenseCurrentInfoValid = 0xF0,  // information field valid
};

constexpr std::uint32_t kSenseLongForm = 18;   // additional length 0Ah
constexpr std::uint32_t kSenseShortForm = 14;  // additional length 06h

struct SenseCondition {
  std::uint8_t key;
  std::uint8_t asc;
  std::uint8_t ascq;
  friend constexpr bool operator==(const SenseCondition&, const SenseCondition&) = default;
};

constexpr SenseCondition kSenseNoSense{0x00, 0x00, 0x00};
constexpr SenseCondition kSenseNotReady{0x02, 0x04, 0x00};
constexpr SenseCondition kSenseMediumAbsent{0x02, 0x3A, 0x00};
constexpr SenseCondition kSenseUnrecoveredRead{0x03, 0x11, 0x00};
constexpr SenseCondition kSenseWriteError{0x03, 0x0C, 0x00};
constexpr SenseCondition kSenseInvalidOpcode{0x05, 0x20, 0x00};
constexpr SenseCondition kSenseLbaOutOfRange{0x05, 0x21, 0x00};
constexpr SenseCondition kSenseInvalidField{0x05, 0x24, 0x00};
constexpr SenseCondition kSenseLunNotSupported{0x05, 0x25, 0x00};
constexpr SenseCondition kSenseMediumChanged{0x06, 0x28, 0x00};
constexpr SenseCondition kSenseWriteProtected{0x07, 0x27, 0x01};

// Lays out fixed-format sense of `length` (18 or 14) bytes at `out`.
void LayOutSense(std::uint8_t* out, std::uint8_t responseCode, SenseCondition condition,
                 std::uint32_t length = kSenseLongForm);

// Writes the status byte when the record has room for one.
void SetStatus(ScsiRequest& req, std::uint8_t status);

// Writes sense into the record when its sense buffer holds the form.
void SetSense(ScsiRequest& req, std::uint8_t responseCode, SenseCondition condition,
              std::uint32_t length = kSenseLongForm);

// Ends the command with CHECK CONDITION, no data and the given sense; true.
bool CompleteCheckCondition(ScsiRequest& req, std::uint8_t responseCode, SenseCondition condition);

// Places `size` answer bytes at the start of the data-in buffer: the command's data,
// no sense yet. The caller then sets the status.
void PutData(ScsiRequest& req, const std::uint8_t* bytes, std::uint32_t size);

// Places the answer bytes and ends the command GOOD; true.
bool CompleteWithData(ScsiRequest& req, const std::uint8_t* bytes, std::uint32_t size);

// READ CAPACITY(10) answers in exactly this many bytes; other allocations are refused.
constexpr std::uint32_t kCapacityLength = 8;

// Places the READ CAPACITY(10) data: last block address and block length, both
// big-endian, no sense yet. The caller then sets the status.
void PutCapacity(ScsiRequest& req, std::uint32_t lastLba, std::uint32_t blockSize);

// What a class says of itself in bytes 0 to 4 and 16 to 31 of its INQUIRY data.
struct InquiryIdentity {
  std::uint8_t bPeripheralType;
  std::uint8_t bVersion;
  std::uint8_t bResponseFormat;
  const char* pszProduct;  // 16 characters
};

constexpr std::uint32_t kInquiryLength = 36;

// The 36-byte standard INQUIRY answer of a removable medium, with the controller's
// vendor identification and revision "1.00"; GOOD. False (nothing written) when the
// host allocated fewer than 36 bytes.
bool AnswerInquiry(ScsiRequest& req, const InquiryIdentity& identity, const InquiryVendor& vendor);

// Page 2Ah (capabilities) behind an eight-byte header: the MODE SENSE(6) answer of
// the CD-ROM image and the floppy drive.
extern const std::uint8_t kModeSenseCdCapabilities[32];

// The address and transfer length of a READ(10) or WRITE(10) CDB.
struct BlockTransfer {
  std::uint32_t lba;
  std::uint16_t blocks;
};
BlockTransfer BlockTransferOf(const ScsiRequest& req);

// Whether `bytes` of data in (or out) stay within what the host allocated (or sent)
// and within the session's data buffer.
bool FitsDataIn(const ScsiRequest& req, std::uint64_t bytes);
bool FitsDataOut(const ScsiRequest& req, std::uint64_t bytes);

// The opcode of the record's CDB, or FFh when there is none.
std::uint8_t OpcodeOf(const ScsiRequest& req);

}  // namespace tamsind
