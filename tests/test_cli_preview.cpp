// quillon-cli preview, run as a program on XPR fixtures made here; the PNG is read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "texture/png_file.h"
#include "support/xprtune_fixtures.h"
#include "texture/xbox_format.h"
#include "xpr/xpr_builder.h"

using namespace quillon;
using namespace quillon::test;
namespace fs = std::filesystem;

namespace {

// A 4 x 4 DXT4 block: colour 0 red (248, 0, 0) everywhere; alpha palette 0, 255 with pixel
// 0 taking index 1 (opaque) and every other pixel index 0 (clear).
const std::vector<uint8_t> kRedBlock = {0, 255, 0x01, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};

// Texture 0 is 16 x 16 DXT1 and texture 1 is 4 x 4 DXT4. The tests rely on this order and on the
// differing sizes to tell which one was decoded. A 4 x 4 DXT4 texture is exactly one 16-byte
// block, so kRedBlock is all of its data.
std::vector<uint8_t> PreviewXpr() {
    tXprBuild b;
    b.textures = {{MakeFormatWord(kFmtDxt1, 16, 16), DemoPixels(kFmtDxt1, 16, 16)},
                  {MakeFormatWord(kFmtDxt4, 4, 4), kRedBlock}};
    return BuildXpr(b);
}

// The folder is named by process id, so runs side by side keep apart, while tests in one process
// use the same path in turn and depend on TearDown to empty it. Write and Out return paths already
// quoted for the shell; Png takes the bare file name.
class CliPreview : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("quillon-preview-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    int Run(const std::string& args) {
        // Both output files are truncated by each run, so Err tells about the latest run only.
        const std::string cmd = std::string("'") + QUILLON_CLI_PATH + "' preview " + args + " >'" +
                                (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
        const int rc = std::system(cmd.c_str());
        // -1 stands for a shell that did not exit normally and matches no exit code a test
        // expects.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Err() {
        auto b = Read(dir / "err.txt");
        return {b.begin(), b.end()};
    }
    static std::vector<uint8_t> Read(const fs::path& p) {
        // A file that cannot be opened reads as empty here, without an error of its own.
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& b) {
        const fs::path p = dir / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program opens it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return "'" + p.string() + "'";
    }
    std::string Out(const std::string& name) { return "'" + (dir / name).string() + "'"; }
    tPngRead Png(const std::string& name) { return DecodePng(Read(dir / name)); }
    fs::path dir;
};

std::vector<uint8_t> Rgba(std::initializer_list<std::array<uint8_t, 4>> px, size_t repeatLast) {
    std::vector<uint8_t> out;
    for (auto& p : px) out.insert(out.end(), p.begin(), p.end());
    for (size_t i = 0; i < repeatLast; ++i) out.insert(out.end(), out.end() - 4, out.end());
    return out;
}

TEST_F(CliPreview, LooseXprDecodedPixelsKeepTheirAlpha) {
    const std::string xpr = Write("t.xpr", PreviewXpr());
    ASSERT_EQ(Run(xpr + " 1 " + Out("p.png")), 0) << Err();
    const tPngRead png = Png("p.png");
    ASSERT_TRUE(png.Ok()) << png.result.reason;
    EXPECT_EQ(png.image.width, 4u);
    EXPECT_EQ(png.image.height, 4u);
    // One opaque pixel and 15 clear ones. The clear ones keep their red of 248 under alpha 0, so a
    // decoder that blanked invisible pixels would fail.
    EXPECT_EQ(png.image.rgba, Rgba({{248, 0, 0, 255}, {248, 0, 0, 0}}, 14));
}

// The colour is added in full, not scaled by its alpha: scaling would turn the clear pixels into
// plain 90, 90, 90.
TEST_F(CliPreview, AlphaBlendIsOverTheGreyAndOpaque) {
    const std::string xpr = Write("t.xpr", PreviewXpr());
    ASSERT_EQ(Run(xpr + " 1 " + Out("p.png") + " --alpha-blend"), 0) << Err();
    const tPngRead png = Png("p.png");
    ASSERT_TRUE(png.Ok()) << png.result.reason;
    // Clear pixels: 248 + 90 capped at 255, 0 + 90; the opaque one keeps its colour.
    EXPECT_EQ(png.image.rgba, Rgba({{248, 0, 0, 255}, {255, 90, 90, 255}}, 14));
}

// The number after the file picks the texture and --object picks the archive entry. Object 0 is no
// XPR, so a mix-up of the two cannot pass, and the 16-pixel width in the second run proves that
// texture 0 was taken.
TEST_F(CliPreview, ObjectOfAnArchive) {
    const std::string afs = Write("t.afs", BuildAfs({{"first.bin", std::vector<uint8_t>(100, 7)},
                                                     {"second.xpr", PreviewXpr()}}));
    ASSERT_EQ(Run(afs + " 1 " + Out("p.png") + " --object 1"), 0) << Err();
    EXPECT_EQ(Png("p.png").image.rgba, Rgba({{248, 0, 0, 255}, {248, 0, 0, 0}}, 14));
    ASSERT_EQ(Run(afs + " 0 " + Out("q.png") + " --object 1"), 0) << Err();
    EXPECT_EQ(Png("q.png").image.width, 16u);
}

TEST_F(CliPreview, RefusalsExitOneWithTheReason) {
    const std::string xpr = Write("t.xpr", PreviewXpr());
    const std::string afs = Write("t.afs", BuildAfs({{"a.xpr", PreviewXpr()}}));
    const std::string empty = Write("e.xpr", BuildXpr(tXprBuild{}));
    tXprBuild tall;  // a 4 x 16384 DXT4 texture: read, but above what the preview shows
    // The height is stored as a power of two in bits 24 to 27, and 14 there gives 16384. At 4
    // pixels wide that is 4096 blocks of 16 bytes, hence 65536. The limit is per side: the texture
    // has far fewer pixels than 4096 x 4096 and is still refused.
    tall.textures = {{(MakeFormatWord(kFmtDxt4, 4, 1) & ~0x0F000000u) | (14u << 24), std::vector<uint8_t>(65536)}};
    const std::string large = Write("l.xpr", BuildXpr(tall));
    struct {
        std::string args, reason;
    } cases[] = {
        {xpr + " 2 " + Out("x.png"), "No texture 2: the xpr has textures 0 to 1"},
        {xpr + " -1 " + Out("x.png"), "No texture -1"},
        {xpr + " 0 " + Out("x.png") + " --object 0", "is not a valid afs file"},
        {afs + " 0 " + Out("x.png") + " --object 1", "The archive has no object 1 (it holds 1)"},
        {Out("missing.xpr") + " 0 " + Out("x.png"), "No such file or folder: " + (dir / "missing.xpr").string()},
        {empty + " 0 " + Out("x.png"), "No recognized textures"},
        {xpr + " 0 " + Out("t.xpr/x.png"), "is not a folder"},
        {large + " 0 " + Out("x.png"),
         "Texture 0 is 4 x 16384 pixels: the preview shows textures of up to 4096 x 4096 pixels"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.args), 1) << c.args;
        // Has to follow its own Run directly, because the next one overwrites err.txt.
        EXPECT_NE(Err().find(c.reason), std::string::npos) << c.args << "\n" << Err();
    }
    // Checked once after the loop: had a refused run left an output file in the folder, it would
    // still be there.
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}

}  // namespace
