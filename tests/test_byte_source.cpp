// The byte sources (a file, memory) and the copier between them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/binary_file.h"
#include "core/byte_copier.h"
#include "core/byte_source.h"
#include "support/faulty_source.h"
#include "xpr_test_util.h"

using namespace quillon;
using test::cXprScratchDir;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13 + (i >> 9));
    return b;
}

std::vector<uint8_t> ReadBack(cByteSource& s) {
    std::vector<uint8_t> out(size_t(s.Length()));
    if (!out.empty()) { EXPECT_EQ(s.ReadAt(0, out.data(), out.size()), out.size()); }
    return out;
}

// What a reader is handed can only be read, what a writer is handed only written; a file
// open for both, and bytes in memory, are both.
template <class T>
concept tReads = requires(T& t) {
    t.ReadAt(0, nullptr, 0);
    t.Length();
    t.OpenAgain();
};
template <class T>
concept tWrites = requires(T& t) {
    t.WriteAt(0, nullptr, 0);
    t.Flush();
    t.Close();
};
static_assert(tReads<cByteSource> && !tWrites<cByteSource>);
static_assert(tWrites<cByteSink> && !tReads<cByteSink>);
static_assert(std::is_base_of_v<cByteSource, cByteStore> && std::is_base_of_v<cByteSink, cByteStore>);
static_assert(std::is_base_of_v<cByteStore, cBinaryFile> && std::is_base_of_v<cByteStore, cFileSource> &&
              std::is_base_of_v<cByteStore, cMemorySource>);
}  // namespace

TEST(MemorySource, ReadsWhatIsThereAndGrowsOnWrite) {
    cMemorySource m(Pattern(10, 1));
    uint8_t b[16] = {};
    EXPECT_EQ(m.ReadAt(4, b, 16), 6u);  // short at the end
    EXPECT_EQ(b[0], Pattern(10, 1)[4]);
    EXPECT_EQ(m.ReadAt(10, b, 1), 0u);
    EXPECT_EQ(m.ReadAt(UINT64_MAX, b, 1), 0u);
    EXPECT_FALSE(m.Failed());

    // A write past the end leaves zeros in the gap.
    EXPECT_EQ(m.WriteAt(12, "ab", 2), 2u);
    ASSERT_EQ(m.Length(), 14);
    EXPECT_EQ(m.Bytes()[10], 0);
    EXPECT_EQ(m.Bytes()[11], 0);
    EXPECT_EQ(m.Bytes()[13], 'b');
    // A write that cannot be held fails instead of wrapping around.
    EXPECT_EQ(m.WriteAt(UINT64_MAX - 1, "abcd", 4), 0u);
    EXPECT_TRUE(m.Failed());
    EXPECT_FALSE(m.Flush());

    // A view reads the caller's bytes and takes no writes: it is a source and no sink.
    const auto kept = Pattern(10, 1);
    cByteView v(kept);
    EXPECT_EQ(v.ReadAt(4, b, 16), 6u);
    EXPECT_EQ(b[0], kept[4]);
    static_assert(!std::is_base_of_v<cByteSink, cByteView>);
    EXPECT_EQ(v.Length(), 10);
}

// Positioned calls and the in-order calls of the same file see each other's bytes, in any
// order, and leave the position where the in-order calls put it.
TEST(BinaryFile, PositionedAndInOrderAccessAgree) {
    cXprScratchDir dir;
    cBinaryFile f(dir.File("f.bin"), cBinaryFile::eMode::CreateRW);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Write("0123456789", 10), 10u);
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.Length(), 10);  // buffered bytes count
    uint8_t b[4] = {};
    EXPECT_EQ(f.ReadAt(2, b, 3), 3u);  // a read right after a write
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 3), "234");
    EXPECT_EQ(f.WriteAt(8, "xyz", 3), 3u);  // past the end
    EXPECT_EQ(f.Tell(), 10);
    EXPECT_EQ(f.Read(b, 4), 1u);  // from the position: "z", then the end
    EXPECT_EQ(b[0], 'z');
    EXPECT_FALSE(f.Failed());
    // After the end was reached the file can still be read and written.
    EXPECT_EQ(f.Write("!", 1), 1u);
    ASSERT_TRUE(f.Seek(0));
    uint8_t all[12] = {};
    EXPECT_EQ(f.Read(all, sizeof all), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all), 12), "01234567xyz!");
    EXPECT_TRUE(f.SeekEnd());
    EXPECT_EQ(f.Tell(), 12);
    EXPECT_FALSE(f.Seek(-1));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.ReadAt(0, b, 1), 0u);
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_FALSE(f.Seek(0));
}

// The file's buffer gathers small reads and writes: whatever the mix of sizes and offsets
// (runs that continue, jumps back, holes past the end, a read right after a write of the same
// bytes, a system copy in between), the file reads and ends as bytes in memory do.
TEST(BinaryFile, ItsBufferNeverShowsOrLeavesStaleBytes) {
    cXprScratchDir dir;
    cBinaryFile f(dir.File("mix.bin"), cBinaryFile::eMode::CreateRW);
    cBinaryFile other(dir.File("other.bin"), cBinaryFile::eMode::CreateRW);
    ASSERT_TRUE(f.IsOpen() && other.IsOpen());
    const auto pattern = Pattern(70000, 5);
    ASSERT_EQ(other.WriteAt(0, pattern.data(), pattern.size()), pattern.size());
    cMemorySource model;
    uint32_t seed = 7;
    auto next = [&](size_t below) {
        seed = seed * 1103515245u + 12345u;
        return size_t(seed >> 8) % below;
    };
    // Sizes about the buffer's 4096 bytes and far beyond it.
    const size_t sizes[] = {1, 3, 100, 4000, 4095, 4096, 4097, 9000, 70000};
    std::vector<uint8_t> got, want;
    uint64_t last = 0;  // where the last access began or ended
    for (int step = 0; step < 3000; ++step) {
        const size_t n = sizes[next(std::size(sizes))];
        const uint64_t length = uint64_t(model.Length());
        // Mostly where the last access ended or near it; now and then anywhere, or past the end.
        const size_t where = next(8);
        const uint64_t at = where == 0   ? length + next(5000)
                            : where == 1 ? next(size_t(length) + 1)
                                         : std::min<uint64_t>(length, uint64_t(std::max<int64_t>(0, int64_t(last) - 3000 + int64_t(next(6000)))));
        switch (next(5)) {
            case 0:
            case 1: {
                const auto bytes = Pattern(n, uint8_t(step));
                ASSERT_EQ(f.WriteAt(at, bytes.data(), n), n);
                model.WriteAt(at, bytes.data(), n);
                break;
            }
            case 2:
            case 3: {
                got.assign(n, 0xEE);
                want.assign(n, 0xEE);
                const size_t g = f.ReadAt(at, got.data(), n), w = model.ReadAt(at, want.data(), n);
                ASSERT_EQ(g, w) << "step " << step;
                ASSERT_EQ(got, want) << "step " << step << " at " << at << " n " << n;
                break;
            }
            default: {
                const int64_t copied = f.CopyChunkFrom(other, 0, at, n);
                if (copied == cByteSink::kNoDirectCopy) {
                    ASSERT_EQ(f.WriteAt(at, pattern.data(), n), n);
                } else {
                    ASSERT_EQ(copied, int64_t(std::min(n, pattern.size())));
                }
                model.WriteAt(at, pattern.data(), std::min(n, pattern.size()));
                break;
            }
        }
        last = next(2) ? at : at + n;
        if (next(4) == 0) {
            ASSERT_EQ(f.Length(), model.Length()) << "step " << step;
        }
    }
    EXPECT_FALSE(f.Failed());
    ASSERT_TRUE(f.Close());
    cBinaryFile again(dir.File("mix.bin"), cBinaryFile::eMode::Read);
    EXPECT_EQ(ReadBack(again), model.Bytes());
}

TEST(BinaryFile, FaultInjectorFailsTheNthCallOnly) {
    cXprScratchDir dir;
    cFaultInjector::Reset();
    {
        cBinaryFile f(dir.File("probe.bin"), cBinaryFile::eMode::CreateRW);
        ASSERT_TRUE(f.IsOpen());
        cFaultInjector::FailNth(cFaultInjector::Write, 2);
        EXPECT_EQ(f.Write("abcd", 4), 4u);
        EXPECT_EQ(f.Write("efgh", 4), 0u);
        EXPECT_TRUE(f.Failed());
        EXPECT_EQ(f.Write("ijkl", 4), 4u);
        cFaultInjector::DiskFullAfter(2);
        EXPECT_EQ(f.Write("mnop", 4), 2u);
        EXPECT_FALSE(f.Seek(-1));
        EXPECT_FALSE(f.Close());  // the failed writes are not forgotten
    }
    cFaultInjector::Reset();
    cFaultInjector::FailNth(cFaultInjector::Open, 1);
    cBinaryFile g(dir.File("probe.bin"), cBinaryFile::eMode::Read);
    EXPECT_FALSE(g.IsOpen());
    cFaultInjector::Reset();
}

// The copier gives the same bytes whichever way it copies: between two files through the
// kernel, from or to memory through its buffer; and it says how a copy that cannot be
// completed ended.
TEST(Copier, SameBytesEveryWayAndHonestEnds) {
    cXprScratchDir dir;
    const auto data = Pattern(3 * 1024 * 1024 + 77, 9);  // more than one buffer
    {
        cBinaryFile f(dir.File("src.bin"), cBinaryFile::eMode::Create);
        ASSERT_EQ(f.Write(data.data(), data.size()), data.size());
    }
    struct tCase {
        const char* name;
        bool fileSource, fileTarget;
        uint64_t size;
    };
    const tCase cases[] = {{"file to file, large", true, true, data.size()},
                           {"file to file, small", true, true, 1000},
                           {"file to memory", true, false, data.size()},
                           {"memory to file", false, true, data.size()},
                           {"memory to memory", false, false, 70000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cBinaryFile srcFile(dir.File("src.bin"), cBinaryFile::eMode::Read);
        cMemorySource srcMem(data);
        cBinaryFile dstFile(dir.File("dst.bin"), cBinaryFile::eMode::CreateRW);
        cMemorySource dstMem;
        cByteStore& src = c.fileSource ? static_cast<cByteStore&>(srcFile) : srcMem;
        cByteStore& dst = c.fileTarget ? static_cast<cByteStore&>(dstFile) : dstMem;
        // Something already in the target before the copy, still buffered in a file.
        ASSERT_EQ(dst.WriteAt(0, "HEAD", 4), 4u);
        cCopier copier;
        cFaultInjector::Reset();
        EXPECT_EQ(copier.CopyAt(src, 5, dst, 4, c.size - 5), cCopier::eResult::Ok);
        const bool direct = c.fileSource && c.fileTarget && c.size - 5 >= cCopier::kDirectAtLeast;
#if defined(__linux__)
        EXPECT_EQ(cFaultInjector::DirectCopies() > 0, direct);
#endif
        std::vector<uint8_t> want = {'H', 'E', 'A', 'D'};
        want.insert(want.end(), data.begin() + 5, data.begin() + long(c.size));
        EXPECT_EQ(ReadBack(dst), want);
        // Past the end of the source.
        EXPECT_EQ(copier.CopyAt(src, data.size() - 10, dst, 0, 100), cCopier::eResult::ReadShort);
    }

    // A target that takes no more bytes: the copy fails whichever way it goes.
    for (bool small : {false, true}) {
        cBinaryFile src(dir.File("src.bin"), cBinaryFile::eMode::Read);
        cBinaryFile dst(dir.File("full.bin"), cBinaryFile::eMode::Create);
        cCopier copier;
        cFaultInjector::Reset();
        cFaultInjector::DiskFullAfter(small ? 100 : 70000);
        EXPECT_EQ(copier.CopyAt(src, 0, dst, 0, small ? 1000 : data.size()), cCopier::eResult::WriteFailed);
        cFaultInjector::Reset();
    }
}

// The in-order copy between two files leaves both positions after the bytes copied; a
// file read through its buffer before the kernel wrote into it reads the new bytes after.
TEST(Copier, InOrderCopyMovesBothPositionsAndNoStaleBytesAreRead) {
    cXprScratchDir dir;
    const auto old = Pattern(50000, 1), fresh = Pattern(30000, 2);
    {
        cBinaryFile a(dir.File("a.bin"), cBinaryFile::eMode::Create);
        ASSERT_EQ(a.Write(old.data(), old.size()), old.size());
        cBinaryFile b(dir.File("b.bin"), cBinaryFile::eMode::Create);
        ASSERT_EQ(b.Write(fresh.data(), fresh.size()), fresh.size());
    }
    cBinaryFile target(dir.File("a.bin"), cBinaryFile::eMode::ReadWrite);
    cBinaryFile source(dir.File("b.bin"), cBinaryFile::eMode::Read);
    uint8_t b[8];
    ASSERT_TRUE(target.Seek(1000));
    ASSERT_EQ(target.Read(b, 8), 8u);  // the stream now buffers the bytes after these
    ASSERT_TRUE(source.Seek(10));
    cCopier copier;
    EXPECT_EQ(copier.Copy(source, target, 20000), cCopier::eResult::Ok);
    EXPECT_EQ(source.Tell(), 20010);
    EXPECT_EQ(target.Tell(), 21008);
    ASSERT_EQ(target.ReadAt(1008, b, 8), 8u);  // where the last read ended
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), std::vector<uint8_t>(fresh.begin() + 10, fresh.begin() + 18));
    ASSERT_EQ(target.Read(b, 8), 8u);  // after the copied bytes
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), std::vector<uint8_t>(old.begin() + 21008, old.begin() + 21016));
}

// A FIFO or a socket opened to be read is refused at once instead of waiting for a writer
// (every reader of the program reads at offsets, which such a file cannot give).
TEST(BinaryFile, AFifoIsRefusedWithoutWaiting) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillon-fifo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (auto mode : {quillon::cBinaryFile::eMode::Read, quillon::cBinaryFile::eMode::ReadWrite}) {
        quillon::cBinaryFile f;
        EXPECT_FALSE(f.Open(fifo, mode));
    }
    std::filesystem::remove_all(dir);
}
