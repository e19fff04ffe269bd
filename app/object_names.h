// The file names made from the names of an archive's objects: the loose files of the batch
// export, import and rebuild, and the patch files of the patch commands. One place decides
// them, so that export and import always agree and a name from inside an archive never
// leads out of the folder the user chose.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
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
