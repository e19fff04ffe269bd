// quillon-cli export-model and rebuild-xpr: the model export of an XPR to a set of loose
// files (.mdl, .vtf, .dds) and the rebuild of a new XPR from such a set.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "xpr/xpr_file.h"

namespace quillon::cli {
namespace {

void PrintMessages(const cXprFile& xpr) {
    for (const auto& m : xpr.Messages()) std::cerr << m.caption << ": " << m.text << (m.text.empty() || m.text.back() != '\n' ? "\n" : "");
}

// Base name: the file name without folder, less its last four characters (the ".xpr").
std::string BaseName(const std::string& name) {
    std::string file = std::filesystem::path(name).filename().string();
    return file.size() > 4 ? file.substr(0, file.size() - 4) : std::string();
}

tRunner SetupExport(CLI::App& sub) {
    auto file = std::make_shared<std::string>();
    auto dir = std::make_shared<std::string>();
    auto object = std::make_shared<std::optional<uint32_t>>();
    sub.add_option("FILE", *file, "loose .xpr file, or an archive with --object")->required();
    sub.add_option("DIR", *dir, "folder to write the model files into")->required();
    sub.add_option("--object", *object, "index of the XPR object inside an archive");
    return [file, dir, object]() -> int {
        cBinaryFile stream(*file, cBinaryFile::eMode::Read);
        if (!stream.IsOpen()) {
            std::cerr << "Unable to open " << *file << "\n";
            return kExitFailed;
        }
        cXprFile xpr;
        std::string name = *file;
        try {
            if (object->has_value()) {
                cAfsFile afs;
                if (afs.Load(stream) != 0) {
                    std::cerr << *file << " is not a valid afs file\n";
                    return kExitFailed;
                }
                const uint32_t i = **object;
                if (i >= afs.Count()) {
                    std::cerr << "No object " << i << " in " << *file << "\n";
                    return kExitFailed;
                }
                name = i < afs.Directory().size() ? afs.Directory()[i].Name() : std::string();
                if (afs.Table()[i].offset == 0 || afs.Table()[i].size == 0) {
                    std::cerr << "Object " << i << " is empty\n";
                    return kExitFailed;
                }
                xpr.Parse(stream, afs.Table()[i].offset, afs.Table()[i].size, true, false);
            } else {
                xpr.Parse(stream, 0, 0, false, false);
            }
        } catch (const cQuillonError& e) {
            std::cerr << "Error " << e.Code() << "\n";
            return kExitFailed;
        }
        PrintMessages(xpr);
        if (xpr.UserData().size() > 1) {
            std::cerr << "Only single model xpr is supported\n";
            return kExitFailed;
        }
        const std::string base = BaseName(name);
        if (base.empty()) {
            std::cerr << "No base name can be taken from " << name << "\n";
            return kExitFailed;
        }
        std::string error;
        if (!xpr.ExportModel(base, *dir, error)) {
            std::cerr << error << "\n";
            return kExitFailed;
        }
        std::cout << "Exported\n";
        return kExitOk;
    };
}

tRunner SetupRebuild(CLI::App& sub) {
    auto tpl = std::make_shared<std::string>();
    auto dir = std::make_shared<std::string>();
    auto base = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    sub.add_option("TEMPLATE", *tpl, "the .xpr the file set came from")->required();
    sub.add_option("DIR", *dir, "folder of the model files")->required();
    sub.add_option("BASENAME", *base, "base name of the model files")->required();
    sub.add_option("OUT", *out, "path of the XPR to write")->required();
    return [tpl, dir, base, out]() -> int {
        cBinaryFile stream(*tpl, cBinaryFile::eMode::Read);
        if (!stream.IsOpen()) {
            std::cerr << "Unable to open " << *tpl << "\n";
            return kExitFailed;
        }
        cXprFile templateXpr;
        try {
            templateXpr.Parse(stream, 0, 0, false, false);
        } catch (const cQuillonError& e) {
            std::cerr << "Error " << e.Code() << "\n";
            return kExitFailed;
        }
        cXprFile rebuilt;
        std::string error;
        if (!rebuilt.Rebuild(*base, templateXpr, *dir, *out, error)) {
            std::cerr << error << "\n";
            return kExitFailed;
        }
        std::cout << "XPR rebuilt\n";
        return kExitOk;
    };
}

cVerbRegistrar regExport("export-model", "Write an XPR's model, vertex buffers and textures into DIR", SetupExport);
cVerbRegistrar regRebuild("rebuild-xpr", "Rebuild an XPR from a model file set, TEMPLATE giving the header words",
                          SetupRebuild);

}  // namespace
}  // namespace quillon::cli
