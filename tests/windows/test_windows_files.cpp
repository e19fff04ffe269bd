// The Windows file layer under the program's UTF-8 names: files created, listed and opened
// through the wide API, names compared as the file system compares them, files told apart
// by identity, positions past 4 GiB, bytes kept as they are.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/item_names.h"
#include "app/object_names.h"
#include "core/binary_file.h"
#include "core/file_path.h"

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// A fresh folder under the temporary folder, with a name that the system code page cannot
// hold, removed at the end.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_root = fs::path(temp) / PathFromUtf8("quillon テスト " + test + " " + std::to_string(GetCurrentProcessId()));
        fs::remove_all(m_root);
        ASSERT_TRUE(fs::create_directories(m_root));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string Root() const { return Utf8FromPath(m_root); }

    static bool WriteFile(const std::string& path, const std::string& bytes) {
        cBinaryFile f(path, cBinaryFile::eMode::Create);
        return f.IsOpen() && f.Write(bytes.data(), bytes.size()) == bytes.size() && f.Close();
    }
    static std::string ReadFile(const std::string& path) {
        cBinaryFile f(path, cBinaryFile::eMode::Read);
        if (!f.IsOpen()) return "<cannot open>";
        std::string out(size_t(f.Length()), '\0');
        out.resize(f.Read(out.data(), out.size()));
        return out;
    }

    fs::path m_root;
};

}  // namespace

TEST_F(WindowsFiles, Utf8NamesAreWrittenListedAndOpenedByTheirCharacters) {
    const std::vector<std::string> names = {"café.bin", "説明ファイル.txt", "Ünïcødé フォルダ.dat", "game 🎮.xpr"};
    const std::string folder = JoinPath(Root(), "出力 façade");
    ASSERT_TRUE(fs::create_directory(PathFromUtf8(folder)));
    for (const auto& n : names) ASSERT_TRUE(WriteFile(JoinPath(folder, n), "bytes of " + n)) << n;

    // The folder as the system lists it, in UTF-16: the same characters.
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(PathFromUtf8(folder))) listed.push_back(Utf8FromPath(e.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    for (const auto& n : names) EXPECT_EQ(ReadFile(JoinPath(folder, n)), "bytes of " + n) << n;
    // One wide character per Japanese character on the system's side.
    EXPECT_EQ(PathFromUtf8("説明").native(), std::wstring(L"\u8aac\u660e"));
}

TEST_F(WindowsFiles, TextThatIsNotUtf8IsReadInTheSystemCodePage) {
    // "caf" and a Latin-1 e-acute: not UTF-8. The name still names one file, found again.
    const std::string name = JoinPath(Root(), std::string("caf\xe9.bin"));
    ASSERT_FALSE(PathFromUtf8(name).empty());
    ASSERT_TRUE(WriteFile(name, "old code page"));
    EXPECT_EQ(ReadFile(name), "old code page");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 1);
}

TEST_F(WindowsFiles, FileNamesAreComparedAsTheFileSystemDoes) {
    struct tCase {
        const char* a;
        const char* b;
        bool same;
    };
    const tCase cases[] = {
        {"anim.bin", "ANIM.BIN", true},  {"Anim.Bin", "aNIM.bIN", true},  {"café.bin", "CAFÉ.BIN", true},
        {"ÜBER.dat", "über.dat", true},  {"説明.txt", "説明.TXT", true},  {"anim.bin", "anim.bin", true},
        {"anim.bin", "anim.bin.", true}, {"anim.bin", "anim.bin  ", true}, {"anim.bin", "anim.bim", false},
        {"説明.txt", "説明書.txt", false}, {"anim.bin", "anim.bin.bin", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(SameFileName(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(FileNameKey(c.a) == FileNameKey(c.b), c.same) << c.a << " / " << c.b;
        // The file system agrees: b opens the file created as a exactly when the names match.
        const std::string folder = JoinPath(Root(), "case " + std::to_string(++n));
        ASSERT_TRUE(fs::create_directory(PathFromUtf8(folder)));
        ASSERT_TRUE(WriteFile(JoinPath(folder, c.a), "a"));
        cBinaryFile other(JoinPath(folder, c.b), cBinaryFile::eMode::Read);
        EXPECT_EQ(other.IsOpen(), c.same) << c.a << " / " << c.b;
    }
}

TEST(WindowsNames, NamesTheFileSystemCannotHoldAreNotPlain) {
    // A device opens instead of a file, another file's stream, a name Windows shortens.
    for (const char* bad : {"CON", "con.txt", "Nul.bin", "aux", "PRN.tar.gz", "COM1", "lpt9.dat", "CON .txt",
                            "a:b.bin", "what?.bin", "star*.dds", "pipe|.x", "quote\".x", "lt<.x", "gt>.x",
                            "tab\t.x", "trail.", "trail ", "bell\x07", "CONIN$", "conout$", "CONOUT$.txt"})
        EXPECT_FALSE(IsPlainName(bad)) << bad;
    for (const char* good : {"CONSOLE.bin", "console", "com10.bin", "COM0", "lpt.bin", "nul_data", "a.con",
                             "説明.txt", "café", ".hidden", "name with spaces.bin", "x.y.z", "CONIN", "conin$x.bin"})
        EXPECT_TRUE(IsPlainName(good)) << good;
}

TEST_F(WindowsFiles, SameFileTellsFilesApartByIdentity) {
    const std::string file = JoinPath(Root(), "archive ñ.afs");
    const std::string other = JoinPath(Root(), "other.afs");
    const std::string link = JoinPath(Root(), "link to archive.afs");
    ASSERT_TRUE(WriteFile(file, "archive"));
    ASSERT_TRUE(WriteFile(other, "archive"));
    ASSERT_TRUE(CreateHardLinkW(WideFromUtf8(link).c_str(), WideFromUtf8(file).c_str(), nullptr));

    std::string upper = file;
    for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    std::string forward = file;
    for (auto& ch : forward)
        if (ch == '\\') ch = '/';
    const std::string dotted = JoinPath(JoinPath(Root(), "."), "archive ñ.afs");

    struct tCase {
        std::string b;
        bool same;
    };
    const tCase cases[] = {{file, true},   {upper, true},  {forward, true},
                           {dotted, true}, {link, true},   {other, false},
                           {JoinPath(Root(), "missing.afs"), false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(SameFile(file, c.b), c.same) << c.b;
    // The open file is still recognised while the program holds it open for writing.
    cBinaryFile open(file, cBinaryFile::eMode::ReadWrite);
    ASSERT_TRUE(open.IsOpen());
    EXPECT_TRUE(SameFile(upper, file));
}

TEST_F(WindowsFiles, PositionsPastFourGiB) {
    const std::string path = JoinPath(Root(), "big 大きい.afs");
    {
        // Sparse, so that NTFS does not write gigabytes of zeros (ignored where unsupported).
        HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        CloseHandle(h);
    }
    const int64_t beyond = (int64_t(1) << 32) + (int64_t(1) << 29) + 12345;  // 4.5 GiB and a bit
    cBinaryFile f(path, cBinaryFile::eMode::ReadWrite);
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Seek(beyond));
    ASSERT_EQ(f.Write("far away", 8), 8u);
    EXPECT_EQ(f.Tell(), beyond + 8);
    EXPECT_EQ(f.Length(), beyond + 8);
    EXPECT_EQ(f.Tell(), beyond + 8);
    ASSERT_TRUE(f.Seek(beyond + 4));
    char back[4] = {};
    EXPECT_EQ(f.Read(back, 4), 4u);
    EXPECT_EQ(std::string(back, 4), "away");
    ASSERT_TRUE(f.Seek(int64_t(1) << 31));  // past the signed 32-bit range: a hole of zeros
    EXPECT_EQ(f.Read(back, 4), 4u);
    EXPECT_EQ(std::string(back, 4), std::string(4, '\0'));
    ASSERT_TRUE(f.SeekEnd());
    EXPECT_EQ(f.Tell(), beyond + 8);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(fs::file_size(PathFromUtf8(path)), uintmax_t(beyond + 8));
}

TEST_F(WindowsFiles, BytesAreNeverTranslated) {
    // Line ends and the old end-of-file mark, which text mode would change or stop at.
    const std::string bytes("a\nb\r\nc\x1a" "d\r\r\n\n\0e", 13);
    const std::string path = JoinPath(Root(), "binary.dat");
    ASSERT_TRUE(WriteFile(path, bytes));
    EXPECT_EQ(fs::file_size(PathFromUtf8(path)), bytes.size());
    EXPECT_EQ(ReadFile(path), bytes);
    cBinaryFile rw(path, cBinaryFile::eMode::ReadWrite);
    ASSERT_TRUE(rw.Seek(1));
    ASSERT_EQ(rw.Write("\n", 1), 1u);
    char c = 0;
    EXPECT_EQ(rw.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
    EXPECT_TRUE(rw.Close());
    EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(WindowsFiles, PathsJoinWithBackslashes) {
    EXPECT_EQ(JoinPath("C:\\mods\\出力", "説明.txt"), "C:\\mods\\出力\\説明.txt");
    EXPECT_EQ(JoinPath("C:\\mods\\", "a.bin"), "C:\\mods\\a.bin");
    EXPECT_EQ(JoinPath("C:/mods", "a.bin"), "C:/mods\\a.bin");
    EXPECT_EQ(FileNameOf("C:\\mods\\出力\\説明.txt"), "説明.txt");
}

TEST_F(WindowsFiles, AFileHeldOpenWithoutSharingIsNamedSo) {
    const std::string path = Utf8FromPath(m_root / L"held.afs");
    ASSERT_TRUE(WriteFile(path, "AFS"));
    EXPECT_EQ(HeldOpenReason(path, true), "");
    // Another program's hold: no sharing at all, then sharing reading only.
    HANDLE held = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(cBinaryFile(path, cBinaryFile::eMode::ReadWrite).IsOpen());
    const std::string reason = HeldOpenReason(path, true);
    EXPECT_EQ(reason.rfind(path + ": another program has the file open", 0), 0u) << reason;
    CloseHandle(held);
    held = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NE(HeldOpenReason(path, true), "");
    EXPECT_EQ(HeldOpenReason(path, false), "");
    CloseHandle(held);
    // A file that is missing is not held by anyone.
    EXPECT_EQ(HeldOpenReason(path + ".none", true), "");
}

TEST(WindowsNames, NamesInTheCodePageAreSplitByCharactersNotBytes) {
    // The file system's reading of a name that is not UTF-8 is what a listing gives back.
    const std::string latin = "caf\xE9.bin";
    EXPECT_EQ(FileSystemText(latin), Utf8FromPath(PathFromUtf8(latin)));
    EXPECT_EQ(FileSystemText("caf\xC3\xA9.bin"), "caf\xC3\xA9.bin");
    // Shift-JIS: in the Japanese code page 0x83 0x5C is one letter, no folder.
    if (GetACP() == 932) {
        EXPECT_EQ(FileSystemText("\x83\x5C.bin"), "\xE3\x82\xBD.bin");
        EXPECT_EQ(ObjectPath("\x83\x5C.bin"), std::optional<std::string>("\xE3\x82\xBD.bin"));
    }
}

// The command line, run on a file that this test holds open without sharing it, says that
// another program has it open.
TEST_F(WindowsFiles, TheCommandLineSaysAnotherProgramHoldsTheFile) {
    wchar_t exe[4 * MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QUILLON_CLI_EXE", exe, DWORD(std::size(exe))) == 0)
        GTEST_SKIP() << "QUILLON_CLI_EXE (the quillon-cli.exe to run) is not set";
    const std::string path = Utf8FromPath(m_root / L"held.afs");
    ASSERT_TRUE(WriteFile(path, std::string(4096, '\0')));
    HANDLE held = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const std::string err = Utf8FromPath(m_root / L"err.txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(WideFromUtf8(err).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = start.hStdError = out;
    std::wstring command = L"\"" + std::wstring(exe) + L"\" set-entry \"" + WideFromUtf8(path) + L"\" 0 --length 1";
    PROCESS_INFORMATION run{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &run);
    DWORD code = 0;
    if (started) {
        WaitForSingleObject(run.hProcess, 120000);
        GetExitCodeProcess(run.hProcess, &code);
        CloseHandle(run.hThread);
        CloseHandle(run.hProcess);
    }
    CloseHandle(out);
    CloseHandle(held);
    ASSERT_TRUE(started);
    EXPECT_EQ(code, 1u);
    const std::string text = ReadFile(err);
    EXPECT_NE(text.find("Error opening file " + path), std::string::npos) << text;
    EXPECT_NE(text.find(path + ": another program has the file open and does not let it be changed"), std::string::npos)
        << text;
}
