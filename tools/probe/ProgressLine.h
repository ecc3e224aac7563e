// The progress of a long read on standard error, redrawn in place with \r. Drawn only
// when standard error is a terminal, so logs and pipes get no control characters.
#pragma once

#include <chrono>
#include <cstdint>

namespace tamsinprobe {

class ProgressLine {
 public:
  explicit ProgressLine(std::uint64_t totalBytes);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws at most a few times a second.
  void Update(std::uint64_t doneBytes);
  // Draws the final figures and ends the line.
  void Finish(std::uint64_t doneBytes);

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(std::uint64_t doneBytes);

  const bool enabled_;
  const std::uint64_t totalBytes_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_ = start_;
};

}  // namespace tamsinprobe
