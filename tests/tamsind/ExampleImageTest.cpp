// What a new user does first: serve the example image and read it back whole with
// tamsin-probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ServerFixture.h"

using namespace tamsintest;

namespace {

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ExampleImage, ProbeReadsItBackByteForByte) {
  RunningServer server({"-iso", EXAMPLE_ISO});
  ASSERT_TRUE(server.listening());
  const std::string copy = ::testing::TempDir() + "example-copy.iso";
  const std::string command = std::string(TAMSIN_PROBE_PATH) + " --port " + std::to_string(server.port()) +
                              " read all " + copy + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Bytes original = FileBytes(EXAMPLE_ISO);
  EXPECT_GT(original.size(), 0u);
  EXPECT_EQ(FileBytes(copy), original);
  std::remove(copy.c_str());
}

}  // namespace
