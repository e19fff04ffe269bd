#include "ui/xpr_items.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/command_context.h"
#include "app/object_tree.h"
#include "app/preview.h"
#include "app/xpr_source.h"
#include "core/error.h"
#include "texture/dds_decoder.h"
#include "ui/main_dialog.h"
#include "ui/preview.h"
#include "xpr/xpr_file.h"

namespace quillon {

// The parsed XPR of the window. The item it was loaded for is remembered by the window
// (RememberXprItem / IsRememberedXprItem / ForgetXprItem) together with the tree's
// generation, so no item of a newly opened tree is taken for an item of the old one.
struct tLoadedXpr {
    cXprFile xpr;
};

namespace {

cXprFile& LoadedXprOf(cMainDialog& window) {
    std::shared_ptr<tLoadedXpr>& loaded = window.LoadedXpr();
    if (!loaded) loaded = std::make_shared<tLoadedXpr>();
    return loaded->xpr;
}

// What the reader has to tell the user (a refused texture, an unhandled vertex buffer)
// goes to the window's desktop as it happens.
void ReportTo(cMainDialog& window, cXprFile& xpr) {
    cDesktop& desktop = window.Desktop();
    xpr.SetReporter([&desktop](const tXprMessage& m) {
        desktop.Message(m.text, XprMessageCaption(m), eButtons::Ok, m.error ? eIcon::Error : eIcon::None);
    });
}

}  // namespace

cXprFile* LoadedXprFile(cMainDialog& window) {
    return window.LoadedXpr() ? &window.LoadedXpr()->xpr : nullptr;
}

bool LoadXprForItem(cMainDialog& window, tTreeNode& item) {
    if (window.IsRememberedXprItem(item)) return true;
    cDocument& doc = window.Document();
    cXprFile& xpr = LoadedXprOf(window);
    // The root of a loose XPR only in a document opened as one.
    const bool looseRoot = item.kind == kKindXprRoot && doc.Kind() == cDocument::eKind::Xpr;
    const tXprSource source = item.kind >= 0 || looseRoot ? ItemXpr(doc, item.kind, item.text) : tXprSource{};
    if (!source) {
        window.ForgetXprItem();
        xpr.Clear();
        return false;
    }
    // Remembered before the parse so that a message box shown while parsing cannot start a
    // second parse of the same item; forgotten again when the parse does not succeed, so the
    // item is never taken as loaded afterwards and is read again the next time it is asked for.
    window.RememberXprItem(item);
    ReportTo(window, xpr);
    tReadResult parse;
    try {
        parse = ParseXpr(doc, source, xpr, !source.loose, false);
    } catch (...) {
        window.ForgetXprItem();
        xpr.Clear();
        throw;
    }
    if (!parse) {
        window.ForgetXprItem();
        xpr.Clear();
        // The window tells a damaged XPR with the error's own text.
        throw cQuillonError(parse.code, parse.reason);
    }
    return true;
}

int FillResourceGroup(cMainDialog& window, tTreeNode& group) {
    tTreeNode* parent = group.parent;
    if (!parent) return 0;
    // Groups under an archive object need that object; a loose XPR's groups take its root.
    const bool objectGroup = group.kind <= kKindObjectDds && group.kind >= kKindObjectMdl;
    const bool xprGroup = group.kind <= kKindXprDds && group.kind >= kKindXprMdl;
    if (!objectGroup && !xprGroup) return 0;
    if (objectGroup && parent->kind < 0) return 0;
    if (!LoadXprForItem(window, *parent)) return 0;
    cXprFile* xpr = LoadedXprFile(window);
    if (!xpr) return 0;
    // "dds", "vbf", "mdl" by the group's place after its base kind.
    switch (objectGroup ? kKindObjectGroupBase - group.kind : kKindXprRoot - group.kind) {
        case 1: return int(xpr->Textures().size());
        case 2: return int(xpr->VertexBuffers().size());
        case 3: return int(xpr->UserData().size());
        default: return 0;
    }
}

void ShowTexturePreview(cMainDialog& window, int number) {
    cXprFile* xpr = LoadedXprFile(window);
    cPreviewArea& preview = window.Preview();
    auto failed = [&] {
        preview.SetFailed();
        char text[80];
        std::snprintf(text, sizeof text, "Error processing image %d in dds decompression", number);
        window.Desktop().Message(text, "Cannot display texture", eButtons::Ok, eIcon::Error);
    };
    // The XPR may have changed since the items were made: never past the list's end.
    if (!xpr || number < 0 || size_t(number) >= xpr->Textures().size()) return failed();
    const cXprTexture texture = xpr->Textures()[size_t(number)];
    const std::string tooLarge = PreviewSizeRefusal(number, texture.width, texture.height);
    if (!tooLarge.empty()) {
        preview.SetFailed();
        window.Desktop().Message(tooLarge, kPreviewCaption, eButtons::Ok, eIcon::Information);
        return;
    }
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    try {
        const std::vector<uint8_t> image = texture.BuildDdsImage();
        cDdsDecoder decoder;
        if (image.empty() || !decoder.Load(image) || !decoder.Decode()) return failed();
        w = decoder.Width();
        h = decoder.Height();
        const auto pixels = decoder.Pixels();
        if (w == 0 || h == 0 || pixels.size() < size_t(w) * h) return failed();
        bgra.resize(size_t(w) * h * 4);
        // 0xAARRGGBB as bytes blue, green, red, alpha.
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const uint32_t p = pixels[i];
            bgra[i * 4 + 0] = uint8_t(p);
            bgra[i * 4 + 1] = uint8_t(p >> 8);
            bgra[i * 4 + 2] = uint8_t(p >> 16);
            bgra[i * 4 + 3] = uint8_t(p >> 24);
        }
    } catch (const std::exception&) {
        return failed();
    }
    preview.SetPicture(std::move(bgra), int(w), int(h));
}

}  // namespace quillon
