// An edit in another program: one texture (as a PNG of its top level) or one archive object
// (as its file) exported into a private folder of its own, and each save of that file taken
// back into the open document as the texture's or the object's import takes a file: the
// same checks, the same encoder and one undo record per save. The window opens the file with
// the program and watches it (ui/external_edit.h); this part holds no widget, so a test can
// play the program by writing the file.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/command_context.h"

namespace quillon {

class cXprTuneTool;

namespace editmsg {
// Texts of this system's own.
inline constexpr const char* kCaption = "Edit in external program";
inline constexpr const char* kNoFolder = "Unable to make a private folder for the edit:\r%s";
inline constexpr const char* kNotExported = "Unable to write %s for the edit.";
inline constexpr const char* kGone =
    "The edited file %s was not imported: %s is no longer in the open file as it was when the edit began.";
inline constexpr const char* kTaken = "Imported %s into %s";
inline constexpr const char* kNotTaken = "%s was saved but not imported into %s";
}  // namespace editmsg

// A new folder only the user can enter (mode 0700 where the system has modes), with a name
// no other program chose: created, never taken over when it exists. nullopt, with why, when
// it cannot be made.
std::optional<std::string> MakePrivateFolder(std::string& why);

// What is edited: texture `texture` of an XPR (archive object `object`, or the open loose XPR
// file when object is -1), or archive object `object` itself when texture is -1.
struct tEditTarget {
    int object = -1;
    int texture = -1;
    bool IsTexture() const { return texture >= 0; }
    bool operator==(const tEditTarget&) const = default;
};

// The target of a tree item: a numbered texture item (a texture) or an archive object;
// nullopt for any other item.
std::optional<tEditTarget> EditTargetOf(const tCommandContext& ctx);

class cExternalEdit {
public:
    // Exports the target of the open document into a new private folder: a texture as
    // "<xpr name>.<NN>.png", an object under its own file name. nullptr, after telling the
    // user why, when the folder or the file cannot be made or the target cannot be read.
    static std::unique_ptr<cExternalEdit> Start(cDesktop& desktop, cDocument& doc, const tEditTarget& target);
    // Removes the folder with the file and whatever the program left beside it.
    ~cExternalEdit();
    cExternalEdit(const cExternalEdit&) = delete;
    cExternalEdit& operator=(const cExternalEdit&) = delete;

    const tEditTarget& Target() const { return m_target; }
    const std::string& File() const { return m_file; }
    const std::string& Folder() const { return m_folder; }
    // The open document's file the edit belongs to.
    const std::string& DocumentPath() const { return m_documentPath; }
    // "texture 2 of char01.xpr", "object 4 (readme.txt)".
    const std::string& Label() const { return m_label; }

    // True when the file is there and holds other bytes than the edit last exported or took.
    bool Changed() const;

    // What taking a save did.
    struct tTaken {
        bool written = false;  // the document's file was written (an undo record made)
        std::string status;    // one line for the status bar
    };
    // Takes the file as it is now into ctx.doc (the document the edit began on): refused,
    // and told, when the document is another file now, or the object is no longer there
    // under its name. The bytes are marked as taken whatever came of it, so that the same
    // save is not taken twice. ctx.openFile reopens the document when a write finds its file
    // changed on disk and the user asks for it; ctx.xprDataChanged is called after a texture
    // write.
    tTaken Take(tCommandContext& ctx);
    // The same for a texture through the tool of an open XPR Tune window, which holds the
    // texture's XPR (the caller has checked that): the texture made current there and the
    // file imported by the tool.
    tTaken TakeWith(cXprTuneTool& tool);

private:
    cExternalEdit() = default;
    std::optional<uint64_t> HashOfFile() const;

    tEditTarget m_target;
    std::string m_folder, m_file, m_documentPath, m_label, m_objectName;
    uint64_t m_taken = 0;  // the hash of the bytes exported or last taken
};

}  // namespace quillon
