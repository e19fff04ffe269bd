// cQtDesktop: the cDesktop of the window: message boxes, file and folder choosers,
// progress windows and the command dialogs, all shown over the owner window.
#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "app/desktop.h"

namespace quillon {

// "label|pattern|label|pattern||" as name filters for the file dialog.
QStringList QtFileFilters(const std::string& filter);
// A message text for display: each carriage return starts a new line.
QString QtMessageText(const std::string& text);
// The width a window needs for its title bar to show caption whole: the caption in the
// bold face most window managers draw titles in, with room for the window icon and the
// minimize, maximize and close buttons beside it.
int CaptionWidth(const QString& caption, const QWidget* window);

class cQtDesktop : public cDesktop {
public:
    explicit cQtDesktop(cSettings& settings, QWidget* owner = nullptr) : m_settings(settings), m_owner(owner) {}
    void SetOwner(QWidget* owner) { m_owner = owner; }
    QWidget* Owner() const { return m_owner; }

    eAnswer Message(const std::string& text, const std::string& caption = {}, eButtons buttons = eButtons::Ok,
                    eIcon icon = eIcon::None) override;
    std::optional<std::string> ChooseFile(const tFileRequest& request) override;
    int BrowseFolder(const std::string& title, const std::string& initial, unsigned flags,
                     std::string& chosen) override;
    std::unique_ptr<cProgress> NewProgress() override;
    std::optional<tDdsTypeAnswer> AskDdsType(bool sizeCheckDisabled) override;
    std::optional<tBatchPatchOptionsAnswer> AskBatchPatchOptions() override;
    bool AskAfsSubobject(const cAfsFile& original, int& index, const std::string& label,
                         const std::string& fileName) override;
    void BeginWait() override;
    void EndWait() override;
    void HideMainWindow() override;
    void ShowMainWindowNormal() override;
    cSettings& Settings() override { return m_settings; }

private:
    cSettings& m_settings;
    QPointer<QWidget> m_owner;
    int m_waits = 0;
};

}  // namespace quillon
