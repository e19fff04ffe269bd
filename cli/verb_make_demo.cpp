// quillon-cli make-demo DIR: writes the demo set (demo.afs, loose samples, objects.txt).
#include <exception>
#include <memory>

#include "app/demo_parts.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"

namespace quillon::cli {
namespace {
// Writes a set of demo files into the folder named on the command line. Setup binds the options to
// shared objects, which the returned closure keeps alive until it runs; the closure prepares the
// folder, calls WriteDemo and reports the outcome through the run.
tRunner Setup(CLI::App& sub) {
    auto dir = std::make_shared<std::string>();
    auto common = std::make_shared<tCommonOptions>();
    sub.add_option("DIR", *dir, "folder to write the demo files into (made when missing)")->required();
    AddQuiet(sub, *common);
    AddJson(sub, *common);
    sub.footer("Example: quillon-cli make-demo /tmp/demo && quillon-cli list /tmp/demo/demo.afs");
    return [dir, common] {
        cConsoleDesktop desktop;
        cVerbRun run("make-demo", *common, desktop);
        if (!run.OutputFolder(*dir)) return run.Finish(kExitFailed);
        try {
            // A std::exception ends the verb as a refusal carrying its text. Files written before
            // the throw are not removed here.
            WriteDemo(*dir);
        } catch (const std::exception& e) {
            return run.Refuse(e.what());
        }
        desktop.Message("Demo files written to " + *dir, "Demo", eButtons::Ok, eIcon::None);
        return run.Finish(kExitOk);
    };
}
cVerbRegistrar reg("make-demo", "Write the demo files into DIR", Setup);
}  // namespace
}  // namespace quillon::cli
