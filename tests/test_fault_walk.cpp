// The fault walk: every command runs once cleanly, its opens, reads, writes and seeks are
// counted, and then it runs again on a fresh world for each kind and each N with the Nth
// call failing (and with the disk full after a few budgets). After every faulted run:
// - nothing escaped the command (and the sanitizers saw no fault);
// - when the outcome differs from the clean run, the user was told (a warning or error
//   message, or a failure caption), and no message saying it worked came after that;
// - every file the command was not meant to change is byte for byte as before; the open file
//   is unchanged unless the command writes into it in place, and then changed only within
//   the bytes the clean run changes; a target range left half written is announced as
//   possibly partly changed;
// - the document is open again at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "app/object_commands.h"
#include "app/patch_commands.h"
#include "app/texture_commands.h"
#include "app/xpr_commands.h"
#include "cat/cat_file.h"
#include "fault_walk_fixtures.h"
#include "support/faulty_source.h"
#include "xpr/xpr_edits.h"
#include "xpr/xpr_file.h"
#include "xpr/xpr_rebuild.h"

namespace quillon::test {
namespace {

using namespace faultwalk;
using tSnapshot = std::map<std::string, std::vector<uint8_t>>;

// Keys are paths relative to root, because each run has a world of its own and Judge looks the
// same key up in snapshots of different runs. The contents are held whole in memory. Just regular
// files are recorded, so an empty folder that appears or vanishes makes no difference to a
// comparison.
tSnapshot Snapshot(const std::string& root) {
    tSnapshot s;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) s[fs::relative(e.path(), root).string()] = ReadAll(e.path().string());
    return s;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "aa" with "a" to "aa" gives "aaaa" and stops. An empty from returns s as it
// came, since an empty string is found at every position and the loop would not end.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; !from.empty() && (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// One command of the walk. Setup and run are separate because Execute resets the counters and arms
// the fault between them: file calls made in setup are neither counted nor failed, those in run
// are.
struct tRow {
    const char* name;
    std::function<void(tWorld&)> setup;  // files, answers, context item
    std::function<void(tWorld&)> run;
    // Judge accepts a changed open file just for rows with this flag, and the test in turn
    // requires that the clean run of such a row did change it.
    bool inPlace = false;      // writes into the open file (within what a clean run changes)
    // For these rows Judge ignores the messages when the outcome differs and requires callerFailed
    // instead, so run must set that from the result or exception it gets.
    bool formatLevel = false;  // no desktop: the caller is told by the call's result
    // Matched as substrings. At least one must show up in the clean run of a row that has
    // messages, and none may show up in a plain message after the first failure message.
    std::vector<std::string> successTexts;  // parts of the messages that say it worked
    bool copies = false;  // copies objects between files, which the kernel does on Linux
};

// What is left of a run once its world is gone. Everything in it is a copy, with paths made
// relative or their root replaced, so that outcomes of different worlds can be compared directly.
struct tOutcome {
    tSnapshot before, after;
    std::string openFile;  // relative path of the file open before the command
    std::vector<tMessage> messages;
    // Indexed by eOp. In the clean outcome each value is the highest N the walk fails for that
    // kind of call.
    std::vector<long> calls = std::vector<long>(cFaultInjector::OpCount, 0);
    long directCopies = 0;
    std::string escaped;
    bool callerFailed = false;
    bool documentOpen = false;
    // Judge takes an entry here in place of an open document when it checks that the command did
    // not leave the user without a file.
    std::vector<std::string> reopened;
    // Files or folders that may be new, partial or missing after a fault. Judge leaves them out of
    // the damage checks but still compares them with the clean run to decide whether the user had
    // to be told.
    std::vector<std::string> outputs;  // relative
};

// Runs one row in a fresh world and collects its outcome; arm sets the fault, or does nothing for
// the clean run. The order matters: set up, flush, snapshot, reset, arm, run, take the counts,
// reset, close, snapshot. Moving a step would count or fail calls that are not the command's own.
tOutcome Execute(const tRow& row, const std::function<void()>& arm) {
    tOutcome o;
    auto w = std::make_unique<tWorld>();
    row.setup(*w);
    // Snapshot reads the files by path, so anything the stream still holds from setup has to reach
    // the disk first. Otherwise a later write of it would look like a change made by the command.
    w->fx.doc.Stream().Flush();
    const std::string root = w->fx.Root();
    o.before = Snapshot(root);
    o.openFile = fs::relative(w->fx.Path(), root).string();
    // The reset comes after the setup and the snapshot and before arm, so that N counts from the
    // first call of the command itself.
    cFaultInjector::Reset();
    arm();
    // An exception is turned into text instead of ending the test, so that Judge can report it as
    // a fault and the walk can go on with the next failing call.
    try {
        row.run(*w);
    } catch (const std::exception& e) {
        o.escaped = e.what();
    } catch (...) {
        o.escaped = "unknown exception";
    }
    // The counts are taken before the document is closed below, as closing may make calls that do
    // not belong to the command.
    for (int op = 0; op < cFaultInjector::OpCount; ++op) o.calls[size_t(op)] = cFaultInjector::Calls(cFaultInjector::eOp(op));
    o.directCopies = cFaultInjector::DirectCopies();
    // Ends the fault before the document is closed and the files are read back, so that it cannot
    // strike the checking itself.
    cFaultInjector::Reset();
    // Has to be read before the Close that follows, which would make every run look as if the
    // command had left the document closed.
    o.documentOpen = w->fx.doc.Stream().IsOpen();
    w->fx.doc.Close();
    o.after = Snapshot(root);
    // The root differs from world to world, so a path in a message would make two equal outcomes
    // look different. A fixed mark in its place lets Judge compare the texts as they are.
    for (auto m : w->fx.desktop.messages) {
        m.text = Replace(m.text, root, "<root>");
        o.messages.push_back(m);
    }
    for (const auto& p : w->reopened) o.reopened.push_back(Replace(p, root, "<root>"));
    for (const auto& p : w->outputs) o.outputs.push_back(fs::relative(p, root).string());
    o.callerFailed = w->callerFailed;
    return o;
}

// Captions that mark a failure whatever the icon is. They are compared whole and with case, so a
// command that reports failure under a new caption without a warning or error icon needs an entry
// here.
const std::set<std::string> kFailureCaptions = {"Error", "Failed", "Canceled", "XPR Import failed", "ApplyPatch afs",
                                                "ApplyPatch single", "GeneratePatch afs", "GeneratePatch single"};

bool IsFailureMessage(const tMessage& m) {
    return m.icon == eIcon::Warning || m.icon == eIcon::Error || kFailureCaptions.count(m.caption) > 0;
}

// True for an output itself and for what lies below an output folder. The added slash keeps names
// apart that merely start alike: "out" covers "out/a.dds" but not "out2/a.dds".
bool IsOutput(const tOutcome& o, const std::string& rel) {
    for (const auto& out : o.outputs)
        if (rel == out || rel.rfind(out + "/", 0) == 0) return true;
    return false;
}

// Maximal runs [begin, end) of positions where a and b differ.
std::vector<std::pair<size_t, size_t>> ChangedRuns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // For {1, 2, 3, 4} and {1, 9, 9, 4} the result is the single run [1, 3). Bytes past the end of
    // the shorter input are not looked at, so a caller that cares about length has to compare the
    // sizes itself.
    std::vector<std::pair<size_t, size_t>> runs;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n;) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        // Starts on a byte already known to differ, so no run is empty and i always moves forward.
        size_t j = i;
        while (j < n && a[j] != b[j]) ++j;
        runs.push_back({i, j});
        i = j;
    }
    return runs;
}

std::string Describe(const tOutcome& o) {
    std::ostringstream s;
    for (const auto& m : o.messages) s << "\n  [" << m.caption << "|" << int(m.icon) << "] " << m.text;
    if (!o.escaped.empty()) s << "\n  escaped: " << o.escaped;
    return s.str();
}

// Checks one faulted run against the clean one; returns the faults found.
std::vector<std::string> Judge(const tRow& row, const tOutcome& clean, const tOutcome& o) {
    // Checks the files first and the messages second, and gathers faults instead of stopping at
    // the first. An empty result means the run passed.
    std::vector<std::string> faults;
    if (!o.escaped.empty()) faults.push_back("an exception escaped: " + o.escaped);
    if (!o.documentOpen && o.reopened.empty()) faults.push_back("the document was left closed");

    // Files.
    std::set<std::string> names;
    // Names from both snapshots are needed: a stray file is missing from before, and a removed one
    // is missing from after.
    for (const auto& [k, v] : o.before) names.insert(k);
    for (const auto& [k, v] : o.after) names.insert(k);
    // Set when a target range holds neither its old nor its clean content. That is no fault by
    // itself; it becomes one at the end if no message speaks of it.
    bool torn = false;
    for (const auto& rel : names) {
        if (IsOutput(o, rel)) continue;
        auto b = o.before.find(rel), a = o.after.find(rel);
        if (b == o.before.end()) {
            faults.push_back("a stray file was left: " + rel);
            continue;
        }
        if (a == o.after.end()) {
            faults.push_back("a file was removed: " + rel);
            continue;
        }
        if (a->second == b->second) continue;
        // Past this point there is just the open file of an in-place row, the one file that may
        // differ from before.
        if (rel != o.openFile || !row.inPlace) {
            faults.push_back("a file the command was not meant to change changed: " + rel);
            continue;
        }
        // The key exists because the test has already looked the open file up in the clean
        // snapshot of each in-place row, and the relative path is the same in both worlds.
        const auto& cleanAfter = clean.after.at(rel);
        // Equal lengths are also what makes the range checks below valid: the targets end within
        // the shorter of before and clean, and so within this file too.
        if (a->second.size() != b->second.size()) {
            faults.push_back("the open file changed its length");
            continue;
        }
        // The bytes the clean run changed, as separate ranges. They stand for what the command is
        // allowed to write.
        const auto targets = ChangedRuns(b->second, cleanAfter);
        for (const auto& [x, y] : ChangedRuns(b->second, a->second)) {
            // A changed run must lie wholly within one target. With targets [10, 20) and [30, 40),
            // a change of [12, 15) is accepted and one of [18, 22) is not.
            const bool inside = std::any_of(targets.begin(), targets.end(),
                                            [&](const auto& t) { return t.first <= x && y <= t.second; });
            if (!inside) faults.push_back("the open file changed outside the bytes the command writes");
        }
        for (const auto& [x, y] : targets) {
            // Each target is judged alone and must be all old or all new. If [10, 20) has new
            // bytes up to 15 and old ones after, it is torn; one target finished and the next
            // untouched is not.
            const bool asBefore = std::equal(a->second.begin() + long(x), a->second.begin() + long(y), b->second.begin() + long(x));
            const bool asClean = std::equal(a->second.begin() + long(x), a->second.begin() + long(y), cleanAfter.begin() + long(x));
            if (!asBefore && !asClean) torn = true;
        }
    }

    // Messages: an outcome other than the clean one must be told, and stay told.
    bool same = o.messages.size() == clean.messages.size() && o.callerFailed == clean.callerFailed;
    for (size_t i = 0; same && i < o.messages.size(); ++i)
        same = o.messages[i].text == clean.messages[i].text && o.messages[i].caption == clean.messages[i].caption;
    // Adds files that the clean run made and this one did not, such as an output that was never
    // written. Without them a missing output could pass as the same outcome.
    for (const auto& [k, v] : clean.after) names.insert(k);
    for (const auto& rel : names) {
        auto a = o.after.find(rel), c = clean.after.find(rel);
        // Differs when the file exists in just one of the two runs, or in both with other
        // contents. Outputs are not skipped here, so a cut-off output counts as a different
        // outcome. The presence test comes first and keeps the second part from using an end
        // iterator.
        if ((a == o.after.end()) != (c == clean.after.end()) || (a != o.after.end() && a->second != c->second))
            same = false;
    }
    // A torn file cannot leave through here unreported, since its content differs from the clean
    // run and same is then false.
    if (same) return faults;
    if (row.formatLevel) {
        if (!o.callerFailed) faults.push_back("the call did not say it failed");
        return faults;
    }
    // Success messages before the first failure are allowed, as a command may finish one part and
    // fail in a later one. From here on none may follow.
    auto first = std::find_if(o.messages.begin(), o.messages.end(), IsFailureMessage);
    if (first == o.messages.end()) {
        faults.push_back("the user was not told");
        return faults;
    }
    // A message that is itself a failure message may contain a success text, for example a warning
    // that tells how many objects were imported before the error.
    for (auto m = first + 1; m != o.messages.end(); ++m)
        for (const auto& s : row.successTexts)
            if (m->text.find(s) != std::string::npos && !IsFailureMessage(*m))
                faults.push_back("a success message came after the failure: " + m->text);
    if (torn) {
        const bool said = std::any_of(o.messages.begin(), o.messages.end(), [](const tMessage& m) {
            return m.text.find("may be partly changed") != std::string::npos ||
                   m.text.find("may be corrupt") != std::string::npos;
        });
        if (!said) faults.push_back("a half-written target was not announced as partly changed");
    }
    return faults;
}

// ---- the rows ----

std::vector<tRow> Rows() {
    // Builds the whole list anew on each call. The test parameter is an index into it, and the
    // test, its name and the range each call Rows() on their own, so the content and order must be
    // the same every time.
    std::vector<tRow> rows;

    rows.push_back({"export object with its cat",
                    [](tWorld& w) {
                        OpenGame(w, 0, "char01.xpr");
                        w.chkCatXpr = true;
                        w.fx.desktop.files = {w.Output("char01.xpr"), w.Output("char01.cat")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportObject(c);
                    },
                    false, false, {"exported"}});
    // Set on the row just added, since copies is the last field and the braces above stop at
    // successTexts.
    rows.back().copies = true;

    rows.push_back({"import object",
                    [](tWorld& w) {
                        OpenGame(w, 2, "readme.txt");
                        WriteAll(w.At("readme.txt"), Inverted(tGameObjects().readme));
                        w.fx.desktop.files = {w.At("readme.txt")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObject(c);
                    },
                    true, false, {"imported"}});
    rows.back().copies = true;

    rows.push_back({"batch export",
                    [](tWorld& w) {
                        OpenGame(w, kKindArchiveRoot);
                        w.fx.desktop.folders = {w.OutputFolder("out")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportObjects(c);
                    },
                    false, false, {"Objects exported"}});
    rows.back().copies = true;
    // The same with the objects copied on threads and the files put in place on another:
    // the calls come in another order, each failure must still be told and harm nothing.
    rows.push_back(rows.back());
    // The copied row keeps the setup, the success texts and copies. Its name has to differ,
    // because the test name is made from it.
    rows.back().name = "batch export on threads";
    rows.back().run = OnIoThreads(3, ExportObjects);

    rows.push_back({"batch import in place",
                    [](tWorld& w) {
                        OpenGame(w, kKindArchiveRoot);
                        const std::string in = w.fx.Folder("in");
                        WriteAll(in + "/readme.txt", Inverted(tGameObjects().readme));
                        WriteAll(in + "/notes.bin", Inverted(tGameObjects().notes));
                        w.fx.desktop.folders = {in};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObjects(c);
                    },
                    true, false, {"objects imported"}});
    rows.back().copies = true;

    // Unlike the row before, the open file must stay as it was under every fault: inPlace is false
    // and the result goes to new.afs, which is an output.
    rows.push_back({"batch import rebuild",
                    [](tWorld& w) {
                        OpenGame(w, kKindArchiveRoot);
                        const std::string in = w.fx.Folder("in");
                        WriteAll(in + "/readme.txt", Bytes(9000, 5));
                        w.fx.desktop.folders = {in};
                        w.fx.desktop.files = {w.Output("new.afs")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportObjects(c);
                    },
                    false, false, {"Press OK to use New AFS File"}});

    rows.push_back({"texture export, one xpr",
                    [](tWorld& w) {
                        OpenGame(w, 0, "char01.xpr");
                        w.fx.desktop.ddsTypes = {tDdsTypeAnswer{0, false}};
                        w.fx.desktop.folders = {w.OutputFolder("out")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportAllTextures(c);
                    },
                    false, false, {"dds textures"}});

    rows.push_back({"texture export, all xpr objects",
                    [](tWorld& w) {
                        OpenGame(w, kKindArchiveRoot);
                        w.fx.desktop.ddsTypes = {tDdsTypeAnswer{0, false}};
                        w.fx.desktop.folders = {w.OutputFolder("out")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportAllTextures(c);
                    },
                    false, false, {"dds textures"}});
    // The same with the files synced and renamed on the batch's own thread.
    rows.push_back(rows.back());
    rows.back().name = "texture export, all xpr objects, on threads";
    rows.back().run = OnIoThreads(2, ExportAllTextures);

    for (bool check : {false, true}) {
        // The setup captures check by value, because it is called long after the loop variable is
        // gone.
        rows.push_back({check ? "texture import, sizes checked" : "texture import",
                        [check](tWorld& w) {
                            // Textures that do not lie side by side, so that each is a
                            // range of its own.
                            SetUpTextureImport(w, check, {{"char01.00.dds", Char01Tex(0xFF)[0]},
                                                          {"stage.01.dds", StageTex(0xFF)[1]}});
                        },
                        [](tWorld& w) {
                            auto c = w.Ctx();
                            ImportTextures(c);
                        },
                        true, false, {"dds files imported"}});
    }

    rows.push_back({"model export",
                    [](tWorld& w) {
                        OpenGame(w, 0, "char01.xpr");
                        w.fx.desktop.folders = {w.OutputFolder("out")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ExportXprObjects(c);
                    },
                    false, false, {"Exported"}});

    rows.push_back({"xpr rebuild",
                    [](tWorld& w) {
                        w.fx.Open("char01.xpr", MakeXpr(Char01Tex(), true));
                        w.kind = kKindXprRoot;
                        w.itemText = w.fx.Path();
                        // The model set is exported during setup, so its calls are not part of the
                        // walk and its files are in the snapshot taken before the command. The
                        // rebuild must then leave them unchanged.
                        const std::string set = w.fx.Folder("set");
                        cXprFile xpr;
                        xpr.Parse(w.fx.doc.Stream(), 0, 0, false, false);
                        const tReadResult exported = ExportModel(xpr, "char01", set);
                        // ASSERT_TRUE needs a function that returns void and leaves just this
                        // lambda; the test is marked as failed, with the reason.
                        ASSERT_TRUE(exported) << exported.reason;
                        w.fx.desktop.folders = {set};
                        w.fx.desktop.files = {w.Output("rebuilt.xpr")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ImportXprObjects(c);
                    },
                    false, false, {"XPR rebuilt"}});

    rows.push_back({"cat material write",
                    [](tWorld& w) { w.fx.Open("mat.cat", CatBytes()); },
                    [](tWorld& w) {
                        cCatFile cat;
                        const auto size = uint32_t(w.fx.doc.Stream().Length());
                        cat.Load(w.fx.doc.Stream(), 0, size);
                        // This is where a failed load is noticed, as the result of Load is not
                        // looked at. It also guards the index 1 used below.
                        if (cat.Materials().size() != 2) {
                            w.callerFailed = true;
                            return;
                        }
                        CatMaterial m = cat.Materials()[1];
                        // Inverting a byte always changes it, so the bytes from 4 on differ
                        // throughout and a partial write cannot hide behind equal values. The
                        // first four are kept.
                        for (size_t i = 4; i < CatMaterial::kBytes; ++i) m.bytes[i] = uint8_t(~m.bytes[i]);
                        w.callerFailed = !cat.WriteMaterial(1, m);
                    },
                    true, true, {}});

    rows.push_back({"directory entry write",
                    [](tWorld& w) { OpenGame(w, kKindArchiveRoot); },
                    [](tWorld& w) {
                        uint8_t raw[AfsDirEntry::kBytes];
                        w.fx.doc.Archive().Directory()[2].ToBytes(raw);
                        for (auto& b : raw) b = uint8_t(~b);
                        // The failure arrives as an exception here. It is caught and noted as told
                        // to the caller; left alone, Execute would record it as one that escaped
                        // the command.
                        try {
                            w.fx.doc.Archive().WriteDirectoryEntry(AfsDirEntry::FromBytes(raw), 2);
                        } catch (const std::exception&) {
                            w.callerFailed = true;
                        }
                    },
                    true, true, {}});

    // The in-place edits of the XPR Tune window, on an XPR object of the archive.
    rows.push_back({"xpr texture change and transparency",
                    [](tWorld& w) { OpenGame(w, kKindArchiveRoot); },
                    [](tWorld& w) {
                        cXprFile xpr;
                        // The offset and size of the first object let the parser work on the XPR
                        // inside the archive, so the edits go into the open archive itself.
                        const AfsTableEntry e = w.fx.doc.Archive().Table()[0];
                        try {
                            xpr.Parse(w.fx.doc.Stream(), e.offset, e.size, false, false);
                            // DXT1 8 x 8 to DXT4 8 x 4: the same 32 bytes.
                            cXprEdits edits(xpr);
                            // In blocks of 4 x 4 pixels, 8 x 8 in DXT1 is 4 blocks of 8 bytes and
                            // 8 x 4 in DXT4 is 2 blocks of 16. Both come to 32, so the texture
                            // data needs no more room than before.
                            w.callerFailed = !edits.ApplyTextureChange(0, 0, 3, "DXT4");
                            edits.SetTransparency(1, true, false);
                            // Flushed inside the try, so that a write which fails as late as the
                            // flush is still reported as a failure of this call.
                            w.fx.doc.Stream().Flush();
                        } catch (const std::exception&) {
                            w.callerFailed = true;
                        }
                    },
                    true, true, {}});

    // The open file is the edited archive and the first path given to the desktop is the original,
    // the reverse of the apply rows, which open the original and change it.
    rows.push_back({"patch generate, archive object",
                    [](tWorld& w) {
                        w.fx.Open("game.afs", EditedGameAfs());
                        w.kind = 2;
                        WriteAll(w.At("orig.afs"), GameAfs());
                        w.fx.desktop.files = {w.At("orig.afs"), w.Output("readme.tol")};
                        w.fx.desktop.subobjects = {2};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        GeneratePatch(c);
                    },
                    false, false, {"Patch Generated"}});

    rows.push_back({"patch generate, loose file",
                    [](tWorld& w) {
                        w.fx.Open("char01.xpr", MakeXpr(Char01Tex(0xFF), true));
                        w.kind = kKindXprRoot;
                        WriteAll(w.At("orig.xpr"), MakeXpr(Char01Tex(), true));
                        w.fx.desktop.files = {w.At("orig.xpr"), w.Output("char01.tol")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        GeneratePatch(c);
                    },
                    false, false, {"Patch Generated"}});

    rows.push_back({"patch apply, archive object",
                    [](tWorld& w) {
                        w.fx.Open("game.afs", GameAfs());
                        w.kind = 2;
                        WriteAll(w.At("edited.afs"), EditedGameAfs());
                        MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), 2, w.At("readme.tol"));
                        w.fx.desktop.files = {w.At("readme.tol")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyPatch(c);
                    },
                    true, false, {"Patch Applied"}});

    rows.push_back({"patch apply, loose file",
                    [](tWorld& w) {
                        w.fx.Open("char01.xpr", MakeXpr(Char01Tex(), true));
                        w.kind = kKindXprRoot;
                        WriteAll(w.At("edited.xpr"), MakeXpr(Char01Tex(0xFF), true));
                        // MakePatch gets the open file by its path, so the bytes must be on disk
                        // before it reads them.
                        w.fx.doc.Stream().Flush();
                        MakePatch(w.fx.Path(), w.At("edited.xpr"), w.At("char01.tol"));
                        w.fx.desktop.files = {w.At("char01.tol")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyPatch(c);
                    },
                    true, false, {"Patch Applied"}});

    rows.push_back({"batch patch generate",
                    [](tWorld& w) {
                        w.fx.Open("game.afs", EditedGameAfs());
                        w.kind = kKindArchiveRoot;
                        WriteAll(w.At("orig.afs"), GameAfs());
                        tBatchPatchOptionsAnswer all;
                        all.all = true;
                        w.fx.desktop.batchOptions = {all};
                        w.fx.desktop.folders = {w.OutputFolder("patches")};
                        w.fx.desktop.files = {w.At("orig.afs")};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        GenerateMultiplePatches(c);
                    },
                    false, false, {"Patches Generated"}});

    rows.push_back({"batch patch apply",
                    [](tWorld& w) {
                        w.fx.Open("game.afs", GameAfs());
                        w.kind = kKindArchiveRoot;
                        WriteAll(w.At("edited.afs"), EditedGameAfs());
                        const std::string in = w.fx.Folder("patches");
                        // The number in each patch name is the index of the object it was made
                        // from, 2 and 4. With two patches a fault can also fall between them,
                        // after one object is done and before the other is begun.
                        MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), 2, in + "/readme.txt.2.tol");
                        MakeObjectPatch(w.fx.Path(), w.At("edited.afs"), 4, in + "/notes.bin.4.tol");
                        w.fx.desktop.folders = {in};
                    },
                    [](tWorld& w) {
                        auto c = w.Ctx();
                        ApplyMultiplePatches(c);
                    },
                    true, false, {"Patches applied"}});
    return rows;
}

class cFaultWalk : public ::testing::TestWithParam<size_t> {};

// The clean run is checked first, because it supplies both the number of calls to fail and the
// outcome that the faulted runs are measured against. If it does not succeed, the ASSERT lines end
// the test before any fault is tried.
TEST_P(cFaultWalk, EveryFailingCallIsToldAndDamagesNothingElse) {
    // The row is copied, as the vector returned by Rows() is gone at the end of this statement.
    const tRow row = Rows()[GetParam()];
    const tOutcome clean = Execute(row, [] {});
    ASSERT_TRUE(clean.escaped.empty()) << clean.escaped;
    ASSERT_FALSE(std::any_of(clean.messages.begin(), clean.messages.end(), IsFailureMessage)) << Describe(clean);
    ASSERT_FALSE(clean.callerFailed);
    if (!row.formatLevel) {
        const bool success = std::any_of(clean.messages.begin(), clean.messages.end(), [&](const tMessage& m) {
            return std::any_of(row.successTexts.begin(), row.successTexts.end(),
                               [&](const std::string& s) { return m.text.find(s) != std::string::npos; });
        });
        ASSERT_TRUE(success) << Describe(clean);
    }
    if (row.inPlace) {
        // Without a change in the clean run there would be no target ranges, and Judge would have
        // nothing to hold a partial write against.
        ASSERT_NE(clean.after.at(clean.openFile), clean.before.at(clean.openFile)) << "clean run wrote nothing";
    }

    // In the order of eOp, which is used as the index. The assertion below catches a missing or
    // extra name but not a wrong order.
    static const char* kOpNames[] = {"open", "read", "write", "seek", "flush", "close", "sync", "rename"};
    static_assert(std::size(kOpNames) == cFaultInjector::OpCount);
    std::ostringstream counts;
    counts << row.name << ":";
    for (int op = 0; op < cFaultInjector::OpCount; ++op) counts << " " << kOpNames[op] << " " << clean.calls[size_t(op)];
    counts << ", direct copies " << clean.directCopies;
    std::printf("[ walk     ] %s\n", counts.str().c_str());
#if defined(__linux__)
    // The walk goes through the copy that ships: between two files the kernel copies, and
    // each of its chunks is counted (and failed) as a read and a write above.
    if (row.copies) { EXPECT_GT(clean.directCopies, 0) << "the objects were not copied directly"; }
#endif

    // Each case runs in a world of its own, so damage from one fault cannot reach the next.
    // ADD_FAILURE does not stop the test, and one pass reports every failing case.
    auto check = [&](const std::string& what, const std::function<void()>& arm) {
        const tOutcome o = Execute(row, arm);
        for (const auto& f : Judge(row, clean, o)) ADD_FAILURE() << row.name << ", " << what << ": " << f << Describe(o);
    };
    // Three reads in the clean run give read #1, #2 and #3; a kind that was not called gives no
    // run. Each N is a full run of the command, so the time grows with the total count of calls.
    for (int op = 0; op < cFaultInjector::OpCount; ++op)
        for (long n = 1; n <= clean.calls[size_t(op)]; ++n)
            check(std::string(kOpNames[op]) + " #" + std::to_string(n),
                  [op, n] { cFaultInjector::FailNth(cFaultInjector::eOp(op), n); });
    // Small budgets stop the command at its first writes, larger ones further on. If a command
    // needs less than the budget, the run ends like the clean one and Judge accepts it.
    for (long long budget : {0LL, 1LL, 100LL, 2048LL, 70000LL, 600000LL})
        check("disk full after " + std::to_string(budget), [budget] { cFaultInjector::DiskFullAfter(budget); });
}

// The range is taken from the list itself, so a row added to Rows() is walked without further
// registration.
INSTANTIATE_TEST_SUITE_P(Commands, cFaultWalk, ::testing::Range(size_t(0), Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest wants letters, digits and underscores in these names, so
                             // "texture export, one xpr" becomes "texture_export__one_xpr". Rows
                             // whose names differ just in spaces or punctuation would end up with
                             // the same test name. The cast is needed because isalnum is undefined
                             // for negative char values.
                             std::string n = Rows()[info.param].name;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace quillon::test
