#include "app/property_commands.h"

#include <exception>

#include "app/undo_command.h"

namespace quillon {

std::optional<std::string> WriteObjectProperties(cDesktop& desktop, cDocument& doc, uint32_t index,
                                                 const std::function<void()>& reopen) {
    cAfsFile& archive = doc.Archive();
    if (index >= archive.Directory().size()) return std::string("no such object");
    const AfsDirEntry& entry = archive.Directory()[index];
    cUndoChange change(HistoryOf(desktop), doc, "Properties of " + entry.Name());
    if (!change.Keep(uint64_t(archive.DirectoryOffset()) + uint64_t(AfsDirEntry::kBytes) * index,
                     AfsDirEntry::kBytes)) {
        TellNotSaved(desktop, change, false, reopen);
        return std::nullopt;
    }
    try {
        archive.WriteDirectoryEntry(entry, index);
    } catch (const std::exception& e) {
        change.Commit();
        return std::string(e.what());
    }
    change.Commit();
    return std::nullopt;
}

}  // namespace quillon
