/*
 * Writes the demo set into a temporary directory and checks the archive's layout and the loose
 * files beside it. The archive is read twice, as raw bytes for fixed positions and through
 * cAfsFile for its table and directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/demo_parts.h"
#include "cat/cat_file.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/le.h"
#include "support/afs_builder.h"

using namespace quillon;
namespace fs = std::filesystem;

TEST(Demo, ArchiveHasTheRebuildLayoutAndLooseSamples) {
    fs::path dir = fixture::TempDir("demo");
    WriteDemo(dir.string());
    auto bytes = fixture::ReadBytes(dir / "demo.afs");
    cBinaryFile f((dir / "demo.afs").string(), cBinaryFile::eMode::ReadWrite);
    cAfsFile afs;
    const tReadResult r = afs.Load(f);
    ASSERT_TRUE(r.IsOk()) << r.reason;
    // Ensures that the first and the last table entry exist before they are indexed below.
    ASSERT_GE(afs.Count(), 6u);
    EXPECT_EQ(afs.Table()[0].offset, 0x80000u);
    // The directory's offset is stored in the eight bytes just before the first object at 0x80000.
    EXPECT_EQ(le::U32(&bytes[0x7fff8]), afs.DirectoryOffset());
    EXPECT_EQ(bytes.size() % 4096, 0u);
    const AfsTableEntry& last = afs.Table()[afs.Count() - 1];
    // The directory starts at the first multiple of 2048 at or after the end of the last object:
    // an end of 5000 gives 7047 / 2048 = 3, so 6144.
    EXPECT_EQ(afs.DirectoryOffset(), (last.offset + last.size + 2047) / 2048 * 2048);
    bool dup = false, noDot = false;
    std::vector<std::string> exts;
    int cats = 0;
    for (uint32_t i = 0; i < afs.Count(); ++i) {
        EXPECT_EQ(afs.Table()[i].offset % 2048, 0u);
        const std::string name = afs.Directory()[i].Name();
        EXPECT_GE(afs.Directory()[i].year, 2000);
        noDot |= name.find('.') == std::string::npos;
        // Compares with the earlier names only, which is enough to find a pair once.
        for (uint32_t j = 0; j < i; ++j) dup |= afs.Directory()[j].Name() == name;
        if (name.find(".cat") != std::string::npos) {
            cCatFile cat;
            cat.Load(f, afs.Table()[i].offset, afs.Table()[i].size);
            EXPECT_GE(cat.Materials().size(), 3u);
            ++cats;
        }
    }
    EXPECT_TRUE(dup);
    EXPECT_TRUE(noDot);
    EXPECT_EQ(cats, 2);  // the costume CAT and the stage model's CAT
    EXPECT_TRUE(fs::exists(dir / "demo.cat"));
    for (const tDemoFile& x : DemoXprFiles()) EXPECT_TRUE(fs::exists(dir / fs::path(x.name).filename())) << x.name;
    auto txt = fixture::ReadBytes(dir / "objects.txt");
    EXPECT_NE(std::string(txt.begin(), txt.end()).find("suit01.cat "), std::string::npos);
    // Closed before the directory is removed, since Windows does not delete a file that is open.
    f.Close();
    fs::remove_all(dir);
}
