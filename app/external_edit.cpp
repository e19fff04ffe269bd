/*
 * Lends one archive object or one texture to another program as a file in a private folder, and
 * brings the changed file back. EditTargetOf turns the selected item into a target, and Start
 * exports it and keeps a hash of the file. Changed compares a fresh hash with the kept one; Take
 * and TakeWith move the kept hash on and import. The folder lives as long as the cExternalEdit
 * object.
 */
#include "app/external_edit.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "app/item_names.h"
#include "app/object_commands.h"
#include "app/text.h"
#include "app/xpr_tune_tool.h"
#include "core/binary_file.h"
#include "core/byte_copier.h"
#include "core/content_hash.h"
#include "core/file_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace quillon {

namespace fs = std::filesystem;

std::optional<std::string> MakePrivateFolder(std::string& why) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        why = ec.message();
        return std::nullopt;
    }
#if defined(_WIN32)
    // The user's own temporary folder, which other users cannot enter; the name is new, so a
    // folder another program made there beforehand is never taken.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "quillon-edit-%08x", unsigned(random()));
        const fs::path folder = temp / name;
        // Creating the folder is itself the test for a free name, with no gap between looking and
        // making. Only a name already in use is worth another attempt; other errors end the loop.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return Utf8FromPath(folder);
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            why = std::system_category().message(int(GetLastError()));
            return std::nullopt;
        }
    }
    why = "no free name";
    return std::nullopt;
#else
    // mkdtemp makes the folder with mode 0700 under a name no one had.
    std::string pattern = Utf8FromPath(temp / "quillon-edit-XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer that ends
    // in a zero.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    return std::string(buffer.data());
#endif
}

std::optional<tEditTarget> EditTargetOf(const tCommandContext& ctx) {
    // Kind 5 in an archive of 10 objects gives {5, -1}, the whole object. Resource 2 in a group of
    // object 5 gives {5, 2}, and in a kKindXprDds group {-1, 2}, with no archive object.
    if (ctx.kind >= 0 && ctx.doc.IsArchive() && uint32_t(ctx.kind) < ctx.doc.Archive().Count())
        return tEditTarget{ctx.kind, -1};
    if (ctx.kind == kKindResource && (ctx.groupKind == kKindObjectDds || ctx.groupKind == kKindXprDds) &&
        ctx.resourceNumber >= 0)
        return tEditTarget{ctx.groupKind == kKindXprDds ? -1 : ctx.objectIndex, ctx.resourceNumber};
    return std::nullopt;
}

namespace {

// The object's file name in the folder: its own last part when that is a plain name.
std::string ObjectFileName(const std::string& name, int index) {
    const std::string leaf = FileNameOf(name);
    // With index 7 the substitute name is object00007.bin.
    return IsPlainName(leaf) ? leaf : Format("object%05d.bin", index);
}

}  // namespace

std::unique_ptr<cExternalEdit> cExternalEdit::Start(cDesktop& desktop, cDocument& doc, const tEditTarget& target) {
    std::unique_ptr<cExternalEdit> edit(new cExternalEdit);
    edit->m_target = target;
    edit->m_documentPath = doc.Path();
    std::string why;
    const std::optional<std::string> folder = MakePrivateFolder(why);
    if (!folder) {
        desktop.Message(Format(editmsg::kNoFolder, why.c_str()), editmsg::kCaption, eButtons::Ok, eIcon::Error);
        return nullptr;
    }
    // From here the edit object owns the folder, so each later return of nullptr also removes it
    // through the destructor.
    edit->m_folder = *folder;
    if (target.IsTexture()) {
        cXprTuneTool tool(desktop, false);
        if (!tool.Open(doc, target.object) || !tool.Select(target.texture)) return nullptr;
        edit->m_file = JoinPath(*folder, tool.ProposedExportName(".png"));
        edit->m_label = Format("texture %d of %s", target.texture, FileNameOf(tool.Name()).c_str());
        // The export tells its own failures.
        if (!tool.ExportPngFile(edit->m_file)) return nullptr;
    } else {
        if (!doc.IsArchive() || target.object < 0 || uint32_t(target.object) >= doc.Archive().Count()) return nullptr;
        edit->m_objectName = doc.Archive().Directory()[size_t(target.object)].Name();
        edit->m_file = JoinPath(*folder, ObjectFileName(edit->m_objectName, target.object));
        edit->m_label = Format("object %d (%s)", target.object, edit->m_objectName.c_str());
        uint32_t offset = 0, size = 0;
        // An object without an extent is no failure: the copy is skipped and an empty file is
        // handed out.
        const bool hasBytes = ObjectExtent(doc, target.object, offset, size);
        cBinaryFile out;
        bool ok = out.Open(edit->m_file, cBinaryFile::eMode::CreateNew);
        if (ok && hasBytes) {
            cCopier copier;
            ok = doc.Stream().Seek(offset) && copier.Copy(doc.Stream(), out, size) == cCopier::eResult::Ok;
        }
        // Close stands first so that it runs after a failed copy too, and its own failure counts,
        // as the last bytes may only be written then.
        ok = out.Close() && ok;
        if (!ok) {
            desktop.Message(Format(editmsg::kNotExported, edit->m_file.c_str()), editmsg::kCaption, eButtons::Ok,
                            eIcon::Error);
            return nullptr;
        }
    }
    // Taken after the export, so the file as handed out counts as unchanged. If it cannot be read,
    // 0 is kept instead.
    const std::optional<uint64_t> hash = edit->HashOfFile();
    edit->m_taken = hash.value_or(0);
    return edit;
}

cExternalEdit::~cExternalEdit() {
    if (m_folder.empty()) return;
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do. The failure is ignored.
    fs::remove_all(PathFromUtf8(m_folder), ec);
}

std::optional<uint64_t> cExternalEdit::HashOfFile() const {
    cBinaryFile in;
    if (!in.Open(m_file, cBinaryFile::eMode::Read)) return std::nullopt;
    cContentHash hash;
    std::vector<uint8_t> buffer(size_t(1) << 16);
    while (true) {
        const size_t n = in.Read(buffer.data(), buffer.size());
        if (n == 0) break;
        hash.Add(buffer.data(), n);
    }
    return hash.Value();
}

bool cExternalEdit::Changed() const {
    // A file that cannot be opened, for instance while an editor replaces it, counts as unchanged;
    // a later call sees the new content.
    const std::optional<uint64_t> hash = HashOfFile();
    return hash && *hash != m_taken;
}

cExternalEdit::tTaken cExternalEdit::Take(tCommandContext& ctx) {
    tTaken taken;
    const std::optional<uint64_t> hash = HashOfFile();
    if (!hash) return taken;
    // Moved on before the import, so a refused import is not offered again until the file changes
    // once more. A different save landing after this hash still shows up in Changed.
    m_taken = *hash;
    const std::string file = FileNameOf(m_file);
    auto gone = [&] {
        ctx.desktop.Message(Format(editmsg::kGone, file.c_str(), m_label.c_str()), editmsg::kCaption, eButtons::Ok,
                            eIcon::Warning);
        taken.status = Format(editmsg::kNotTaken, file.c_str(), m_label.c_str());
        return taken;
    };
    // The window may have opened another file or closed this one since Start, and the target's
    // numbers hold only for the document they came from.
    if (ctx.doc.Path() != m_documentPath || !ctx.doc.Stream().IsOpen()) return gone();
    if (m_target.IsTexture()) {
        cXprTuneTool tool(ctx.desktop, false);
        if (!tool.Open(ctx.doc, m_target.object) || !tool.Select(m_target.texture)) return gone();
        taken.written = tool.ImportPngFile(m_file);
        // Reopening comes first because it loads the whole file again; the lighter notice is for a
        // write that needs no reopening. Both callbacks are optional.
        if (tool.ReopenWanted() && ctx.openFile) ctx.openFile(m_documentPath);
        else if (taken.written && ctx.xprDataChanged) ctx.xprDataChanged();
    } else {
        const int index = m_target.object;
        // The bound is checked before the directory is indexed. The name is compared as well,
        // because after a rebuild the same index may hold another object.
        if (!ctx.doc.IsArchive() || uint32_t(index) >= ctx.doc.Archive().Count() ||
            ctx.doc.Archive().Directory()[size_t(index)].Name() != m_objectName)
            return gone();
        taken.written = ImportObjectFile(ctx, uint32_t(index), m_file);
    }
    taken.status = Format(taken.written ? editmsg::kTaken : editmsg::kNotTaken, file.c_str(), m_label.c_str());
    return taken;
}

// Imports through a tool the caller already has open, which must be on the target's own XPR: only
// the texture number is selected here, and neither the document's path nor the callbacks are
// touched. An object target returns with nothing written and the kept hash as it was.
cExternalEdit::tTaken cExternalEdit::TakeWith(cXprTuneTool& tool) {
    tTaken taken;
    const std::optional<uint64_t> hash = HashOfFile();
    if (!hash || !m_target.IsTexture()) return taken;
    m_taken = *hash;
    const std::string file = FileNameOf(m_file);
    taken.written = tool.Select(m_target.texture) && tool.ImportPngFile(m_file);
    taken.status = Format(taken.written ? editmsg::kTaken : editmsg::kNotTaken, file.c_str(), m_label.c_str());
    return taken;
}

}  // namespace quillon
