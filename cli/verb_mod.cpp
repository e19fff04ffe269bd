// Mod verbs: make-mod (a package of what differs between two archives), apply-mod (a package
// into a player's archive, checked first), mod-info (what a package changes).
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/document.h"
#include "app/mod_package.h"
#include "cli/console_desktop.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"

namespace quillon::cli {
namespace {

// Puts the three mod verbs on the command line. Each setup function binds its options to a shared
// argument struct and returns a runner, which the caller invokes after parsing. The runner checks
// its paths through cVerbRun and then hands over to MakeMod, ApplyMod or cModPackage, so the rules
// for building and applying a package are not kept here. Paths are checked before the work starts,
// inputs ahead of outputs.
tRunner SetupMakeMod(CLI::App& sub) {
    // Local to the function, so the three verbs can each have a tArgs of their own under the same
    // name.
    struct tArgs {
        std::string original, modified, out, title, readme;
        tCommonOptions common;
    };
    // Outlives this function because the returned runner captures it; the parser writes into it
    // through the bound options in between.
    auto a = std::make_shared<tArgs>();
    sub.add_option("ORIGINAL", a->original, "the game's archive as it ships")->required();
    sub.add_option("MODIFIED", a->modified, "the same archive with the mod (rebuilt, objects may have grown or been added)")
        ->required();
    sub.add_option("MOD", a->out, "the package to write (a zip file)")->required()->type_name("MOD.zip");
    sub.add_option("--title", a->title, "the mod's title, shown to players")->type_name("TEXT");
    sub.add_option("--readme", a->readme, "a free text for players")->type_name("TEXT");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli make-mod original/game.afs build/game.afs dist/mod.zip --title \"New faces\"");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("make-mod", a->common, desktop);
        // Evaluated left to right and stopped at the first failure: a missing archive ends the
        // verb before the output folder is looked at. The last test keeps the package from being
        // written over one of the two archives it is made from.
        if (!run.Input(a->original) || !run.Input(a->modified) || !run.OutputFileFolder(a->out) ||
            !run.OutputIsNoInput(a->out, {a->original, a->modified}))
            return run.Finish(kExitFailed);
        if (!MakeMod(desktop, a->original, a->modified, a->out, a->title, a->readme)) return run.Finish(kExitFailed);
        return run.Finish(kExitOk);
    };
}

tRunner SetupApplyMod(CLI::App& sub) {
    struct tArgs {
        std::string game, package, output;
        // Registered by hand below rather than with AddForce, because here the flag also lets the
        // mod go over objects another mod changed.
        bool force = false;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("GAME", a->game, "the player's archive (changed in place, unless --output is given)")->required();
    sub.add_option("MOD", a->package, "the mod package")->required()->type_name("MOD.zip");
    sub.add_option("--output", a->output,
                   "write the archive with the mod as a new file NEW.afs and leave GAME as it is (needed when the "
                   "mod adds objects or grows one past its room)")
        ->type_name("NEW.afs");
    sub.add_flag("--force", a->force,
                 "apply over objects that another mod applied to GAME changed (the new bytes are still checked); "
                 "also replaces a read-only NEW.afs");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Undo: quillon-cli undo GAME takes back a mod applied in place, as one change.\n"
               "Example: quillon-cli apply-mod game.afs mod.zip --dry-run; quillon-cli apply-mod game.afs mod.zip");
    return [a] {
        // Copied before cVerbRun is built, since that object takes the common options in its
        // constructor.
        a->common.force = a->force;
        cConsoleDesktop desktop;
        cVerbRun run("apply-mod", a->common, desktop);
        // Decides how GAME is treated from here on: with --output it is opened for reading only,
        // without it the mod is written into GAME itself.
        const bool toNew = !a->output.empty();
        if (!run.Input(a->game) || !run.Input(a->package)) return run.Finish(kExitFailed);
        if (toNew && (!run.OutputFileFolder(a->output) || !run.OutputIsNoInput(a->output, {a->game, a->package})))
            return run.Finish(kExitFailed);
        cDocument doc;
        if (!run.Open(doc, a->game, toNew)) return run.Finish(kExitFailed);
        if (!doc.IsArchive()) return run.Refuse(a->game + " is not an afs file");
        run.NameRangesAfter(doc);
        tModApplyOptions options;
        // Left empty for a change in place, the same convention toNew is derived from.
        options.output = a->output;
        options.force = a->force;
        if (!ApplyMod(desktop, doc, a->package, options)) return run.Finish(kExitFailed);
        return run.Finish(kExitOk);
    };
}

tRunner SetupModInfo(CLI::App& sub) {
    struct tArgs {
        std::string package;
        tCommonOptions common;
    };
    auto a = std::make_shared<tArgs>();
    sub.add_option("MOD", a->package, "the mod package")->required()->type_name("MOD.zip");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    sub.footer("Example: quillon-cli mod-info mod.zip");
    return [a] {
        cConsoleDesktop desktop;
        cVerbRun run("mod-info", a->common, desktop);
        if (!run.Input(a->package)) return run.Finish(kExitFailed);
        cModPackage pkg;
        // Nothing has been printed or added to the report yet, so a refused package shows its
        // reason and no partial contents.
        if (!pkg.Open(a->package)) return run.Refuse("The mod " + a->package + " is refused: " + pkg.Error() + ".");
        // The manifest is turned into text and parsed back to get a JSON value for the report.
        // ordered_json keeps the keys in the order of that text. Parsing throws on malformed text,
        // so ModManifestJson must return one complete JSON value.
        run.Extra()["mod"] = nlohmann::ordered_json::parse(ModManifestJson(pkg.Manifest()));
        // With --json the same facts are already in the report, so the plain lines are left out of
        // standard output.
        if (!a->common.json && !a->common.quiet)
            for (const std::string& line : ModInfoLines(pkg.Manifest())) std::cout << line << "\n";
        return run.Finish(kExitOk);
    };
}

// The setup functions sit in an unnamed namespace, so these three objects are what makes them
// reachable from outside.
cVerbRegistrar regMake("make-mod", "Write a mod package MOD.zip of what differs between ORIGINAL and MODIFIED",
                       SetupMakeMod);
cVerbRegistrar regApply("apply-mod", "Apply a mod package to GAME, after checking GAME is the archive it is for",
                        SetupApplyMod);
cVerbRegistrar regInfo("mod-info", "List what a mod package changes", SetupModInfo);

}  // namespace
}  // namespace quillon::cli
