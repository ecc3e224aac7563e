// The load generator of the benchmark: drives a storage server (or the baseline)
// through one or more connections at once, one command in flight per connection,
// and prints one aggregate figure on standard output.
//
//   tamsin-load --port P --workload read --image-bytes N [--connections C] [--passes K] [--verify FILE]
//       reads the image sequentially with 96-block READ(10) commands, each connection
//       its own contiguous share, K times; prints bytes per second. With --verify the
//       data must equal FILE's bytes.
//   tamsin-load --port P --workload tur --seconds S [--connections C]
//       sends TEST UNIT READY for S seconds; prints commands per second.
#include <fcntl.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchClient.h"

namespace tamsinbench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::uint16_t port = 0;
  std::string workload;
  std::uint64_t imageBytes = 0;
  unsigned connections = 1;
  unsigned passes = 1;
  double seconds = 3;
  std::string verifyPath;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    if (name == "--port") o.port = static_cast<std::uint16_t>(std::stoul(value));
    else if (name == "--workload") o.workload = value;
    else if (name == "--image-bytes") o.imageBytes = std::stoull(value);
    else if (name == "--connections") o.connections = static_cast<unsigned>(std::stoul(value));
    else if (name == "--passes") o.passes = static_cast<unsigned>(std::stoul(value));
    else if (name == "--seconds") o.seconds = std::stod(value);
    else if (name == "--verify") o.verifyPath = value;
    else throw std::runtime_error("unknown option " + name);
  }
  const bool read = o.workload == "read" && o.imageBytes > 0 && o.imageBytes % kBlockSize == 0;
  if (o.port == 0 || o.connections == 0 || !(read || o.workload == "tur")) {
    throw std::runtime_error("bad or missing options (see the usage at the top of LoadGenerator.cpp)");
  }
  return o;
}

// Compares data read through the server with the image file's own bytes.
class ImageVerifier {
 public:
  explicit ImageVerifier(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)), expected_(kMaxDataIn) {
    if (fd_ < 0) ThrowSystemError("open " + path);
  }
  ~ImageVerifier() { ::close(fd_); }

  void Check(std::uint32_t lba, const std::uint8_t* data, std::uint32_t size) {
    const off_t offset = static_cast<off_t>(lba) * kBlockSize;
    if (::pread(fd_, expected_.data(), size, offset) != static_cast<ssize_t>(size) ||
        std::memcmp(expected_.data(), data, size) != 0) {
      throw std::runtime_error("data differ from the image at block " + std::to_string(lba));
    }
  }

 private:
  int fd_;
  std::vector<std::uint8_t> expected_;
};

struct BlockRange {
  std::uint32_t first;
  std::uint32_t count;
};

std::uint64_t ReadRange(BenchClient& client, BlockRange range, ImageVerifier* verifier) {
  std::vector<std::uint8_t> sink(verifier ? kMaxDataIn : 0);
  std::uint64_t bytes = 0;
  const std::uint32_t end = range.first + range.count;
  for (std::uint32_t lba = range.first; lba < end;) {
    const auto blocks = static_cast<std::uint16_t>(std::min(kReadBlocks, end - lba));
    const std::uint32_t expected = blocks * kBlockSize;
    if (client.Run(Read10Cdb(lba, blocks), expected, verifier ? sink.data() : nullptr) != expected) {
      throw std::runtime_error("short read at block " + std::to_string(lba));
    }
    if (verifier) verifier->Check(lba, sink.data(), expected);
    bytes += expected;
    lba += blocks;
  }
  return bytes;
}

std::uint64_t RunTestUnitReady(BenchClient& client, Clock::time_point until) {
  static constexpr std::array<std::uint8_t, kTestUnitReadyLength> kCdb{};
  std::uint64_t commands = 0;
  for (; Clock::now() < until; ++commands) {
    if (client.Run(kCdb, 0, nullptr) != 0) throw std::runtime_error("data in for TEST UNIT READY");
  }
  return commands;
}

// Connection k's share of the image: contiguous, the first ones one block larger.
BlockRange ShareOf(const Options& o, unsigned k) {
  const auto blocks = static_cast<std::uint32_t>(o.imageBytes / kBlockSize);
  const std::uint32_t base = blocks / o.connections, extra = blocks % o.connections;
  return {k * base + std::min(k, extra), base + (k < extra ? 1 : 0)};
}

// Bytes read or commands run by connection k once every connection is ready.
std::uint64_t Work(const Options& o, unsigned k, BenchClient& client) {
  if (o.workload == "tur") {
    const auto duration = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    return RunTestUnitReady(client, Clock::now() + duration);
  }
  std::unique_ptr<ImageVerifier> verifier;
  if (!o.verifyPath.empty()) verifier = std::make_unique<ImageVerifier>(o.verifyPath);
  std::uint64_t bytes = 0;
  for (unsigned pass = 0; pass < o.passes; ++pass) bytes += ReadRange(client, ShareOf(o, k), verifier.get());
  return bytes;
}

struct WorkerResult {
  std::uint64_t amount = 0;
  std::string error;
};

// Every connection is made before the clock starts; returns the aggregate rate.
double RunAll(const Options& o) {
  std::vector<WorkerResult> results(o.connections);
  std::barrier ready(o.connections + 1);
  std::vector<std::thread> workers;
  for (unsigned k = 0; k < o.connections; ++k) {
    workers.emplace_back([&, k] {
      std::unique_ptr<BenchClient> client;
      try {
        client = std::make_unique<BenchClient>(o.port);
      } catch (const std::exception& e) {
        results[k].error = e.what();
      }
      ready.arrive_and_wait();
      try {
        if (client) results[k].amount = Work(o, k, *client);
      } catch (const std::exception& e) {
        results[k].error = e.what();
      }
    });
  }
  ready.arrive_and_wait();
  const Clock::time_point start = Clock::now();
  for (std::thread& t : workers) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t total = 0;
  for (const WorkerResult& r : results) {
    if (!r.error.empty()) throw std::runtime_error(r.error);
    total += r.amount;
  }
  if (o.workload == "read" && total != o.imageBytes * o.passes) throw std::runtime_error("byte count wrong");
  return static_cast<double>(total) / elapsed;
}

}  // namespace
}  // namespace tamsinbench

int main(int argc, char** argv) {
  try {
    std::printf("%.0f\n", tamsinbench::RunAll(tamsinbench::ParseOptions(argc, argv)));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsin-load: %s\n", e.what());
    return 1;
  }
}
