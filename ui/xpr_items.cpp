#include "ui/xpr_items.h"

#include "app/command_context.h"
#include "app/object_tree.h"
#include "ui/main_dialog.h"
#include "ui/preview.h"

namespace quillon {

// The parsed XPR of the window. The item it was loaded for is remembered by the window
// (RememberXprItem / IsRememberedXprItem / ForgetXprItem) together with the tree's
// generation, so no item of a newly opened tree is taken for an item of the old one.
struct cLoadedXpr {};

bool LoadXprForItem(cMainDialog& window, cTreeNode& item) {
    if (window.IsRememberedXprItem(item)) return true;
    // No XPR reader is linked into this build, so no item can be loaded; the item is not
    // remembered, and a later call asks again.
    window.ForgetXprItem();
    return false;
}

int FillResourceGroup(cMainDialog& window, cTreeNode& group) {
    cTreeNode* parent = group.parent;
    if (!parent) return 0;
    // Groups under an archive object need that object; a loose XPR's groups take its root.
    const bool objectGroup = group.kind <= kKindObjectDds && group.kind >= kKindObjectMdl;
    if (objectGroup && parent->kind < 0) return 0;
    if (!LoadXprForItem(window, *parent)) return 0;
    // With an XPR loaded: its number of textures ("dds"), vertex buffers ("vbf") or
    // user-data resources ("mdl"). Nothing is loaded in this build.
    return 0;
}

void ShowTexturePreview(cMainDialog& window, int number) {
    (void)number;
    // Nothing to decode in this build: the preview shows its empty grey.
    window.Preview().SetFailed();
}

}  // namespace quillon
