// quillon-cli make-demo DIR: writes the demo set (demo.afs, loose samples, objects.txt).
#include <iostream>

#include "app/demo_parts.h"
#include "cli/verbs.h"

namespace quillon::cli {
namespace {
tRunner Setup(CLI::App& sub) {
    auto dir = std::make_shared<std::string>();
    sub.add_option("DIR", *dir, "folder to write the demo files into")->required();
    sub.footer("Example: quillon-cli make-demo /tmp/demo && quillon-cli list /tmp/demo/demo.afs");
    return [dir] {
        WriteDemo(*dir);
        return kExitOk;
    };
}
cVerbRegistrar reg("make-demo", "Write the demo files into DIR", Setup);
}  // namespace
}  // namespace quillon::cli
