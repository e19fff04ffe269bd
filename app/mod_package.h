// Mod packages: one zip file that carries the objects a mod changes in an archive, to be
// applied to a player's copy of the game's archive.
//
// The package holds manifest.json and, for every object that differs by index between the
// original and the modified archive, either patches/INDEX.tol (same size: the patch of that
// one object) or objects/INDEX.bin (the whole new object: its size changed, or the object is
// new at the end). The manifest names the original archive's object count and the modified
// one's, and for every touched object its index, name, original size and SHA-256 (none for a
// new object), new size and SHA-256, and how it is carried; also a title and a free text.
// Entry names come from the index and the kind alone, never from a name inside the package.
//
// The reader trusts nothing of a package: the manifest is checked whole before anything else
// (sizes below 4 GiB, indexes in order and inside the counts, patches only for objects that
// keep their size, hashes of 64 hex digits, names that cannot leave a folder), an entry name
// that could leave a folder refuses the package, and every entry is read up to the size the
// manifest gives it (a patch up to what a patch of that object can take), so a package that
// lies about its sizes, or a small entry that unpacks to gigabytes, is refused after those
// bytes and not one more. Every new object's bytes are checked against the manifest's hash
// before they are written anywhere.
//
// Applying checks every touched object of the game's archive against the original hashes
// first and refuses, naming the objects that differ, before anything is written. When every
// new object fits its room (no object added, each new size within the object's room) the mod
// is written in place as one change of the undo history; otherwise the archive is rebuilt,
// into a new file or into a temporary file renamed over the game's file, whose old file the
// history keeps whole for undo. After writing, the new objects are read back and checked.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/afs_file.h"
#include "core/byte_source.h"

namespace quillon {

class cDesktop;
class cDocument;
struct tCommandContext;

namespace modmsg {
inline constexpr const char* kCaption = "Mod";
inline constexpr const char* kOtherVersion = "This mod is for another version of the game: %s";
inline constexpr const char* kDiffers = "object %u %s differs";
inline constexpr const char* kCountDiffers = "the archive holds %u objects, the mod's original %u";
inline constexpr const char* kConflict =
    "Object %u %s was changed by the mod \"%s\", which is applied to %s: undo that one first, or --force applies "
    "this mod over it.";
inline constexpr const char* kNoOutput = "The new archive %s cannot be written.";
}  // namespace modmsg

enum class eModChange { Patch, Object };

struct tModObject {
    uint32_t index = 0;
    std::string name;
    eModChange change = eModChange::Object;
    bool added = false;  // new at the end of the archive: no original
    uint32_t originalSize = 0;
    std::string originalSha256;
    uint32_t newSize = 0;
    std::string newSha256;

    // The name of the object's entry in the package.
    std::string EntryName() const;
};

struct tModManifest {
    static constexpr int kFormat = 1;
    std::string title;
    std::string readme;
    uint32_t originalCount = 0;
    uint32_t modifiedCount = 0;
    std::vector<tModObject> objects;  // by index, ascending
};

inline constexpr const char* kModManifestName = "manifest.json";
// The longest manifest read: a few hundred bytes per object for far more objects than an
// archive holds in practice.
inline constexpr uint64_t kModManifestMaxBytes = uint64_t(64) << 20;

std::string ModManifestJson(const tModManifest& manifest);
// Reads and checks a manifest; the reason when it is refused.
std::optional<std::string> ParseModManifest(std::string_view text, tModManifest& out);
// The most bytes the patch entry of an object of size bytes may hold: the headers and, at
// worst, a record for every other byte.
uint64_t ModPatchCap(uint32_t size);

// A package opened for reading; the manifest checked, and the entries each object needs found.
class cModPackage {
public:
    cModPackage();
    ~cModPackage();
    cModPackage(const cModPackage&) = delete;
    cModPackage& operator=(const cModPackage&) = delete;

    // False with Error() when the file is no zip, holds an unsafe name, has no readable
    // manifest or lacks an entry the manifest needs, or an entry's size does not fit the
    // manifest.
    bool Open(const std::string& path);
    // The same for a package's bytes in memory (kept by the caller while the package is open).
    bool OpenMemory(const uint8_t* data, size_t size);

    const tModManifest& Manifest() const { return m_manifest; }
    const std::string& Error() const { return m_error; }

    // The bytes of object's entry: a whole object exactly newSize bytes long, a patch up to
    // ModPatchCap. False with the reason when the entry holds more or fewer bytes, or cannot
    // be read (damaged data, a wrong check sum).
    bool ReadEntry(const tModObject& object, std::vector<uint8_t>& out, std::string& error);
    // The new bytes of object: the whole object, or the patch applied to original (the
    // game's bytes of the object), checked against the manifest's new size and hash.
    bool NewBytes(const tModObject& object, const std::vector<uint8_t>* original, std::vector<uint8_t>& out,
                  std::string& error);

private:
    struct tZip;
    bool Load();
    std::unique_ptr<tZip> m_zip;
    tModManifest m_manifest;
    std::string m_error;
};

// What make-mod makes: the package's bytes, or why not.
struct tModMade {
    std::string error;  // empty when made
    tModManifest manifest;
    std::vector<uint8_t> zip;
};
// The package of the differences between original and modified (both loaded archives
// over their sources). modifiedPath is the modified archive's file, which libzip reads
// again for the whole new objects. The package's bytes are made in memory.
tModMade MakeModPackage(cAfsFile& original, cAfsFile& modified, const std::string& modifiedPath,
                        const std::string& title, const std::string& readme);

// Commands, talking to the user through the desktop. Each tells what it did or why it
// refused and returns true when it did its work.
struct tModApplyOptions {
    std::string output;  // a new archive instead of the change in place
    bool force = false;  // over objects that another applied mod changed
};
bool MakeMod(cDesktop& desktop, const std::string& original, const std::string& modified, const std::string& out,
             const std::string& title, const std::string& readme);
// doc: the game's archive, open for reading and writing (for reading only with an output).
bool ApplyMod(cDesktop& desktop, cDocument& doc, const std::string& package, const tModApplyOptions& options);
// Whether the mod can be written into game in place (no object added, every new object
// within its room); otherwise the reason, for the user.
std::string ModInPlaceRefusal(const cAfsFile& game, const tModManifest& manifest);

// The window's "Make Mod..." on the open archive (the original): asks for the modified
// archive and the package's name. "Apply Mod..." asks for the package and applies it to the
// open archive (in place, or rebuilt in its place), which is read again afterwards.
void MakeModCommand(tCommandContext& ctx);
void ApplyModCommand(tCommandContext& ctx);

// The lines that list what a package changes.
std::vector<std::string> ModInfoLines(const tModManifest& manifest);

}  // namespace quillon
