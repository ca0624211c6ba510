#include "engine/support/SmartPtr.h"

#include <gtest/gtest.h>

namespace {

struct Counted {
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};

TEST(SmartPtr, SharingLockingAndReleasing) {
    {
        SmartPtr<Counted> a;
        EXPECT_EQ(a.GetCount(), 0);
        a.Release(); // nothing held: nothing happens
        ASSERT_TRUE(a.Reset(new Counted, SmartPtr<Counted>::kDeleteOne));
        SmartPtr<Counted> b;
        b.Share(a);
        EXPECT_EQ(a.GetCount(), 2);
        EXPECT_EQ(a.Get(), b.Get());
        b.Release(); // one of several sharers only lowers the count
        EXPECT_EQ(a.GetCount(), 1);
        EXPECT_FALSE(b.HasHolder());
        EXPECT_EQ(Counted::alive, 1);

        a.Lock();
        EXPECT_EQ(a.GetCount(), -1);
        EXPECT_TRUE(a.IsLockedOrWeak());
        a.Release(); // a locked holder goes at once
        EXPECT_EQ(Counted::alive, 0);
        EXPECT_FALSE(a.HasHolder());

        ASSERT_TRUE(a.Reset(new Counted, SmartPtr<Counted>::kDeleteOne));
    }
    EXPECT_EQ(Counted::alive, 0); // the destructor released the last sharer
}

} // namespace
