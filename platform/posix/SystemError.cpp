/*
 * Keeps a per-thread last error code and turns errno values into it through one table. The table's
 * second and third columns serve file and socket callers. LastSystemError reads back whatever a
 * setter last stored on the same thread.
 */
#include "platform/SystemError.h"

#include <cerrno>

namespace platform {
namespace {

// Declared thread_local, so an error set on one thread never overwrites another thread's before it
// is read.
thread_local std::uint32_t tLastError = kErrorSuccess;

struct ErrnoMapping {
  int errnoValue;
  std::uint32_t fileCode;
  std::uint32_t socketCode;
};

// One table for every errno the layer can meet; anything else is a general failure.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound, kWsaHostNotFound},
    {ENOTDIR, kErrorPathNotFound, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied, kWsaEAcces},
    {EPERM, kErrorAccessDenied, kWsaEAcces},
    {EISDIR, kErrorAccessDenied, kErrorAccessDenied},
    {EROFS, kErrorWriteProtect, kErrorWriteProtect},
    {EBUSY, kErrorSharingViolation, kErrorSharingViolation},
    {EEXIST, kErrorAlreadyExists, kErrorAlreadyExists},
    {EMFILE, kErrorTooManyOpenFiles, kWsaEMFile},
    {ENFILE, kErrorTooManyOpenFiles, kWsaEMFile},
    {ENOMEM, kErrorNotEnoughMemory, kWsaENoBufs},
    {ENOBUFS, kErrorNotEnoughMemory, kWsaENoBufs},
    {EBADF, kErrorInvalidHandle, kWsaEBadf},
    {EINVAL, kErrorInvalidParameter, kWsaEInval},
    {ENAMETOOLONG, kErrorFilenameExcedRange, kErrorFilenameExcedRange},
    {EIO, kErrorIoDevice, kErrorIoDevice},
    {ENXIO, kErrorNotReady, kErrorNotReady},
    {ENODEV, kErrorNotReady, kErrorNotReady},
    {ENOMEDIUM, kErrorNoMediaInDrive, kErrorNoMediaInDrive},
    {ENOSPC, kErrorWriteFault, kWsaENoBufs},
    {ESPIPE, kErrorSeek, kErrorSeek},
    {EOPNOTSUPP, kErrorNotSupported, kErrorNotSupported},
    {ENOTTY, kErrorInvalidFunction, kErrorInvalidFunction},
    {ENOTBLK, kErrorInvalidFunction, kErrorInvalidFunction},
    {EPIPE, kErrorBrokenPipe, kWsaEConnReset},
    {EINTR, kErrorGenFailure, kWsaEIntr},
    {EAGAIN, kErrorTimeout, kWsaEWouldBlock},
    {ETIMEDOUT, kErrorTimeout, kWsaETimedOut},
    {EADDRINUSE, kErrorGenFailure, kWsaEAddrInUse},
    {EADDRNOTAVAIL, kErrorGenFailure, kWsaEAddrNotAvail},
    {ENETDOWN, kErrorGenFailure, kWsaENetDown},
    {ENETUNREACH, kErrorGenFailure, kWsaENetUnreach},
    {ECONNABORTED, kErrorGenFailure, kWsaEConnAborted},
    {ECONNRESET, kErrorGenFailure, kWsaEConnReset},
    {ENOTCONN, kErrorGenFailure, kWsaENotConn},
    {ECONNREFUSED, kErrorGenFailure, kWsaEConnRefused},
};

}  // namespace

std::uint32_t LastSystemError() { return tLastError; }

void SetLastSystemError(std::uint32_t code) { tLastError = code; }

// The domain picks the column: kSocket reads socketCode, and any other value reads fileCode.
void SetLastSystemErrorFromErrno(int errnoValue, ErrorDomain domain) {
  // Linear search where the first match wins. For example, ENOENT gives kErrorFileNotFound for
  // files but kWsaHostNotFound for sockets.
  for (const ErrnoMapping& m : kErrnoTable) {
    if (m.errnoValue == errnoValue) {
      tLastError = domain == ErrorDomain::kSocket ? m.socketCode : m.fileCode;
      return;
    }
  }
  // Any errno absent from the table, zero included, becomes kErrorGenFailure.
  tLastError = kErrorGenFailure;
}

}  // namespace platform
