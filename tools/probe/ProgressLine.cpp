/*
 * Shows a read's progress on one standard-error line: Update redraws at most every 250 ms, Finish
 * draws the final figures and ends the line, and both do nothing unless standard error was a
 * terminal at construction.
 */
#include "probe/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace tamsinprobe {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr double kBytesPerMegabyte = 1e6;

}  // namespace

ProgressLine::ProgressLine(std::uint64_t totalBytes)
    : enabled_(::isatty(STDERR_FILENO) == 1), totalBytes_(totalBytes) {}

void ProgressLine::Update(std::uint64_t doneBytes) {
  // lastDraw_ starts at the start time, so updates in the first 250 ms are skipped.
  if (!enabled_ || Clock::now() - lastDraw_ < kRedrawInterval) return;
  Draw(doneBytes);
}

void ProgressLine::Finish(std::uint64_t doneBytes) {
  if (!enabled_) return;
  Draw(doneBytes);
  std::fputc('\n', stderr);
}

void ProgressLine::Draw(std::uint64_t doneBytes) {
  lastDraw_ = Clock::now();
  const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  // Megabytes here are 10^6 bytes; the rate is 0 when no time has passed, which avoids dividing by
  // zero.
  const double rate = seconds > 0 ? doneBytes / kBytesPerMegabyte / seconds : 0;
  // Trailing spaces wipe what a longer earlier line left behind.
  std::fprintf(stderr, "\rread %llu of %llu bytes, %.1f MB/s   ",
               static_cast<unsigned long long>(doneBytes),
               static_cast<unsigned long long>(totalBytes_), rate);
  std::fflush(stderr);
}

}  // namespace tamsinprobe
