// quillon-cli export-ppf and import-ppf: a .tol patch's PPF 3.0 part for other patch tools,
// and a PPF 3.0 patch from another tool wrapped as a .tol patch.
#include <memory>
#include <string>

#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "patch/ppf_interop.h"

namespace quillon::cli {
namespace {

// Two verbs convert between .tol and PPF 3.0 files. Each setup function declares its options
// against one shared argument struct and returns a closure that does the work once parsing has
// filled that struct. The closure checks the input, then the output, and only then calls the
// interop function. A failure at any step ends the verb through its cVerbRun, which yields the
// exit code. Only the import binds and reads length.
struct tArgs {
    std::string in, out;
    uint32_t length = 0;
    tCommonOptions common;
};

tRunner SetupExport(CLI::App& sub) {
    // CLI11 keeps references to the bound members, and the runner is called after this function
    // has returned, so the struct is shared with the closure instead of living on the stack.
    auto a = std::make_shared<tArgs>();
    sub.add_option("PATCH", a->in, "the .tol patch")->required();
    sub.add_option("OUT", a->out, "the PPF 3.0 file to write (its folder is made when missing)")->required();
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli export-ppf car.tol car.ppf");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("export-ppf", a->common, desktop);
        // The checks short-circuit from left to right: the folder step comes last, so a bad PATCH
        // or an OUT that names the PATCH itself ends the verb before any folder is dealt with.
        if (!run.Input(a->in) || !run.OutputIsNoInput(a->out, {a->in}) || !run.OutputFileFolder(a->out)) return run.Finish(kExitFailed);
        if (const tReadResult exported = ExportPpf(a->in, a->out); !exported) return run.Refuse(exported.reason);
        desktop.Message("Wrote " + a->out, "Export PPF", eButtons::Ok, eIcon::None);
        return run.Finish(kExitOk);
    };
}

tRunner SetupImport(CLI::App& sub) {
    auto a = std::make_shared<tArgs>();
    sub.add_option("PPF", a->in, "a PPF 3.0 patch made by another tool")->required();
    sub.add_option("OUT", a->out, "the .tol patch to write (its folder is made when missing)")->required();
    // Being required and at least 1, the length that reaches ImportPpf is never the struct's
    // default of 0.
    sub.add_option("--length", a->length, "length in bytes of the file or object the patch is for")
        ->required()
        ->check(CLI::Range(uint32_t(1), UINT32_MAX));
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli import-ppf car.ppf car.tol --length 524288");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("import-ppf", a->common, desktop);
        if (!run.Input(a->in) || !run.OutputIsNoInput(a->out, {a->in}) || !run.OutputFileFolder(a->out)) return run.Finish(kExitFailed);
        tPpfInfo info;
        // info is read only past this test, once the import has succeeded.
        if (const tReadResult imported = ImportPpf(a->in, a->out, a->length, &info); !imported)
            return run.Refuse(imported.reason);
        // Each optional part adds its own piece: 3 records with undo data alone give "Wrote
        // car.tol (3 records, undo data)".
        desktop.Message("Wrote " + a->out + " (" + std::to_string(info.records) + " records" +
                            (info.blockCheck ? ", block check data" : "") + (info.undo ? ", undo data" : "") +
                            (info.fileIdTrailer ? "; the file description was left out" : "") + ")",
                        "Import PPF", eButtons::Ok, eIcon::None);
        run.Extra()["records"] = info.records;
        return run.Finish(kExitOk);
    };
}

cVerbRegistrar regExport("export-ppf", "Write the PPF 3.0 part of a .tol patch, for other patch tools", SetupExport);
cVerbRegistrar regImport("import-ppf", "Wrap a PPF 3.0 patch from another tool as a .tol patch for a region of --length bytes",
                         SetupImport);

}  // namespace
}  // namespace quillon::cli
