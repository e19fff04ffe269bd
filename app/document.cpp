#include "app/document.h"

#include <algorithm>
#include <cctype>

#include "core/error.h"

namespace quillon {

namespace {
bool EndsWithUpper(const std::string& path, const char* suffix) {
    std::string up = path;
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    std::string s(suffix);
    return up.size() >= s.size() && up.compare(up.size() - s.size(), s.size(), s) == 0;
}
}  // namespace

void cDocument::Close() {
    m_stream.Close();
    m_kind = eKind::None;
    m_archive = cAfsFile();
}

cDocument::eOpen cDocument::Open(const std::string& path, std::string* detail, bool readOnly) {
    Close();
    m_path = path;
    if (!m_stream.Open(path, readOnly ? cBinaryFile::eMode::Read : cBinaryFile::eMode::ReadWrite))
        return eOpen::CannotOpen;
    tReadResult rc;
    try {
        rc = m_archive.Load(m_stream);
    } catch (const cQuillonError& e) {
        rc = tReadResult::Damaged(e.what());
    }
    if (rc.status == eReadStatus::Ok) {
        m_kind = eKind::Archive;
        return eOpen::Ok;
    }
    if (rc.status == eReadStatus::Damaged) {
        if (detail) *detail = rc.reason;
        m_archive = cAfsFile();
        m_stream.Close();
        return eOpen::Damaged;
    }
    if (EndsWithUpper(path, ".XPR")) {
        m_kind = eKind::Xpr;
        return eOpen::Ok;
    }
    if (EndsWithUpper(path, ".CAT")) {
        m_kind = eKind::Cat;
        return eOpen::Ok;
    }
    m_stream.Close();
    m_path.clear();
    return eOpen::NotValid;
}

}  // namespace quillon
