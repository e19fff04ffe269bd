/*
 * Parses the demo XPR files and runs the command line tool on them and on a real sample. The demo
 * test fixes what each file holds, and the round trip depends on that: stage01.xpr is exported as
 * a model set, rebuilt from it, and both versions are parsed and compared. RunCli returns the exit
 * code and splits the output into two files, which Text reads back so that error messages can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/demo_parts.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"
#include "support/samples.h"
#include "xpr_test_util.h"

using namespace quillon;
using namespace quillon::test;

namespace {
// Standard output goes to outFile and errors to outFile with ".err" added, so an error text can be
// checked without other output mixed in. The command passes through the shell unquoted, so paths
// with spaces would break it. An abnormal end gives -1.
int RunCli(const std::string& args, const std::string& outFile) {
    const std::string cmd = std::string(QUILLON_CLI_PATH) + " " + args + " >" + outFile + " 2>" + outFile + ".err";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
std::string Text(const std::string& path) {
    auto b = ReadFile(path);
    return std::string(b.begin(), b.end());
}
}  // namespace

TEST(XprDemo, DemoFilesParseAsDescribed) {
    auto files = DemoXprFiles();
    ASSERT_EQ(files.size(), 5u);
    for (const auto& f : files) {
        EXPECT_NE(f.name.find(".xpr"), std::string::npos);
        cParsedXpr p(f.bytes);
        if (f.name == "stage01.xpr") {
            EXPECT_TRUE(p.xpr.Messages().empty());
            ASSERT_EQ(p.xpr.UserData().size(), 1u);
            EXPECT_EQ(p.xpr.UserData()[0].meshes.size(), 3u);
            EXPECT_EQ(p.xpr.VertexBuffers().size(), 3u);
            EXPECT_EQ(p.xpr.Textures().size(), 3u);
            std::string text;
            p.xpr.DescribeTransparency(1, text, false);
            EXPECT_EQ(text, "\?\?\?(2)");
        } else if (f.name == "mixed_unsupported.xpr") {
            ASSERT_EQ(p.xpr.Textures().size(), 2u);
            EXPECT_STREQ(p.xpr.Textures()[1].fourCc, "DXT4");
            // The single message goes with a file that is only partly usable: the parse reports
            // the problem and still delivers two textures.
            ASSERT_EQ(p.xpr.Messages().size(), 1u);
        } else {
            EXPECT_TRUE(p.xpr.Messages().empty()) << f.name;
            EXPECT_EQ(p.xpr.Textures().size(), 4u) << f.name;
        }
    }
}

TEST(XprCli, ExportModelThenRebuildXprKeepsTexturesAndVertices) {
    cXprScratchDir d;
    std::vector<uint8_t> stage;
    for (const auto& f : DemoXprFiles())
        if (f.name == "stage01.xpr") stage = f.bytes;
    WriteFile(d.File("stage01.xpr"), stage);
    const std::string set = d.File("set");
    std::filesystem::create_directories(set);
    EXPECT_EQ(RunCli("export-model " + d.File("stage01.xpr") + " " + set, d.File("o1")), 0) << Text(d.File("o1.err"));
    EXPECT_TRUE(std::filesystem::exists(set + "/stage01.00.mdl"));
    EXPECT_EQ(RunCli("rebuild-xpr " + d.File("stage01.xpr") + " " + set + " stage01 " + d.File("new.xpr"), d.File("o2")), 0)
        << Text(d.File("o2.err"));
    // Only pixels and vertex data are compared, so this test allows the rebuilt file to be laid
    // out differently. The counts are asserted first because the loops index both lists with the
    // same number.
    cParsedXpr a(stage), b(ReadFile(d.File("new.xpr")));
    ASSERT_EQ(a.xpr.Textures().size(), b.xpr.Textures().size());
    for (size_t i = 0; i < a.xpr.Textures().size(); ++i) EXPECT_EQ(a.xpr.Textures()[i].Pixels(), b.xpr.Textures()[i].Pixels());
    ASSERT_EQ(a.xpr.VertexBuffers().size(), b.xpr.VertexBuffers().size());
    for (size_t i = 0; i < a.xpr.VertexBuffers().size(); ++i)
        EXPECT_EQ(a.xpr.VertexBuffers()[i].data, b.xpr.VertexBuffers()[i].data);

    // The model has three meshes, so with one .vtf file removed the set no longer matches it. The
    // rebuild has to notice the count instead of writing a file that lacks a mesh.
    std::filesystem::remove(set + "/stage01.01.vtf");
    EXPECT_EQ(RunCli("rebuild-xpr " + d.File("stage01.xpr") + " " + set + " stage01 " + d.File("new2.xpr"), d.File("o3")), 1);
    EXPECT_EQ(Text(d.File("o3.err")), "XPR Import failed: Wrong file count for vtf files\n");
}

TEST(XprCli, ExportModelOfTheRealSampleWithoutAModel) {
    QUILLON_NEED_SAMPLES();
    cXprScratchDir d;
    const std::string set = d.File("set");
    std::filesystem::create_directories(set);
    const std::string sample = (SamplesDir() / "xpr" / "resource_dxt1_64.xpr").string();
    // The sample holds a texture but no model, so the export fails with exit code 1 and the same
    // text the window shows.
    EXPECT_EQ(RunCli("export-model " + sample + " " + set, d.File("o4")), 1);
    EXPECT_EQ(Text(d.File("o4.err")), "Quillon: No model in xpr file\n");
}
