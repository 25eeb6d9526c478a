// SPDX-License-Identifier: MIT
// N64 byte orders: told by the first word, and every conversion between them.
#include "formats/n64_order.h"

#include <gtest/gtest.h>

namespace quibo {
namespace {

// The same 8 bytes of an image in each order.
const std::string Z64 = std::string(N64_Z64_START) + "ABCD";
const std::string V64 = std::string(N64_V64_START) + "BADC";
const std::string N64 = std::string(N64_N64_START) + "DCBA";

TEST(N64Order, TellsAndConvertsEveryOrder) {
    const struct {
        N64Order order;
        const std::string& bytes;
    } images[] = {{N64Order::Z64, Z64}, {N64Order::V64, V64}, {N64Order::N64, N64}};
    for (const auto& from : images) {
        EXPECT_EQ(N64OrderOf(from.bytes), from.order);
        for (const auto& to : images) {
            std::string bytes = from.bytes;
            EXPECT_FALSE(ConvertN64Order(bytes, from.order, to.order));
            EXPECT_EQ(bytes, to.bytes) << N64OrderName(from.order) << " to " << N64OrderName(to.order);
        }
    }
    EXPECT_FALSE(N64OrderOf("NES\x1a"));
    EXPECT_FALSE(N64OrderOf("\x80\x37"));
    EXPECT_EQ(N64OrderById("V64"), N64Order::V64);
    EXPECT_FALSE(N64OrderById("n65"));
}

TEST(N64Order, RefusesAnImageOfPartWordsAndLeavesItAlone) {
    std::string odd = Z64 + "xy";
    EXPECT_TRUE(ConvertN64Order(odd, N64Order::Z64, N64Order::V64));
    EXPECT_EQ(odd, Z64 + "xy");
}

}  // namespace
}  // namespace quibo
