/*
 * Runs the folder chooser from and back to a settings key, and marks one message with what it
 * stands for while it shows.
 */
#include "app/desktop.h"

namespace quillon {

bool PickFolder(cDesktop& desktop, std::string& folder, const std::string& key, const std::string& title) {
    cSettings& settings = desktop.Settings();
    folder = settings.GetText(key, "");
    std::string chosen;
    if (desktop.BrowseFolder(title, folder, kFolderFsOnly, chosen) != kFolderOk) return false;
    folder = chosen;
    if (settings.GetInt("DirRemember", 0) != 0) settings.SetText(key, folder);
    return true;
}

eAnswer cDesktop::Tell(eSaid said, const std::string& text, const std::string& caption, eButtons buttons,
                       eIcon icon) {
    m_saying = said;
    const eAnswer answer = Message(text, caption, buttons, icon);
    // Back to the default, so a later plain Message does not carry this meaning.
    m_saying = eSaid::Report;
    return answer;
}

}  // namespace quillon
