// The model export of an XPR that cXprFile has parsed to a set of loose files, and the
// rebuild of a new XPR from such a set: <name>.00.mdl (the model), <name>.NN.vtf (a vertex
// buffer per mesh) and <name>.NN.dds (a texture per number the materials use), all in one
// folder.
//
// Both write new files only (beside their names first, in place when whole) and read only
// the folder's own regular files; neither opens the XPR's stream.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/read_result.h"
#include "xpr/xpr_file.h"

namespace quillon {

// Appends folder/<entry name without its last extension>.<extension> for every file
// named <name>.??.<extension>; returns the count. Only regular files of the folder
// count: a link or a special file of such a name is left out and, when notFollowed is
// given, named there (its file name) with the reason.
int FindNumberedFiles(const std::string& folder, const std::string& name, const std::string& extension,
                      std::vector<std::string>& paths,
                      std::vector<std::pair<std::string, const char*>>* notFollowed = nullptr);

// Writes the model file, a vertex file per vertex buffer and a DDS file per texture of xpr
// into folder, named <name>.NN.<extension>. Refused before anything is written: Invalid (the
// name is no plain file name, or there is no model); CannotWrite when the model or a vertex
// file cannot be written (the DDS files are not checked here).
tReadResult ExportModel(const cXprFile& xpr, const std::string& name, const std::string& folder);
// The files ExportModel writes, in the order it writes them.
std::vector<std::string> ExportModelPaths(const cXprFile& xpr, const std::string& name, const std::string& folder);

// Builds a new XPR at outputPath from the files ExportModel writes, with the template's
// magic and texture header words: header area, vertex data, fill to 128, texture data, fill
// to 2048. Ok, or why nothing was written: Invalid (the name), CannotOpen (a model file that
// is a link or no regular file), Unsupported (not a single model, a DDS file of a type or
// shape a format word cannot describe), Mismatch (file counts or layouts that disagree with
// the model or the template), the cause of a model or DDS file that cannot be read,
// TooLarge (beyond 32-bit positions), CannotWrite.
tReadResult RebuildXpr(const std::string& name, const cXprFile& templateXpr, const std::string& folder,
                       const std::string& outputPath);

}  // namespace quillon
