// The XPR Tune window on an archive object whose table size is damaged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/document.h"
#include "core/le.h"
#include "support/scripted_desktop.h"
#include "support/window_fixtures.h"
#include "support/xprtune_fixtures.h"
#include "ui/ui_support.h"
#include "ui/xpr_tune_dialog.h"

using namespace quillon;
using namespace quillon::test;

namespace {

cXPRDialog* ReviewRunningTune() {
    if (auto* d = qobject_cast<cXPRDialog*>(QApplication::activeModalWidget())) return d;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<cXPRDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

}  // namespace

// An XPR object whose table size runs far past the end of the archive: the editor reads the
// bytes the file holds and takes the XPR to be no larger than those, as the tree and the
// texture commands do. The size from the table would otherwise be set aside in memory
// before anything is read: up to 4 GiB for one damaged entry.
TEST(ReviewXprTune, AnObjectSizePastTheEndIsCutToTheFile) {
    App();
    cWindowTempDir dir;
    cScriptedDesktop desktop;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> bytes = BuildAfs({{"junk.bin", std::vector<uint8_t>(64, 0xFF)}, {"stage.xpr", TuneXpr(false)}},
                                          &offsets);
    const uint32_t fileLength = uint32_t(bytes.size());
    le::Put32(&bytes[8 + 8 * 1 + 4], 64u << 20);  // object 1: 64 MiB
    const std::string path = dir.Write("a.afs", bytes);
    cDocument doc;
    ASSERT_TRUE(doc.Open(path).IsOk());

    uint32_t xprSize = 0;
    size_t textures = 0;
    QTimer::singleShot(0, [&] {
        cXPRDialog* d = ReviewRunningTune();
        ASSERT_NE(d, nullptr);
        xprSize = d->Xpr().XprSize();
        textures = d->Xpr().Textures().size();
        QTest::mouseClick(d->DoneButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(RunXprTune(nullptr, desktop, doc, 1, false));
    EXPECT_EQ(textures, 4u);
    EXPECT_EQ(xprSize, fileLength - offsets[1]);
}
