#include "ui/xpr_items.h"

#include "app/command_context.h"
#include "app/object_tree.h"
#include "ui/main_dialog.h"
#include "ui/preview.h"

namespace quillon {

// Holds the parsed XPR once the reader is linked in; the remembered item lives in the
// window (RememberXprItem / IsRememberedXprItem), so that no item of a newly opened tree is
// taken for an item of the old one.
struct cLoadedXpr {};

bool LoadXprForItem(cMainDialog& window, cTreeNode& item) {
    if (window.IsRememberedXprItem(item)) return true;
    // Without the XPR reader no item can be loaded: forget the item so a later call asks again.
    window.ForgetXprItem();
    return false;
}

int FillResourceGroup(cMainDialog& window, cTreeNode& group) {
    cTreeNode* parent = group.parent;
    if (!parent) return 0;
    if (group.kind <= kKindObjectDds && group.kind >= kKindObjectMdl && parent->kind < 0) return 0;
    if (!LoadXprForItem(window, *parent)) return 0;
    return 0;
}

void ShowTexturePreview(cMainDialog& window, int number) {
    (void)number;
    window.Preview().SetFailed();
}

}  // namespace quillon
