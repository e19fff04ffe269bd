/*
 * Opens one file and settles its kind. The archive loader judges the content first, and the name's
 * ending counts only when the loader finds no archive. A successful open takes the stamp that
 * CheckOnDisk compares with, and Restamp renews it.
 */
#include "app/document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace quillon {

namespace {
bool EndsWithUpper(const std::string& path, const char* suffix) {
    std::string up = path;
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    std::string s(suffix);
    // The size test comes first because the subtraction is unsigned: "A.C" against ".XPR" would
    // give 3 - 4 and wrap. The suffix must be in upper case, as only the path is converted.
    return up.size() >= s.size() && up.compare(up.size() - s.size(), s.size(), s) == 0;
}
}  // namespace

void cDocument::Close() {
    m_stream.Close();
    m_kind = eKind::None;
    m_archive = cAfsFile();
}

void cDocument::Restamp() {
    if (m_stamp.Path().empty()) return;
    if (m_stream.IsOpen()) m_stream.Flush();
    m_stamp.Retake();
}

tReadResult cDocument::Open(const std::string& path, bool readOnly) {
    Close();
    m_stamp.Clear();
    m_path = path;
    // Cleared so that a value left by an earlier call is not reported as the reason.
    errno = 0;
    if (!m_stream.Open(path, readOnly ? cBinaryFile::eMode::Read : cBinaryFile::eMode::ReadWrite)) {
        // The system's reason (a file the user may not write, a folder, a missing file).
        return tReadResult::Failed(eCause::CannotOpen, errno != 0 ? std::strerror(errno) : std::string());
    }
    tReadResult rc;
    try {
        rc = m_archive.Load(m_stream);
    } catch (const cQuillonError& e) {
        rc = tReadResult::Damaged(e.what());
    }
    if (rc.status == eReadStatus::Ok) {
        m_kind = eKind::Archive;
        // Header and table: what every object's place is read from.
        m_stamp.Take(path, AfsHeader::kBytes + uint64_t(AfsTableEntry::kBytes) * m_archive.Count());
        return tReadResult::Ok();
    }
    // Returns before the names are tried, so a damaged archive named .xpr is not taken for a loose
    // XPR. The path stays set here.
    if (rc.status == eReadStatus::Damaged) {
        m_archive = cAfsFile();
        m_stream.Close();
        return tReadResult::Damaged(rc.reason);
    }
    // A loose XPR or CAT is told by its size and time.
    if (EndsWithUpper(path, ".XPR")) {
        m_kind = eKind::Xpr;
        m_stamp.Take(path, 0);
        return tReadResult::Ok();
    }
    if (EndsWithUpper(path, ".CAT")) {
        m_kind = eKind::Cat;
        m_stamp.Take(path, 0);
        return tReadResult::Ok();
    }
    m_stream.Close();
    m_path.clear();
    return tReadResult::NotThisFormat("not an afs archive, and not named as an xpr or cat file");
}

}  // namespace quillon
