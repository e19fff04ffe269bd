// The patch commands close the window's stream while they work; whatever ends them, the
// file is opened again so the window never keeps a tree over a closed file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>

#include "app/patch_commands.h"
#include "support/scripted_desktop.h"

using namespace quillon;

namespace {
// A desktop whose file chooser fails as an allocation would, from its nth call on; the
// calls before it choose `answer`.
class cFailingChooser : public test::cScriptedDesktop {
public:
    std::optional<std::string> ChooseFile(const tFileRequest&) override {
        if (++calls >= failAt) throw std::bad_alloc();
        return answer;
    }
    int calls = 0;
    int failAt = 1;
    std::string answer;
};
}  // namespace

TEST(PatchReopen, AnUnexpectedExceptionAfterTheStreamIsClosedStillOpensTheFileAgain) {
    const auto path = (std::filesystem::temp_directory_path() / "quillon_reopen_probe.xpr").string();
    { std::ofstream(path, std::ios::binary) << "not much of an xpr"; }
    for (int generate = 0; generate < 2; ++generate) {
        cFailingChooser desktop;
        // Generate asks for the original before it closes the stream, then for the patch.
        desktop.failAt = generate ? 2 : 1;
        desktop.answer = path;
        cDocument doc;
        ASSERT_TRUE(doc.Open(path).IsOk());
        std::vector<std::string> reopened;
        tCommandContext ctx{.desktop = desktop,
                            .doc = doc,
                            .openFile =
                                [&](const std::string& p) {
                                    reopened.push_back(p);
                                    doc.Open(p);
                                },
                            .kind = kKindXprRoot};
        if (generate)
            EXPECT_THROW(GeneratePatchForFile(ctx, path, path), std::bad_alloc);
        else
            EXPECT_THROW(ApplyPatchToFile(ctx, path), std::bad_alloc);
        EXPECT_EQ(reopened, std::vector<std::string>{path});
        EXPECT_TRUE(doc.Stream().IsOpen());
    }
    std::filesystem::remove(path);
}
