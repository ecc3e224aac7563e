// Positioned reads and writes that loop over partial transfers, shared by the image
// file and the drives. POSIX side only.
#pragma once

#include <cerrno>
#include <cstddef>

#include "platform/SystemError.h"

namespace platform {

// Moves `size` bytes with `step(done)`, which transfers from byte `done` on and
// returns what pread/pwrite return. Returns the bytes moved (fewer only when a step
// moves nothing, at the end of the medium) or -1 with the last system error set.
template <typename Step>
long long TransferAll(std::size_t size, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const auto n = step(done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastSystemErrorFromErrno(errno);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

}  // namespace platform
