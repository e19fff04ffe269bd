#include <gtest/gtest.h>

#include <filesystem>

#include "core/binary_file.h"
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

TEST(BinaryFile, FaultInjectorFailsTheNthCallOnly) {
    auto path = std::filesystem::temp_directory_path() / "quillon_fault_probe.bin";
    cFaultInjector::Reset();
    {
        cBinaryFile f(path.string(), cBinaryFile::eMode::CreateRW);
        ASSERT_TRUE(f.IsOpen());
        cFaultInjector::FailNth(cFaultInjector::Write, 2);
        EXPECT_EQ(f.Write("abcd", 4), 4u);
        EXPECT_EQ(f.Write("efgh", 4), 0u);
        EXPECT_TRUE(f.Failed());
        EXPECT_EQ(f.Write("ijkl", 4), 4u);
        cFaultInjector::DiskFullAfter(2);
        EXPECT_EQ(f.Write("mnop", 4), 2u);
        EXPECT_FALSE(f.Seek(-1));
    }
    cFaultInjector::Reset();
    std::filesystem::remove(path);
}
