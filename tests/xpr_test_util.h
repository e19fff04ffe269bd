// Helpers for the XPR tests: temporary folders and files, and parsing bytes from a file.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/binary_file.h"
#include "xpr/xpr_file.h"

namespace quillon::test {

// Puts test bytes on disk under a folder that lives as long as its object, then opens and parses
// them in place. cParsedXpr writes the bytes, opens the same path as a stream and hands that
// stream to the parser; Bytes() reads the file back through a separate handle, so tests can
// compare what was really written.
class cXprScratchDir {
public:
    cXprScratchDir() {
        static std::atomic<int> n{0};
        // The process id separates test programs running at once, and the counter separates
        // folders within one process.
        m_path = std::filesystem::temp_directory_path() /
                 ("quillon_xpr_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // A run that ended early may have left a folder with a reused process id.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~cXprScratchDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing out of the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A loose XPR file in a temporary folder, opened for reading and writing and parsed.
class cParsedXpr {
public:
    // Declared first so it is destroyed last, after the stream that uses a file in it.
    cXprScratchDir dir;
    std::string path;
    cBinaryFile stream;
    cXprFile xpr;

    explicit cParsedXpr(const std::vector<uint8_t>& bytes, bool doa3 = false, bool report = true,
                        bool texturesOnly = false) {
        path = dir.File("test.xpr");
        WriteFile(path, bytes);
        stream.Open(path, cBinaryFile::eMode::ReadWrite);
        xpr.SetLayout(doa3);
        xpr.Parse(stream, 0, 0, report, texturesOnly);
    }
    std::vector<uint8_t> Bytes() {
        // Buffered writes must reach the file before ReadFile opens it separately.
        stream.Flush();
        return ReadFile(path);
    }
};

}  // namespace quillon::test
