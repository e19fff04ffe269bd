// The file names made from the names of an archive's objects: the loose files of the batch
// export, import and rebuild, and the patch files of the patch commands. One place decides
// them, so that export and import always agree and a name from inside an archive never
// leads out of the folder the user chose.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillon {

class cAfsFile;

// The path that an object's name stands for inside the chosen folder: the name's parts,
// separated by '\\' or '/' in the name, joined by '/' ("stage1\\tex.xpr" gives
// "stage1/tex.xpr"). nullopt when any part is empty, "." or "..", or not a plain name
// (IsPlainName: no drive prefix, no zero byte), so such a name is never used as a path.
std::optional<std::string> ObjectPath(const std::string& name);

// The loose file of every object, by index, as a path relative to the chosen folder in the
// form of ObjectPath; "" for an object whose name is no usable path (the commands skip it
// and name it). Every object gets a path of its own, never the path or a folder of another
// object's path. See the .cpp for the rule.
std::vector<std::string> ObjectFileNames(const cAfsFile& archive);

// The texture files of XPRs: one file per texture of every XPR, named by a naming scheme
// from a stem (the XPR's path less its last extension, "stage1/tex" for "stage1\\tex.xpr"),
// so that no two textures of any XPRs share a file, whatever the XPRs' names.
//
// An XPR keeps the scheme's names of its own stem when none of them is taken; otherwise its
// stem becomes "%s.%d" of the stem and the XPR's index (a second a.xpr at 3 writes a.3.00.dds,
// as its object file is a.3.xpr), repeated while that is taken too. A name is taken when an
// earlier XPR was given it, or when it is the folder of some XPR's path. Names are compared
// without regard to letter case (ASCII everywhere, and as the file system does on Windows), so
// the same names come out on every system and none of them lands in another's file where case
// is ignored; a folder is written as the first XPR in it writes it ("STAGE1\\a.xpr" after
// "stage1\\b.xpr" goes into stage1). The export and the import both name every XPR this way,
// in the same order, so the import finds each texture's file by the name the export gave it.
struct tTextureFiles {
    std::string name;                // the XPR's name
    bool usable = false;             // false: the name is no usable path, and the XPR gets no files
    std::string stem;                // what the files were named from ("stage1/tex", "a.3")
    std::vector<std::string> files;  // by texture position, paths relative to the folder
};

class cTextureNamer {
public:
    // leaf(base, position): the scheme's file name of a texture of an XPR whose stem ends in
    // base. names: the names of all XPRs to be named, whose folders no file may take.
    cTextureNamer(std::function<std::string(const std::string&, size_t)> leaf, const std::vector<std::string>& names);

    // Whether name is a usable path with a base name of its own (not "x/.xpr").
    static bool Usable(const std::string& name);
    // The files of the next XPR: called for each XPR in order, with the index that numbers its
    // stem when the stem's names are taken (the archive object index).
    tTextureFiles Next(const std::string& name, uint32_t index, size_t textureCount);

    // The form under which names are told apart here.
    static std::string Key(const std::string& name);

private:
    std::function<std::string(const std::string&, size_t)> m_leaf;
    std::unordered_set<std::string> m_folders, m_files;
    std::unordered_map<std::string, std::string> m_spelling;  // folder key -> the folder as written
};

// Patch file names. A name splits at its last dot: the extension runs from the dot (included,
// empty without a dot); any folder part in front is dropped, so an archive's names can
// never lead out of the folder a patch is written to.
struct tNameParts {
    std::string stem;
    std::string ext;
};
tNameParts SplitName(const std::string& name);
// "%s%s.%d.tol": face.xpr and 12 give face.xpr.12.tol. The index makes the names of two
// objects differ whatever their names are.
std::string ObjectPatchName(const std::string& objectName, long long index);

}  // namespace quillon
