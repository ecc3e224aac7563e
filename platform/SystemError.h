// The last system error of the calling thread, numbered as Windows numbers it.
//
// Users see these numbers in the server's failure lines ("?E%8.8x/%8.8x"), so every
// platform call that fails records its cause here in the Windows numbering; the
// POSIX side maps errno onto it in one table. Thread-local, like GetLastError().
#pragma once

#include <cstdint>

namespace platform {

// Windows system error codes that callers and users see.
enum SystemErrorCode : std::uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorCrc = 23,
  kErrorSeek = 25,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorCallNotImplemented = 120,
  kErrorInvalidName = 123,
  kErrorAlreadyExists = 183,
  kErrorFilenameExcedRange = 206,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceNotActive = 1062,
  kErrorFailedServiceControllerConnect = 1063,
  kErrorServiceExists = 1073,
  kErrorMediaChanged = 1110,
  kErrorIoDevice = 1117,
  kErrorNoMediaInDrive = 1112,
  kErrorTimeout = 1460,
  kWsaEIntr = 10004,
  kWsaEBadf = 10009,
  kWsaEAcces = 10013,
  kWsaEInval = 10022,
  kWsaEMFile = 10024,
  kWsaEWouldBlock = 10035,
  kWsaEAddrInUse = 10048,
  kWsaEAddrNotAvail = 10049,
  kWsaENetDown = 10050,
  kWsaENetUnreach = 10051,
  kWsaEConnAborted = 10053,
  kWsaEConnReset = 10054,
  kWsaENoBufs = 10055,
  kWsaENotConn = 10057,
  kWsaETimedOut = 10060,
  kWsaEConnRefused = 10061,
  kWsaHostNotFound = 11001,
};

std::uint32_t LastSystemError();
void SetLastSystemError(std::uint32_t code);

// Records the Windows code of a POSIX errno as the thread's last error. For socket
// calls the Winsock numbers apply where the two differ.
enum class ErrorDomain { kFile, kSocket };
void SetLastSystemErrorFromErrno(int errnoValue, ErrorDomain domain = ErrorDomain::kFile);

}  // namespace platform
