// cQtSettings: the settings store of the window, a QSettings file in INI form under the
// organisation "Dunmere" and the application "Quillon", every value in the group "Settings".
#pragma once
#include <QSettings>
#include <memory>

#include "app/settings.h"

namespace quillon {

class cQtSettings : public cSettings {
public:
    // The per-user store; or, for tests, an INI file at iniPath.
    cQtSettings();
    explicit cQtSettings(const QString& iniPath);

    std::string GetText(const std::string& key, const std::string& def = {}) override;
    int GetInt(const std::string& key, int def = 0) override;
    void SetText(const std::string& key, const std::string& value) override;
    void SetInt(const std::string& key, int value) override;

    QSettings& Store() { return *m_store; }

private:
    std::unique_ptr<QSettings> m_store;
};

}  // namespace quillon
