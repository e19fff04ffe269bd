// The settings store: named text and integer values in the section "Settings".
// The window uses a QSettings-backed store (ui/); tests use cMemorySettings.
#pragma once
#include <map>
#include <string>

namespace quillon {

inline constexpr const char* kProgramTitle = "Quillon";

// The undo history of in-place changes: on (1) or off (0), and how much of it is kept.
inline constexpr const char* kUndoHistoryKey = "ChkUndoHistory";
inline constexpr const char* kUndoChangesKey = "UndoHistoryChanges";
inline constexpr const char* kUndoMegabytesKey = "UndoHistoryMegabytes";
inline constexpr int kUndoDefaultChanges = 50;
inline constexpr int kUndoDefaultMegabytes = 2048;

class cSettings {
public:
    virtual ~cSettings() = default;
    virtual std::string GetText(const std::string& key, const std::string& def = {}) = 0;
    virtual int GetInt(const std::string& key, int def = 0) = 0;
    virtual void SetText(const std::string& key, const std::string& value) = 0;
    virtual void SetInt(const std::string& key, int value) = 0;
};

class cMemorySettings : public cSettings {
public:
    std::string GetText(const std::string& key, const std::string& def = {}) override {
        auto it = m_text.find(key);
        return it == m_text.end() ? def : it->second;
    }
    int GetInt(const std::string& key, int def = 0) override {
        auto it = m_int.find(key);
        return it == m_int.end() ? def : it->second;
    }
    void SetText(const std::string& key, const std::string& value) override { m_text[key] = value; }
    void SetInt(const std::string& key, int value) override { m_int[key] = value; }

    std::map<std::string, std::string> m_text;
    std::map<std::string, int> m_int;
};

}  // namespace quillon
