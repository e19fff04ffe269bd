// Placeholder: writes an empty demo folder until the demo builder exists.
#include <filesystem>
#include <fstream>

#include "cli/verbs.h"

namespace quillon::cli {
namespace {
tRunner Setup(CLI::App& sub) {
    auto dir = std::make_shared<std::string>();
    sub.add_option("DIR", *dir, "folder to write the demo files into")->required();
    return [dir] {
        std::filesystem::create_directories(*dir);
        std::ofstream(std::filesystem::path(*dir) / "demo.afs", std::ios::binary);
        return kExitOk;
    };
}
cVerbRegistrar reg("make-demo", "Write the demo files into DIR", Setup);
}  // namespace
}  // namespace quillon::cli
