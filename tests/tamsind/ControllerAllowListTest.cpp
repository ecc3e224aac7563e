/*
 * Tests ControllerAllowList, which parses comma-separated IPv4 addresses and address/prefix ranges
 * and decides whether a peer address is allowed. Successive Add calls accumulate, and an empty
 * list allows every peer. A text that fails to parse is refused without adding any entry.
 */
#include "tamsind/core/ControllerAllowList.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

TEST(ControllerAllowList, EmptyListAllowsEveryPeer) {
  tamsind::ControllerAllowList list;
  EXPECT_TRUE(list.Allows(Ip(127, 0, 0, 1)));
  EXPECT_TRUE(list.Allows(Ip(203, 0, 113, 9)));
}

TEST(ControllerAllowList, AddressesAndRangesAccumulate) {
  tamsind::ControllerAllowList list;
  ASSERT_TRUE(list.Add("192.0.2.7,198.51.100.0/24"));
  ASSERT_TRUE(list.Add("10.0.0.0/8"));
  struct Case {
    std::uint32_t peer;
    bool allowed;
  };
  for (const Case& c : {Case{Ip(192, 0, 2, 7), true}, Case{Ip(192, 0, 2, 8), false},
                        Case{Ip(198, 51, 100, 255), true}, Case{Ip(198, 51, 101, 0), false},
                        Case{Ip(10, 200, 3, 4), true}, Case{Ip(11, 0, 0, 0), false}}) {
    EXPECT_EQ(list.Allows(c.peer), c.allowed) << std::hex << c.peer;
  }
}

// A /0 prefix matches every address.
TEST(ControllerAllowList, ZeroPrefixAllowsAll) {
  tamsind::ControllerAllowList list;
  ASSERT_TRUE(list.Add("0.0.0.0/0"));
  EXPECT_TRUE(list.Allows(Ip(8, 8, 4, 4)));
}

TEST(ControllerAllowList, MalformedListsAreRefusedWhole) {
  // The refused texts are: empty, three parts, a prefix over 32, an empty prefix, a prefix with
  // trailing letters, a host name, an empty item between commas, and a part over 255.
  for (const char* text : {"", "10.0.0", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/8x", "host.example", "1.2.3.4,,5.6.7.8x",
                           "300.1.1.1"}) {
    tamsind::ControllerAllowList list;
    EXPECT_FALSE(list.Add(text)) << text;
    // Since an empty list allows every peer, a peer still allowed here shows that nothing from the
    // refused text was kept.
    EXPECT_TRUE(list.Allows(Ip(1, 2, 3, 4))) << "a refused list adds nothing: " << text;
  }
}

}  // namespace
