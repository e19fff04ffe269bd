/*
 * Runs a minimal cFileObject subclass through its base pointer: empty at first, offset and size
 * kept even with a null source, and a flag set by the subclass destructor to show that deletion
 * reaches it.
 */
#include <gtest/gtest.h>

#include "core/file_object.h"

using namespace quillon;

namespace {
struct tProbe : cFileObject {
    explicit tProbe(bool* flag) : destroyed(flag) {}
    ~tProbe() override { *destroyed = true; }
    uint32_t GetTypeId() const override { return 7; }
    bool* destroyed;
};
}  // namespace

TEST(FileObject, StartsEmptyAcceptsAnySourceAndDestroysThroughBase) {
    bool destroyed = false;
    cFileObject* o = new tProbe(&destroyed);
    EXPECT_EQ(o->GetSource(), nullptr);
    EXPECT_EQ(o->GetOffset(), 0u);
    EXPECT_EQ(o->GetSize(), 0u);
    EXPECT_TRUE(o->SetSource(nullptr, 12, 34));
    EXPECT_EQ(o->GetOffset(), 12u);
    EXPECT_EQ(o->GetSize(), 34u);
    delete o;
    EXPECT_TRUE(destroyed);
}
