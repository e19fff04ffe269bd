// CFolderDialog: the modal folder chooser, with a title and an initial folder, over the
// toolkit's file dialog in directory mode.
#pragma once
#include <QString>
#include <string>

#include "app/desktop.h"

class QWidget;
class QFileDialog;

namespace quillon {

class CFolderDialog {
public:
    CFolderDialog(const std::string& title, const std::string& initial, QWidget* owner, unsigned flags);
    virtual ~CFolderDialog() = default;

    // kFolderOk with ChosenPath() set, kFolderNoPath when the confirmed item is not a folder
    // of the file system, kFolderCancel when the user cancelled.
    virtual int DoModal();
    const std::string& ChosenPath() const { return m_chosen; }

    // For tests: called with the dialog once it is set up, before it runs.
    static void (*s_onShow)(QFileDialog&);

protected:
    virtual void OnInitialized(QFileDialog& dialog);

private:
    std::string m_title;
    std::string m_initial;
    QWidget* m_owner;
    unsigned m_flags;
    std::string m_chosen;
};

}  // namespace quillon
