/*
 * Asks for a folder, starting from the one last stored.
 */
#include "app/desktop.h"

namespace quillon {

bool PickFolder(cDesktop& desktop, std::string& folder, const std::string& key, const std::string& title) {
    cSettings& settings = desktop.Settings();
    folder = settings.GetText(key, "");
    std::string chosen;
    // On cancel folder already holds the stored path, so callers must test the result.
    if (desktop.BrowseFolder(title, folder, kFolderFsOnly, chosen) != kFolderOk) return false;
    folder = chosen;
    if (settings.GetInt("DirRemember", 0) != 0) settings.SetText(key, folder);
    return true;
}

}  // namespace quillon
