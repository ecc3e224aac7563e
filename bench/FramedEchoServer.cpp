// The baseline of the benchmark: a server that answers each command with the same
// bytes a storage server sends (data-in messages of 4096 bytes, then the status
// message) but does no disk or device work, and sends each whole reply in one
// gathered send with TCP_NODELAY: the loopback limit for this protocol.
//
// Usage: tamsin-echo PORT   (listens on 127.0.0.1; one thread per connection)
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "FrameLayout.h"
#include "FrameStream.h"

namespace tamsinbench {
namespace {

constexpr std::size_t kReceiveBuffer = 64 * 1024;
constexpr std::uint32_t kMaxMessages = kMaxDataIn / kChunkSize + 1;

std::atomic<std::uint32_t> nextSequence{0};
// The data the baseline "reads": the same bytes every time, as no disk is involved.
alignas(4096) std::uint8_t dataBuffer[kMaxDataIn];

// One reply being laid out: headers and the slices that carry them with payloads.
class Reply {
 public:
  explicit Reply(const FrameHeader& request) : request_(request) {}

  void Add(std::uint8_t stage, const std::uint8_t* payload, std::uint32_t size, bool last) {
    FrameHeader h;
    h.cbUsed = size;
    h.dwRequestContext = request_.dwRequestContext;
    h.DevIndex = request_.DevIndex;
    h.cbDataIn = request_.cbDataIn;
    h.Stage = stage;
    h.CacheFlags = last ? kCacheFlagLast : 0;
    header_[count_] = h;
    slices_[2 * count_ + 1] = {const_cast<std::uint8_t*>(payload), size};
    ++count_;
  }

  // Numbers the messages from the server-wide counter, then sends them all at once.
  void Send(int fd) {
    std::uint32_t sequence = nextSequence.fetch_add(count_);
    for (std::uint32_t i = 0; i < count_; ++i) {
      header_[i].dwSequence = sequence++;
      header_[i].LayOut(raw_[i].data());
      slices_[2 * i] = {raw_[i].data(), kHeaderSize};
    }
    SendAll(fd, std::span(slices_.data(), 2 * count_));
  }

 private:
  FrameHeader request_;
  std::uint32_t count_ = 0;
  std::array<FrameHeader, kMaxMessages> header_;
  std::array<std::array<std::uint8_t, kHeaderSize>, kMaxMessages> raw_;
  std::array<iovec, 2 * kMaxMessages> slices_;
};

// What a CD-ROM image answers: READ(10) brings its blocks, anything else no data.
std::uint32_t DataInSize(const FrameHeader& request, const std::uint8_t* cdb) {
  if (request.cbUsed < kRead10Length || cdb[0] != kOpRead10) return 0;
  return std::min(Read10TransferBlocks(cdb) * kBlockSize, std::min(request.cbDataIn, kMaxDataIn));
}

void Answer(int fd, const FrameHeader& request, const std::uint8_t* cdb) {
  Reply reply(request);
  const std::uint8_t* source = dataBuffer;
  for (std::uint32_t remaining = DataInSize(request, cdb); remaining > 0;) {
    const std::uint32_t chunk = std::min(remaining, kChunkSize);
    reply.Add(kStageDataIn, source, chunk, remaining <= kChunkSize);
    source += chunk;
    remaining -= chunk;
  }
  static const std::uint8_t kStatusGood = 0;
  reply.Add(kStageStatus, &kStatusGood, 1, true);
  reply.Send(fd);
}

void Serve(int fd) {
  try {
    SetNoDelay(fd);
    FrameStream stream(fd, kReceiveBuffer);
    stream.Peek(kConnectSize);
    stream.Take(kConnectSize);
    for (;;) {
      const FrameHeader request = FrameHeader::Parse(stream.Peek(kHeaderSize));
      stream.Take(kHeaderSize);
      if (request.Stage != kStageCommand || request.cbUsed > kChunkSize) break;
      const std::uint8_t* cdb = stream.Peek(request.cbUsed);
      if (request.ScsiFlags & kScsiFlagDataInExecute) Answer(fd, request, cdb);
      stream.Take(request.cbUsed);
    }
  } catch (const std::exception&) {
    // The client closing its connection is the normal end of a run.
  }
  ::close(fd);
}

int Listen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) ThrowSystemError("socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ThrowSystemError("bind");
  if (::listen(fd, 64) != 0) ThrowSystemError("listen");
  return fd;
}

}  // namespace
}  // namespace tamsinbench

int main(int argc, char** argv) {
  using namespace tamsinbench;
  if (argc != 2) {
    std::fprintf(stderr, "usage: tamsin-echo PORT\n");
    return 2;
  }
  try {
    const int listener = Listen(static_cast<std::uint16_t>(std::atoi(argv[1])));
    std::printf("127.0.0.1: %s---\n", argv[1]);
    std::fflush(stdout);
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd >= 0) std::thread(Serve, fd).detach();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsin-echo: %s\n", e.what());
    return 1;
  }
}
