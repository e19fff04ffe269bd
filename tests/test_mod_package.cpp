// Mod packages: a package made from a rebuilt archive carries grown, new and patched objects;
// applied to a fresh copy of the original it gives the modified archive's objects, in place
// as one undo change or into a new archive; a game of another version, a second mod over the
// same objects and hostile packages are refused with the game's file untouched.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/mod_package.h"
#include "app/undo_history.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/sha256.h"
#include "patch/patch_format.h"
#include "support/afs_builder.h"
#include "support/run_program.h"
#include "support/scripted_desktop.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using fixture::cAfsBuilder;
using tBytes = std::vector<uint8_t>;

// The step of 7 is odd, so 256 bytes in a row take each byte value once, and the i >> 8 term
// shifts each later run of 256 by one. With seed 2, byte 0 is 2, byte 1 is 9 and byte 256 is 3, so
// data read from an offset that is wrong by 256 does not match. Two seeds that differ modulo 256
// give different bytes at every index.
tBytes Pattern(size_t n, uint8_t seed) {
    tBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

// Every object's bytes of an archive file.
std::vector<tBytes> Objects(const fs::path& path) {
    // Goes by the offsets and sizes in the loaded table, so padding, object names and file layout
    // take no part when two results are compared. Two archives that place the same objects at
    // different offsets compare equal.
    cBinaryFile f(path.string(), cBinaryFile::eMode::Read);
    cAfsFile a;
    EXPECT_TRUE(a.Load(f).IsOk()) << path;
    std::vector<tBytes> out;
    for (const AfsTableEntry& t : a.Table()) {
        tBytes b(t.size);
        // An empty object skips the read but is still pushed as an empty vector, so positions in
        // the result stay equal to the object indices that the tests use.
        if (t.size) {
            EXPECT_EQ(f.ReadAt(t.offset, b.data(), t.size), t.size);
        }
        out.push_back(std::move(b));
    }
    return out;
}

// The original game: objects in 2048-byte rooms.
cAfsBuilder Original() {
    // The order of the Add calls gives the indices used throughout the tests: 0 readme.txt, 1
    // face.xpr, 2 voice.adx, 3 keep.bin. The seeds differ so that no object can pass for another.
    cAfsBuilder b;
    b.Add("readme.txt", Pattern(100, 1)).Add("face.xpr", Pattern(3000, 2)).Add("voice.adx", Pattern(500, 3));
    b.Add("keep.bin", Pattern(700, 4));
    return b;
}

// Modified as a rebuild leaves it: object 0 grown past its room, a few bytes of object 1
// changed, object 3 shrunk, and a new object at the end.
cAfsBuilder Rebuilt() {
    cAfsBuilder b = Original();
    // The new size of 5000 bytes does not go into a 2048-byte room, which forces a rebuild when
    // the mod is applied in place. The new seed also changes the 100 bytes that both versions
    // have.
    b.Objects()[0].bytes = Pattern(5000, 9);
    // An XOR with a nonzero value is certain to change the byte. Indices 10 and 2999 put one
    // change near the start and one on the very last byte of the 3000, so a patch that stops one
    // byte short would show. The length stays the same, which is why mod-info is expected to say
    // "patched" and not "replaced".
    b.Objects()[1].bytes[10] ^= 0xff;
    b.Objects()[1].bytes[2999] ^= 0x55;
    b.Objects()[3].bytes.resize(300);
    b.Add("new.bin", Pattern(1234, 5));
    return b;
}

// Modified within every room: object 0 grown to 1500 bytes (its room is 2048), object 1
// patched, object 3 shrunk.
cAfsBuilder FitsInPlace() {
    cAfsBuilder b = Original();
    // Growing from 100 to 1500 bytes stays below 2048, and no object is added, so the archive can
    // be changed without moving anything. Object 2 is left alone here as in Rebuilt().
    b.Objects()[0].bytes = Pattern(1500, 9);
    b.Objects()[1].bytes[10] ^= 0xff;
    b.Objects()[3].bytes.resize(300);
    return b;
}

struct tModFiles {
    // Must stay declared before the paths below: members are initialized in the order of
    // declaration, and the default values of the paths are built from dir.
    fs::path dir;
    fs::path original = dir / "original.afs", modified = dir / "modified.afs", mod = dir / "mod.zip",
             game = dir / "game.afs";

    // tag: the folder's, one for each test, as the history of the game's path stays.
    tModFiles(const std::string& tag, const cAfsBuilder& modifiedArchive) : dir(fixture::TempDir(tag)) {
        fixture::WriteBytes(original, Original().Build());
        fixture::WriteBytes(modified, modifiedArchive.Build());
        // A separate file with the same bytes as original, so that a test can apply, undo or
        // overwrite the game while original and modified stay as references.
        fixture::WriteBytes(game, Original().Build());
        const tRunResult r = Cli({"make-mod", original.string(), modified.string(), mod.string(), "--title", "Faces",
                                  "--readme", "New faces", "-q"});
        // A fatal ASSERT_ macro returns from its function, which a constructor does not allow, so
        // a failed make-mod is recorded here and the test body still runs.
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
};

TEST(Sha256, KnownDigests) {
    struct tRow {
        std::string input;
        const char* digest;
    };
    // The lengths are chosen around the 64-byte block of SHA-256. The third input has 56
    // characters, which leaves no space for the padding byte and the 8-byte length, so the padding
    // needs a second block. The million characters run through many blocks.
    const tRow rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const tRow& row : rows) {
        EXPECT_EQ(cSha256::HexOf(row.input.data(), row.input.size()), row.digest) << row.input.size();
        // Fed in uneven pieces, across block boundaries.
        cSha256 h;
        // The steps run 1, 4, 13, 40, 24, 73 and so on. The remainder plus one lies between 1 and
        // 97, so the loop always moves on, and a piece can be shorter or longer than a block. at
        // must advance before step changes, because it has to move by the length just added;
        // std::min cuts the last piece to what is left.
        for (size_t at = 0, step = 1; at < row.input.size(); at += step, step = step * 3 % 97 + 1)
            h.Add(row.input.data() + at, std::min(step, row.input.size() - at));
        EXPECT_EQ(h.Hex(), row.digest) << row.input.size();
    }
}

TEST(ModPackage, GrownNewAndPatchedObjectsRebuildIntoTheModifiedObjects) {
    // Rebuilt() covers each kind of change at once: 0 replaced, 1 patched, 3 shrunk and 4 new,
    // with 2 unchanged.
    tModFiles f("mod-rebuilt", Rebuilt());
    const tRunResult info = Cli({"mod-info", f.mod.string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Title: Faces"), std::string::npos);
    EXPECT_NE(info.out.find("0 readme.txt: replaced, 5000 bytes (was 100)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("1 face.xpr: patched, 3000 bytes"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("4 new.bin: new, 1234 bytes"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("voice.adx"), std::string::npos) << "an unchanged object is in the package";

    // Into a new archive: the game stays as it is.
    const tBytes before = fixture::ReadBytes(f.game);
    const fs::path out = f.dir / "out.afs";
    const tRunResult r = Cli({"apply-mod", f.game.string(), f.mod.string(), "--output", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Objects are compared and not whole files, because the rebuilt archive may lay them out
    // differently from the modified file the mod was made from.
    EXPECT_EQ(Objects(out), Objects(f.modified));
    EXPECT_EQ(fixture::ReadBytes(f.game), before);

    // Object 0 no longer fits its room and an object is added: the game's archive is rebuilt
    // in its place, and undo puts the old file back byte for byte.
    const tRunResult dry = Cli({"apply-mod", f.game.string(), f.mod.string(), "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(fixture::ReadBytes(f.game), before);
    const tRunResult inPlace = Cli({"apply-mod", f.game.string(), f.mod.string()});
    ASSERT_EQ(inPlace.exitCode, 0) << inPlace.err;
    EXPECT_EQ(Objects(f.game), Objects(f.modified));
    const tRunResult list = Cli({"undo", f.game.string(), "--list"});
    // The indices come from the mod's changed objects, so 2 is absent. The words about the whole
    // file show that this change is kept as a complete old file, as a rebuild moves more than the
    // touched objects.
    EXPECT_NE(list.out.find("Apply mod Faces (objects 0 1 3 4)  (the whole file of"), std::string::npos) << list.out;
    const tRunResult undo = Cli({"undo", f.game.string()});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(fixture::ReadBytes(f.game), before);
    // An undone change leaves the list, so the same change cannot be undone twice.
    EXPECT_NE(Cli({"undo", f.game.string(), "--list"}).out.find("There is no change of"), std::string::npos);

    // A file that another program changed after the mod is not put back over.
    ASSERT_EQ(Cli({"apply-mod", f.game.string(), f.mod.string(), "-q"}).exitCode, 0);
    tBytes changed = fixture::ReadBytes(f.game);
    // Flips one bit and keeps the length, so the file's size cannot give the change away. The
    // vector does not check the index: the rebuilt archive has to be longer than 0x80000 (524288)
    // bytes.
    changed[0x80000] ^= 1;
    fixture::WriteBytes(f.game, changed);
    const tRunResult refused = Cli({"undo", f.game.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("was changed since that change left it"), std::string::npos) << refused.err;
    // The refused undo must keep the other program's edit, so the comparison is with changed and
    // not with the bytes the mod wrote.
    EXPECT_EQ(fixture::ReadBytes(f.game), changed);
}

TEST(ModPackage, InPlaceIsOneChangeThatUndoTakesBack) {
    tModFiles f("mod-in-place", FitsInPlace());
    const tBytes before = fixture::ReadBytes(f.game);
    const tRunResult r = Cli({"apply-mod", f.game.string(), f.mod.string(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(Objects(f.game), Objects(f.modified));
    const tRunResult list = Cli({"undo", f.game.string(), "--list"});
    // No object 4 and no rebuild here, unlike the test with Rebuilt(): the three touched objects
    // are written into their own rooms.
    EXPECT_NE(list.out.find("Apply mod Faces (objects 0 1 3)"), std::string::npos) << list.out;
    // One line break means one entry in the list. Had each object been recorded on its own there
    // would be three, and the single undo below would take back just one of them.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;
    const tRunResult undo = Cli({"undo", f.game.string()});
    ASSERT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(fixture::ReadBytes(f.game), before);
}

TEST(ModPackage, AnObjectWhoseNameCouldLeaveAFolderIsCarriedByItsIndex) {
    cAfsBuilder original;
    // The first name climbs out of a folder if it is used as a path. The second object has a plain
    // name and is not changed, so it must come through the apply as it was.
    original.Add("../up.bin", Pattern(300, 1)).Add("b.bin", Pattern(300, 2));
    cAfsBuilder modified = original;
    modified.Objects()[0].bytes = Pattern(400, 3);
    const fs::path dir = fixture::TempDir("mod-names");
    fixture::WriteBytes(dir / "o.afs", original.Build());
    fixture::WriteBytes(dir / "m.afs", modified.Build());
    fixture::WriteBytes(dir / "g.afs", original.Build());
    ASSERT_EQ(Cli({"make-mod", (dir / "o.afs").string(), (dir / "m.afs").string(), (dir / "n.zip").string(), "-q"})
                  .exitCode,
              0);
    // The index padded to five digits stands in for the name, so object 0 is shown as 00000 and
    // "../up.bin" is not used for it.
    EXPECT_NE(Cli({"mod-info", (dir / "n.zip").string()}).out.find("0 00000: replaced, 400 bytes"), std::string::npos);
    const tRunResult r = Cli({"apply-mod", (dir / "g.afs").string(), (dir / "n.zip").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Objects(dir / "g.afs"), Objects(dir / "m.afs"));
}

TEST(ModPackage, GameOfAnotherVersionIsRefusedUntouched) {
    tModFiles f("mod-version", FitsInPlace());
    // The touched object 1 differs in one byte; the untouched object 2 differs too and is
    // not named.
    cAfsBuilder other = Original();
    // Byte 5 lies outside what the mod changes in this object, which is byte 10. The refusal
    // therefore has to come from a check of the whole original object, not just of the bytes a
    // patch would overwrite.
    other.Objects()[1].bytes[5] ^= 1;
    other.Objects()[2].bytes[5] ^= 1;
    fixture::WriteBytes(f.game, other.Build());
    const tBytes before = fixture::ReadBytes(f.game);
    const tRunResult r = Cli({"apply-mod", f.game.string(), f.mod.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("This mod is for another version of the game: object 1 face.xpr differs\nNothing was written."), std::string::npos)
        << r.err;
    // Object 2 differs from the mod's original as well, but the mod does not touch it, so it must
    // not count as a reason to refuse.
    EXPECT_EQ(r.err.find("voice.adx"), std::string::npos) << r.err;
    EXPECT_EQ(fixture::ReadBytes(f.game), before);

    // One object fewer: the count tells it.
    cAfsBuilder shorter = Original();
    // Drops object 3, and objects 0 to 2 stay equal to the original, so the missing object is the
    // one difference that can cause the refusal.
    shorter.Objects().pop_back();
    fixture::WriteBytes(f.game, shorter.Build());
    const tRunResult count = Cli({"apply-mod", f.game.string(), f.mod.string()});
    EXPECT_EQ(count.exitCode, 1);
    EXPECT_NE(count.err.find("the archive holds 3 objects, the mod's original 4"), std::string::npos) << count.err;
}

TEST(ModPackage, SecondModOverTheSameObjectNeedsForce) {
    tModFiles f("mod-second", FitsInPlace());
    ASSERT_EQ(Cli({"apply-mod", f.game.string(), f.mod.string(), "-q"}).exitCode, 0);
    // A second mod that replaces object 3 (keep.bin) as well.
    cAfsBuilder second = Original();
    // This mod is made against the original, where object 3 has 700 bytes, while the game by now
    // holds the 300 bytes that the first mod left. The two mods overlap in this object alone.
    second.Objects()[3].bytes = Pattern(600, 8);
    const fs::path modified2 = f.dir / "modified2.afs", mod2 = f.dir / "second.zip";
    fixture::WriteBytes(modified2, second.Build());
    ASSERT_EQ(Cli({"make-mod", f.original.string(), modified2.string(), mod2.string(), "--title", "Boxes", "-q"})
                  .exitCode,
              0);
    // Serves twice: the refused apply must leave these bytes, and the first undo after the forced
    // apply must bring them back.
    const tBytes applied = fixture::ReadBytes(f.game);
    const tRunResult refused = Cli({"apply-mod", f.game.string(), mod2.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Object 3 keep.bin was changed by the mod \"Faces\""), std::string::npos)
        << refused.err;
    EXPECT_EQ(fixture::ReadBytes(f.game), applied);
    const tRunResult forced = Cli({"apply-mod", f.game.string(), mod2.string(), "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    // With --force the second mod's bytes win for the shared object: 600 bytes of seed 8 in place
    // of the first mod's 300.
    EXPECT_EQ(Objects(f.game)[3], Pattern(600, 8));
    // Each mod is one change: two undos give the original.
    EXPECT_EQ(Cli({"undo", f.game.string(), "-q"}).exitCode, 0);
    EXPECT_EQ(fixture::ReadBytes(f.game), applied);
    EXPECT_EQ(Cli({"undo", f.game.string(), "-q"}).exitCode, 0);
    // Undo goes back from the newest change to the oldest. Comparing with a new Build() relies on
    // the builder giving the same bytes each time for the same objects.
    EXPECT_EQ(fixture::ReadBytes(f.game), Original().Build());
}

// A replacement cut off before its commit: undo drops it when the old file is still there,
// and puts the old file back when the new one had taken its place.
TEST(ModPackage, ReplacementCutOffBeforeItsCommit) {
    const fs::path dir = fixture::TempDir("mod-cut");
    const cUndoHistory history((dir / "history").string());
    const fs::path file = dir / "game.afs";
    // Plain patterns and not archives, as undo puts files back without needing to understand them.
    // The two lengths and seeds differ, so the old and new file cannot be confused.
    const tBytes oldBytes = Pattern(5000, 1), newBytes = Pattern(7000, 2);
    fixture::WriteBytes(file, oldBytes);
    {
        // The inner scope ends with the old file kept and no commit made, which stands for a
        // program that stops at that point. What Undo finds afterwards has to come from what was
        // stored in the history folder.
        cUndoReplacement change(history, file.string(), "Apply mod A (objects 0)");
        ASSERT_TRUE(change.KeepOld()) << change.Error();
    }
    tUndoResult r = cUndoHistory(history).Undo(file.string());
    EXPECT_TRUE(r.done) << r.message;
    // The file never changed in this case, so undo has nothing to restore but still has to report
    // success and clear the unfinished entry.
    EXPECT_EQ(fixture::ReadBytes(file), oldBytes);
    EXPECT_TRUE(history.All().empty());

    {
        cUndoReplacement change(history, file.string(), "Apply mod B (objects 0)");
        ASSERT_TRUE(change.KeepOld()) << change.Error();
        const fs::path part = dir / "game.afs.part";
        fixture::WriteBytes(part, newBytes);
        // The rename replaces the existing file, so the new bytes are in place while the commit is
        // still missing. This is the other point at which a replacement can be cut off, and now
        // undo must really bring back the old 5000 bytes.
        fs::rename(part, file);
    }
    r = cUndoHistory(history).Undo(file.string());
    EXPECT_TRUE(r.done) << r.message;
    EXPECT_EQ(fixture::ReadBytes(file), oldBytes);
    // Looks at the folder itself and not at the list of changes, so a leftover copy of an old file
    // or a stray record would fail the test.
    EXPECT_TRUE(fs::is_empty(dir / "history"));
}

// ---- hostile packages -----------------------------------------------------------------

struct tEntry {
    std::string name;
    tBytes bytes;
};

// Builds the zip in memory with libzip, in the order and with the names given, so a row can hold
// entries that make-mod would not write.
tBytes Zip(const std::vector<tEntry>& entries) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    // zip_close gives up the archive's reference to the source. The extra reference taken here
    // keeps the buffer alive to be read afterwards, and the zip_source_free further down releases
    // it.
    zip_source_keep(buffer);
    // The last argument 0 of zip_source_buffer leaves the bytes owned by the caller. libzip reads
    // them at zip_close, so entries must live until then, and it does as a parameter.
    for (const tEntry& e : entries)
        zip_file_add(za, e.name.c_str(), zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0), ZIP_FL_ENC_UTF_8);
    EXPECT_EQ(zip_close(za), 0);
    zip_source_open(buffer);
    // The finished size is not known beforehand: seeking to the end and asking for the position
    // gives it, and the seek back to the start is needed before the read.
    zip_source_seek(buffer, 0, SEEK_END);
    tBytes out(size_t(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&err);
    return out;
}

tBytes Text(const std::string& s) { return tBytes(s.begin(), s.end()); }
std::string Sha(const tBytes& b) { return cSha256::HexOf(b.data(), b.size()); }

// A manifest for the original game that replaces object 2 (voice.adx) with newBytes.
tModManifest ReplaceVoice(const tBytes& newBytes) {
    const tBytes old = Original().Objects()[2].bytes;
    tModManifest m;
    m.title = "Hostile";
    // A replacement adds no object, so both counts are the four objects of Original().
    m.originalCount = m.modifiedCount = 4;
    tModObject o;
    o.index = 2;
    o.name = "voice.adx";
    o.originalSize = uint32_t(old.size());
    // Has to match object 2 of the game, or the mod would be refused as made for another version
    // before a row's own reason is reached.
    o.originalSha256 = Sha(old);
    o.newSize = uint32_t(newBytes.size());
    o.newSha256 = Sha(newBytes);
    m.objects.push_back(o);
    return m;
}

// Sets the uncompressed size of every entry named name, in its local header and in the
// central directory, to size: a package whose entry unpacks to more than it says.
void UnderstateSize(tBytes& zip, const std::string& name, uint32_t size) {
    // Scans for the signatures PK 3 4 (local header) and PK 1 2 (central directory). The bound
    // keeps the 46 fixed bytes of the longer header inside the data, and the end record after the
    // central directory keeps its last header within reach.
    for (size_t i = 0; i + 46 < zip.size(); ++i) {
        const bool local = zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4;
        const bool central = zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2;
        // Positions in the zip format: the name begins at 30 or 46, its length is at 26 or 28 and
        // the uncompressed size at 22 or 24. When neither signature matches these hold the central
        // values, but the test below skips such a position before using them.
        const size_t nameAt = local ? 30 : 46, lengthAt = local ? 26 : 28, sizeAt = local ? 22 : 24;
        if ((!local && !central) || le::U16(&zip[i + lengthAt]) != name.size() ||
            std::string(zip.begin() + std::ptrdiff_t(i + nameAt), zip.begin() + std::ptrdiff_t(i + nameAt + name.size())) != name)
            continue;
        // Both headers get the same size, so they do not contradict each other. Compressed data
        // and checksum stay as they are, and size may also be larger than the real one, as one row
        // below needs.
        le::Put32(&zip[i + sizeAt], size);
    }
}

TEST(ModPackage, HostilePackagesAreRefusedWithTheGameUntouched) {
    const tBytes voice = Pattern(800, 6);
    const std::string good = ModManifestJson(ReplaceVoice(voice));
    const tBytes bomb(64u << 20, 0);  // unpacks to 64 MiB
    struct tRow {
        const char* name;
        std::function<tBytes()> package;
        const char* reason;
    };
    // The lambdas refer to voice, good and bomb, which outlive the loop. A package is built when
    // its row runs, so its bytes are not held for the whole test.
    const std::vector<tRow> rows = {
        {"a name with ..",
         [&] { return Zip({{"manifest.json", Text(good)}, {"objects/00002.bin", voice}, {"../evil", Text("x")}}); },
         "whose name could leave a folder: ../evil"},
        {"a manifest name with ..",
         [&] {
             tModManifest m = ReplaceVoice(voice);
             m.objects[0].name = "../../voice.adx";
             return Zip({{"manifest.json", Text(ModManifestJson(m))}, {"objects/00002.bin", voice}});
         },
         "has a name that is not safe"},
        {"a manifest that lies about a size",
         [&] {
             // One byte more than the manifest allows, 801 against 800, with the zip's own headers
             // telling the truth.
             tBytes longer = voice;
             longer.push_back(0);
             return Zip({{"manifest.json", Text(good)}, {"objects/00002.bin", longer}});
         },
         "which the manifest's size of object 2 voice.adx does not allow"},
        {"a size past 32 bits",
         [&] {
             std::string text = good;
             // The replaced text is exactly 11 characters long, and 4294967296 is 2 to the power
             // of 32. Cut to 32 bits it would become 0, so the reader must refuse the number and
             // not shorten it. If the manifest's spacing changes, find gives npos and replace
             // throws.
             text.replace(text.find("\"size\": 800"), 11, "\"size\": 4294967296");
             return Zip({{"manifest.json", Text(text)}, {"objects/00002.bin", voice}});
         },
         "has no new size and hash"},
        {"a declared size no archive holds",
         [&] {
             tModManifest m = ReplaceVoice(voice);
             // This is 16 below 4 GiB and so still fits 32 bits. The zip headers are set to the
             // same number, so manifest and package agree, and the refusal has to come from the
             // size of the archive that would result.
             m.objects[0].newSize = 0xfffffff0u;
             tBytes zip = Zip({{"manifest.json", Text(ModManifestJson(m))}, {"objects/00002.bin", voice}});
             UnderstateSize(zip, "objects/00002.bin", 0xfffffff0u);
             return zip;
         },
         "the archive would be 4 GiB or larger"},
        {"a zip bomb",
         [&] {
             tModManifest m = ReplaceVoice(voice);
             tBytes zip = Zip({{"manifest.json", Text(ModManifestJson(m))}, {"objects/00002.bin", bomb}});
             // Manifest and zip headers both say 800 while the data unpacks to 67108864 bytes, so
             // comparing the declared sizes finds nothing and the mismatch shows when the entry is
             // unpacked.
             UnderstateSize(zip, "objects/00002.bin", 800);
             return zip;
         },
         "objects/00002.bin does not hold the bytes its manifest gives object 2"},
        {"a patch for another length",
         [&] {
             // Uses the original 500 bytes as the new ones so that the manifest's sizes are equal,
             // as a patch needs. The 400 in the patch header is then the one length that does not
             // fit.
             tModManifest m = ReplaceVoice(Original().Objects()[2].bytes);
             m.objects[0].change = eModChange::Patch;
             PatchHeader h;
             h.originalLength = 400;
             h.modifiedLength = 400;
             const auto head = h.Build();
             const auto ppf = PpfHeader{}.Build();
             tBytes patch(head.begin(), head.end());
             patch.insert(patch.end(), ppf.begin(), ppf.end());
             return Zip({{"manifest.json", Text(ModManifestJson(m))}, {"patches/00002.tol", patch}});
         },
         "the patch of object 2 voice.adx is for another length"},
        {"a patch object that changes its size",
         [&] {
             // Here the manifest itself is at odds: 800 new bytes against 500 original ones,
             // though a patch keeps the length. The patch entry is a mere eight characters, as the
             // expected reason does not depend on it.
             tModManifest m = ReplaceVoice(voice);
             m.objects[0].change = eModChange::Patch;
             return Zip({{"manifest.json", Text(ModManifestJson(m))}, {"patches/00002.tol", Text("TOLVPATC")}});
         },
         "is a patch for another length"},
        {"new bytes that are not the manifest's",
         [&] {
             tBytes other = voice;
             // The length stays 800, so the size checks pass and the hash is what tells the bytes
             // apart.
             other[0] ^= 1;
             return Zip({{"manifest.json", Text(good)}, {"objects/00002.bin", other}});
         },
         "are not the ones its manifest names"},
        {"no manifest", [&] { return Zip({{"objects/00002.bin", voice}}); }, "it holds no manifest.json"},
        {"a manifest that is no JSON",
         [&] { return Zip({{"manifest.json", Text("{\"format\": 1,")}, {"objects/00002.bin", voice}}); },
         "its manifest is not JSON"},
        {"not a zip", [&] { return Text("PK\x03\x04 not really"); }, "it is not a mod package"},
    };
    const fs::path dir = fixture::TempDir("mod-hostile");
    const fs::path game = dir / "game.afs", package = dir / "mod.zip";
    // The good manifest is accepted, so each row fails for its own reason.
    fixture::WriteBytes(game, Original().Build());
    fixture::WriteBytes(package, Zip({{"manifest.json", Text(good)}, {"objects/00002.bin", voice}}));
    {
        // The inner scope ends the document before the game is read back, and before the loop
        // writes a new game to the same path.
        cScriptedDesktop desktop;
        cDocument doc;
        ASSERT_TRUE(doc.Open(game.string()).IsOk());
        EXPECT_TRUE(ApplyMod(desktop, doc, package.string(), {}));
    }
    EXPECT_EQ(Objects(game)[2], voice);
    for (const tRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The accepted package above changed object 2, so each row needs a new original. Otherwise
        // the hash of the original object would not match and rows would fail for that reason.
        fixture::WriteBytes(game, Original().Build());
        fixture::WriteBytes(package, row.package());
        cScriptedDesktop desktop;
        cDocument doc;
        ASSERT_TRUE(doc.Open(game.string()).IsOk());
        EXPECT_FALSE(ApplyMod(desktop, doc, package.string(), {}));
        // Closed before the file is compared and before the next row overwrites it.
        doc.Close();
        // Fatal on purpose: calling back() on an empty list of messages is undefined.
        ASSERT_FALSE(desktop.messages.empty());
        EXPECT_NE(desktop.messages.back().text.find(row.reason), std::string::npos) << desktop.messages.back().text;
        EXPECT_NE(desktop.messages.back().text.find("Nothing was written."), std::string::npos);
        EXPECT_EQ(fixture::ReadBytes(game), Original().Build());
    }
}

}  // namespace
}  // namespace quillon::test
