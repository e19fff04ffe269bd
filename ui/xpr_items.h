// The window's XPR resource items and texture preview: the one parsed XPR of the window
// (the loaded XPR) and the tree item it was loaded for. These need the XPR reader and the
// texture decoder; everything else of the window is independent of them.
#pragma once
#include <memory>

namespace quillon {

class cMainDialog;
struct tTreeNode;

// The loaded XPR; defined where the XPR reader is available.
struct tLoadedXpr;

class cXprFile;

// The window's loaded XPR, or nullptr before the first load.
cXprFile* LoadedXprFile(cMainDialog& window);

// Makes the loaded XPR the one that item stands for: an XPR object of the archive (kind 0
// or more, parsed from the window's stream at the object's table offset and size) or the
// root of a loose XPR file (kind -30, the whole file). True when it is loaded.
bool LoadXprForItem(cMainDialog& window, tTreeNode& item);

// The number of numbered items a resource group gets when it is expanded the first time:
// group is "dds", "vbf" or "mdl" (kinds -21..-23 under an XPR object, -31..-33 under a
// loose XPR's root). 0 for none.
int FillResourceGroup(cMainDialog& window, tTreeNode& group);

// Decodes texture number of the loaded XPR into the preview.
void ShowTexturePreview(cMainDialog& window, int number);

}  // namespace quillon
