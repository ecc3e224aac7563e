/*
 * Checks platform::ImageFile on temporary files. ReadAt returns how many bytes it read, falling
 * short only at the end of the file. View returns a pointer to the file's current bytes, or null
 * when the range passes the end, is larger than kMaxViewSize or the file is empty. The file is
 * grown and truncated between calls to show that views follow its present size.
 */
#include "platform/ImageFile.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "DeviceTestSupport.h"

using tamsintest::Bytes;
using tamsintest::TempFile;

namespace {

// Opens in append mode, so the bytes go after the current end and the file grows while an
// ImageFile holds it open.
void Append(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "ab");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ImageFile, ReadAtReadsShortOnlyAtTheEnd) {
  const Bytes content = tamsintest::PatternImage(3, 2048);
  TempFile file(content);
  platform::ImageFile image;
  ASSERT_TRUE(image.Open(file.path()));
  Bytes buffer(4096, 0xEE);
  // The file is 3 × 2048 = 6144 bytes: 4096 from offset 1024 fit, from 5120 only 1024 remain, and
  // from 1 MiB nothing is read.
  EXPECT_EQ(image.ReadAt(1024, buffer.data(), 4096), 4096);
  EXPECT_EQ(buffer, Bytes(content.begin() + 1024, content.begin() + 5120));
  EXPECT_EQ(image.ReadAt(5120, buffer.data(), 4096), 1024);
  EXPECT_EQ(image.ReadAt(1 << 20, buffer.data(), 4096), 0);
}

// A view shows the file's bytes as they are now, and never reaches past its end.
TEST(ImageFile, ViewFollowsTheFileAsItGrowsAndShrinks) {
  const Bytes content = tamsintest::PatternImage(4, 2048);
  TempFile file(content);
  platform::ImageFile image;
  ASSERT_TRUE(image.Open(file.path()));

  // Bytes 2048 to 6144 of the 8192-byte file; the next view, from 6144 for 4096 bytes, would end
  // at 10240, past the end.
  const std::uint8_t* view = image.View(2048, 4096);
  ASSERT_NE(view, nullptr) << "a file just written is in memory";
  EXPECT_EQ(Bytes(view, view + 4096), Bytes(content.begin() + 2048, content.begin() + 6144));
  EXPECT_EQ(image.View(6144, 4096), nullptr) << "past the end";
  EXPECT_EQ(image.View(0, platform::ImageFile::kMaxViewSize + 1), nullptr) << "larger than a view may be";

  // After 2048 more bytes the file is 10240 bytes, so a view from 8192 now fits and shows the
  // appended bytes.
  Append(file.path(), Bytes(2048, 0x5A));
  view = image.View(8192, 2048);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Bytes(view, view + 2048), Bytes(2048, 0x5A));

  // Truncated to 4096 bytes, a view from 4096 lies wholly past the end, while the first 4096 bytes
  // still show the original content.
  ASSERT_EQ(::truncate(file.path().c_str(), 4096), 0);
  EXPECT_EQ(image.View(4096, 2048), nullptr);
  view = image.View(0, 4096);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Bytes(view, view + 4096), Bytes(content.begin(), content.begin() + 4096));
}

TEST(ImageFile, EmptyFileHasNoView) {
  TempFile file({});
  platform::ImageFile image;
  ASSERT_TRUE(image.Open(file.path()));
  // Even a zero-length view at offset 0 is null on an empty file.
  EXPECT_EQ(image.View(0, 0), nullptr);
  EXPECT_EQ(image.View(0, 2048), nullptr);
}

}  // namespace
