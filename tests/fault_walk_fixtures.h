// Worlds for the fault walk and the cancellation tests: a fresh temporary folder with an open
// document and a scripted desktop, the files each command reads, and the context it runs on.
// Every byte a command is meant to write differs from the byte it replaces (edited forms are
// the original bytes inverted), so the bytes a clean run changes are exactly its target.
#pragma once
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/command_context.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/io_threads.h"
#include "patch/patch_region.h"
#include "support/cat_builder.h"
#include "support/texcmd_fixtures.h"

namespace quillon::test {

namespace faultwalk {

namespace fs = std::filesystem;

inline std::vector<uint8_t> Inverted(std::vector<uint8_t> b) {
    for (auto& c : b) c = uint8_t(~c);
    return b;
}
inline std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

// Textures of the two XPR objects; the import's DDS files hold their inverted pixels.
inline std::vector<tTex> Char01Tex(uint8_t mask = 0) { return {{0x0C, 8, 8, 1, 1, mask}, {0x0F, 8, 8, 1, 2, mask}}; }
inline std::vector<tTex> StageTex(uint8_t mask = 0) { return {{0x0C, 8, 8, 1, 3, mask}, {0x0C, 16, 8, 1, 4, mask}}; }

inline std::vector<uint8_t> CatBytes() {
    return fixture::cCatBuilder().Row(7, 1).Material(0xff102030u, 1, 1.0f).Material(0xff405060u, 2, 2.0f).Build();
}

// The archive: index 0 char01.xpr, 1 char01.cat, 2 readme.txt, 3 stage.xpr, 4 notes.bin,
// 5 movie.bin. movie.bin is large enough for the batch commands to copy it between the
// files directly, as they copy large objects.
struct tGameObjects {
    std::vector<uint8_t> readme = Bytes(3000, 11);
    std::vector<uint8_t> notes = Bytes(1500, 99);
    std::vector<uint8_t> movie = Bytes(40000, 3);
    std::vector<uint8_t> Afs() const {
        return BuildAfs({{"char01.xpr", MakeXpr(Char01Tex(), true)},
                         {"char01.cat", CatBytes()},
                         {"readme.txt", readme},
                         {"stage.xpr", MakeXpr(StageTex())},
                         {"notes.bin", notes},
                         {"movie.bin", movie}});
    }
};
inline std::vector<uint8_t> GameAfs() { return tGameObjects().Afs(); }
// The archive with readme.txt and notes.bin inverted.
inline std::vector<uint8_t> EditedGameAfs() {
    tGameObjects g;
    g.readme = Inverted(g.readme);
    g.notes = Inverted(g.notes);
    return g.Afs();
}

inline std::vector<uint8_t> DdsOf(const tTex& t) {
    const char* four = t.code == 0x0C ? "DXT1" : t.code == 0x0E ? "DXT2" : "DXT4";
    return DdsBytes(four, t.width, t.height, t.mips, TexPixels(t));
}

// A patch file that turns `from` into `to` (whole files), written with the patch code itself.
inline void MakePatch(const std::string& from, const std::string& to, const std::string& patch) {
    cPatchRegion modified(to, false);
    cPatchRegion original(from, false);
    modified.Generate(original, patch);
}
inline void MakeObjectPatch(const std::string& fromAfs, const std::string& toAfs, uint32_t index,
                            const std::string& patch) {
    auto entry = [](const std::string& path, uint32_t i) {
        cBinaryFile f(path, cBinaryFile::eMode::Read);
        cAfsFile afs;
        afs.Load(f);
        return afs.Table()[i];
    };
    const AfsTableEntry a = entry(fromAfs, index), b = entry(toAfs, index);
    cPatchRegion modified(b.offset, b.size, "", toAfs, false);
    cPatchRegion original(a.offset, a.size, "", fromAfs, false);
    modified.Generate(original, patch);
}

// One run's world: the fixture, the context item and what the command did to the window.
struct tWorld {
    cCmdFixture fx;
    int kind = 0;
    std::string itemText;
    bool chkCatXpr = false;
    std::vector<std::string> reopened;  // paths given to ctx.openFile
    bool callerFailed = false;          // rows without a desktop: the call said it failed
    std::vector<std::string> outputs;   // paths (files or folders) the command writes anew

    std::string At(const std::string& name) const { return (fs::path(fx.Root()) / name).string(); }
    std::string Output(const std::string& name) {
        outputs.push_back(At(name));
        return At(name);
    }
    std::string OutputFolder(const std::string& name) {
        outputs.push_back(At(name));
        return fx.Folder(name);
    }
    tCommandContext Ctx() {
        tCommandContext c = fx.Context(kind, itemText);
        c.chkCatXpr = chkCatXpr;
        c.openFile = [this](const std::string& p) {
            reopened.push_back(p);
            fx.doc.Open(p);
        };
        return c;
    }
};

// The game archive open, with the context item of kind (and text).
inline void OpenGame(tWorld& w, int kind, const std::string& text = {}) {
    w.fx.Open("game.afs", GameAfs());
    w.kind = kind;
    w.itemText = text;
}

// The game archive open at its root for "Import textures", the sizes checked or not, from a
// folder "in" holding each texture of files as a DDS file of the given name.
inline void SetUpTextureImport(tWorld& w, bool check, const std::vector<std::pair<std::string, tTex>>& files) {
    OpenGame(w, kKindArchiveRoot);
    const std::string in = w.fx.Folder("in");
    for (const auto& [name, tex] : files) WriteAll(in + "/" + name, DdsOf(tex));
    w.fx.desktop.ddsTypes = {tDdsTypeAnswer{0, check}};
    w.fx.desktop.folders = {in};
}

// A row's run that gives command the context with `threads` I/O threads, and none after it.
inline std::function<void(tWorld&)> OnIoThreads(int threads, void (*command)(tCommandContext&)) {
    return [threads, command](tWorld& w) {
        auto c = w.Ctx();
        SetIoThreads(threads);
        command(c);
        SetIoThreads(0);
    };
}

}  // namespace faultwalk
}  // namespace quillon::test
