// The one way from a tree item to its XPR: which items stand for one, where its bytes lie,
// and how a parse that fails comes back.
#include <gtest/gtest.h>

#include "app/xpr_source.h"
#include "core/binary_file.h"
#include "support/faulty_source.h"
#include "support/texcmd_fixtures.h"
#include "xpr/xpr_file.h"

namespace quillon::test {
namespace {

const std::vector<tTex> kTex = {{0x0C, 8, 8, 1, 1}, {0x0F, 8, 8, 1, 2}};

TEST(XprSource, ItemsOfAnArchive) {
    cCmdFixture fx;
    fx.Open("game.afs", BuildAfs({{"readme.txt", std::vector<uint8_t>(10, 'r')},
                                  {"stage01.xpr", MakeXpr(kTex)},
                                  {"empty.xpr", {}, true}}));
    const auto& table = fx.doc.Archive().Table();
    struct tCase {
        int kind;
        eXprFailure failure;
        bool hasBytes;
        size_t textures;
    };
    const std::vector<tCase> cases = {
        {0, eXprFailure::NotAnXpr, false, 0},            // not named ".xpr"
        {1, eXprFailure::None, true, 2},                 // at its table offset and size
        {2, eXprFailure::None, false, 0},                // no bytes of its own: no resources
        {3, eXprFailure::NotAnXpr, false, 0},            // no such object
        {kKindExtensionGroup, eXprFailure::NotAnXpr, false, 0},
    };
    for (const auto& c : cases) {
        const tXprSource source = ItemXpr(fx.doc, c.kind, "item");
        EXPECT_EQ(source.failure, c.failure) << c.kind;
        EXPECT_EQ(source.hasBytes, c.hasBytes) << c.kind;
        if (!source) continue;
        EXPECT_FALSE(source.loose);
        EXPECT_EQ(source.objectIndex, c.kind);
        if (c.hasBytes) {
            EXPECT_EQ(source.name, "stage01.xpr");
            EXPECT_EQ(source.offset, table[1].offset);
            EXPECT_EQ(source.size, table[1].size);
        }
        cXprFile xpr;
        xpr.Textures().resize(5);  // left over from an earlier parse: never kept
        ASSERT_TRUE(ParseXpr(fx.doc, source, xpr, false, false)) << c.kind;
        EXPECT_EQ(xpr.Textures().size(), c.textures) << c.kind;
    }

    // A parse that fails comes back with its code and cause; what was read before stays.
    cXprFile xpr;
    cFaultInjector::Reset();
    cFaultInjector::FailNth(cFaultInjector::Seek, 1);
    const tReadResult parse = ParseXpr(fx.doc, ItemXpr(fx.doc, 1, "stage01.xpr"), xpr, false, false);
    cFaultInjector::Reset();
    EXPECT_EQ(parse.cause, eCause::CannotRead);
    EXPECT_EQ(parse.code, 1);
    EXPECT_FALSE(parse.reason.empty());

    fx.doc.Close();
    EXPECT_EQ(ItemXpr(fx.doc, 1, "stage01.xpr").failure, eXprFailure::NotOpen);
    EXPECT_EQ(ParseXpr(fx.doc, ObjectXpr(fx.doc, 1), xpr, false, false).cause, eCause::CannotOpen);
}

TEST(XprSource, TheRootOfALooseXpr) {
    cCmdFixture fx;
    fx.Open("stage01.xpr", MakeXpr(kTex));
    const tXprSource source = ItemXpr(fx.doc, kKindXprRoot, "/some/folder/stage01.xpr");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source.loose);
    EXPECT_EQ(source.name, "stage01.xpr");
    cXprFile xpr;
    ASSERT_TRUE(ParseXpr(fx.doc, source, xpr, false, false));
    EXPECT_EQ(xpr.Textures().size(), 2u);
    EXPECT_FALSE(xpr.InArchive());
}

}  // namespace
}  // namespace quillon::test
