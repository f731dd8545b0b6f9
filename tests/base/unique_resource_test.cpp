// The owner template, with a release policy that writes down what it is given back: every value
// is released once, by the owner that holds it last, and no value that holds nothing ever is.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/unique_resource.hpp"

namespace base {
namespace {

std::vector<int> released;

// Like a descriptor: every negative value is none, and the release answers something (here the
// value times ten, so that a test can tell whose answer it got).
struct Record {
    int operator()(int value) const noexcept {
        released.push_back(value);
        return value * 10;
    }
    static constexpr bool empty(int value) { return value < 0; }
};
using Owner = unique_resource<int, Record, -1>;

TEST(UniqueResourceTest, EachValueIsReleasedOnceByItsLastOwner) {
    released.clear();
    {
        Owner first(3);
        Owner second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), 3);

        Owner third(4);
        third = std::move(second);  // the 4 it held goes; the 3 moves on
        EXPECT_EQ(released, std::vector<int>{4});
        Owner& same = third;
        third = std::move(same);  // a move onto itself keeps the value
        EXPECT_EQ(third.get(), 3);
        EXPECT_EQ(released, std::vector<int>{4});

        third.reset(5);  // the 3 goes
        Owner fourth(6);
        EXPECT_EQ(fourth.release(), 6);  // given up, never released
        EXPECT_FALSE(fourth);
    }
    EXPECT_EQ(released, (std::vector<int>{4, 3, 5}));
}

TEST(UniqueResourceTest, ValuesThePolicyCallsEmptyHoldNothing) {
    released.clear();
    Owner owner(-7);
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), -1);
    owner.reset(-2);
    EXPECT_EQ(owner.close(), 0);  // nothing held: the answer of a release that went well
    EXPECT_TRUE(released.empty());

    owner.reset(6);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.close(), 60);  // the release's own answer, and the owner is empty after it
    EXPECT_FALSE(owner);
    EXPECT_EQ(released, std::vector<int>{6});
}

}  // namespace
}  // namespace base
