/*
 * Reads and writes settings through a QSettings store, with the four accessors sharing Key so that
 * reads and writes agree on where a value lives.
 */
#include "ui/qt_settings.h"

namespace quillon {

namespace {
// The slash makes a group in QSettings, so "X" is stored as X in the section [Settings].
QString Key(const std::string& key) { return QStringLiteral("Settings/") + QString::fromStdString(key); }
}  // namespace

cQtSettings::cQtSettings()
    : m_store(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Dunmere"),
                                          QStringLiteral("Quillon"))) {}

cQtSettings::cQtSettings(const QString& iniPath) : m_store(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

std::string cQtSettings::GetText(const std::string& key, const std::string& def) {
    QVariant v = m_store->value(Key(key));
    // Only a missing key gives def; a stored empty text is returned as it is.
    if (!v.isValid()) return def;
    return v.toString().toStdString();
}

int cQtSettings::GetInt(const std::string& key, int def) {
    QVariant v = m_store->value(Key(key));
    if (!v.isValid()) return def;
    bool ok = false;
    int n = v.toInt(&ok);
    // A value that does not convert to an int counts as missing and gives def.
    return ok ? n : def;
}

void cQtSettings::SetText(const std::string& key, const std::string& value) {
    m_store->setValue(Key(key), QString::fromStdString(value));
    // Writes the change to the file now instead of leaving it to a later pass of the event loop.
    m_store->sync();
}

void cQtSettings::SetInt(const std::string& key, int value) {
    m_store->setValue(Key(key), value);
    m_store->sync();
}

}  // namespace quillon
