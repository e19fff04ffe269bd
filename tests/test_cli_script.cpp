// quillon-cli as a mod build script runs it: exit codes, stdout and stderr apart, --json
// parsed and held against the files, --dry-run leaving every byte as it was. Each behaviour
// is one table over the verbs; the files are the demo set, made by the program itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "support/afs_builder.h"
#include "support/object_fixtures.h"
#include "support/run_program.h"

namespace quillon::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using objtest::cTempDir;
using objtest::Pattern;
using objtest::ReadAll;
using objtest::WriteAll;

// Words are joined with plain spaces and no quoting, so a path that holds a space prints as
// several words. The line serves failure messages only; runs receive the vector itself.
std::string Shown(const std::vector<std::string>& args) {
    std::string s = "quillon-cli";
    for (const auto& a : args) s += " " + a;
    return s;
}

// Every file under a folder, by its path relative to the folder.
std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& folder) {
    // Keys are relative paths, so snapshots of two different work folders can be compared entry by
    // entry. Only regular files are recorded, with their whole contents, so equality of two maps
    // means the same files with the same bytes.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadAll(e.path());
    return files;
}

// Runs args, which must succeed; for the steps that prepare a case.
void Must(const std::vector<std::string>& args) {
    // ASSERT_EQ needs a void function and returns only from here, not from the calling test. A
    // test that must stop after a failed step has to ask HasFatalFailure() itself, as the dry-run
    // table does after its prepare calls.
    const tRunResult r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << Shown(args) << "\n" << r.err;
}

// Gives each case its own copy of a demo set that the program makes once for the suite.
// SetUpTestSuite fills s_demo, Work copies from it into a named folder under tmp, and the tests
// change only those copies. Since tmp belongs to the fixture object, which GoogleTest creates anew
// for each test, work folder names need to differ only within one test.
class CliScript : public ::testing::Test {
protected:
    // The demo set, made once and copied for each case.
    static void SetUpTestSuite() {
        // The folder is held through a pointer so that it is made when the suite starts and
        // destroyed when the suite ends, rather than during static initialisation and program
        // exit.
        s_demo = new cTempDir;
        ASSERT_EQ(Cli({"make-demo", s_demo->Path().string(), "-q"}).exitCode, 0);
    }
    static void TearDownTestSuite() {
        delete s_demo;
        // Clearing the pointer leaves no dangling value behind should the suite be set up again in
        // the same process, as a repeated run does.
        s_demo = nullptr;
    }

    // A fresh work folder holding a copy of the demo set.
    fs::path Work(const std::string& name) {
        // A name may be used once per test: copy_file without options throws when the destination
        // exists. Names may hold spaces, which also puts paths with spaces through the command
        // line.
        const fs::path w = tmp / name;
        fs::create_directories(w);
        // The walk is not recursive, so only files at the top level of the demo folder are copied.
        for (const auto& e : fs::directory_iterator(s_demo->Path()))
            if (e.is_regular_file()) fs::copy_file(e.path(), w / e.path().filename());
        return w;
    }
    // Shared by the whole suite and only read after set-up. A test that wrote into this folder
    // would change the starting files of the tests that run after it.
    static cTempDir* s_demo;
    cTempDir tmp;
};
cTempDir* CliScript::s_demo = nullptr;

// One object JSON report on stdout, and it agrees with the exit code and the verb.
json Report(const tRunResult& r, const std::string& verb) {
    // With exceptions switched off, text that is not JSON gives a discarded value, which is not an
    // object, so the next check fails with the output shown instead of the test ending in a throw.
    json j = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out;
    // ASSERT cannot be used in a function that returns a value, hence the check by hand. The empty
    // object lets value() lookups in the caller fall back to their defaults.
    if (!j.is_object()) return json::object();
    // The fallbacks \"\" and -1 turn a missing field into a failed comparison rather than an
    // exception.
    EXPECT_EQ(j.value("verb", ""), verb);
    EXPECT_EQ(j.value("exitCode", -1), r.exitCode);
    // Indexing a non-const json object inserts null for a key it lacks, so a missing list fails
    // is_array() here. It also means that the report returned from this point has all these keys,
    // and callers may index them on a const json.
    for (const char* key : {"written", "skipped", "failed", "messages"}) EXPECT_TRUE(j[key].is_array()) << key;
    EXPECT_TRUE(j["counts"].is_object());
    return j;
}

// ---------------------------------------------------------------- writes into existing files

// A verb that writes into a file that is already there, and what it is run on.
struct tInPlace {
    // Doubles as the trace label and as the stem of the two work folder names, so it must be
    // unique in the table and usable as a folder name.
    const char* name;
    // Runs once for each of the two copies, before args is used, and must leave the same bytes in
    // both: the test takes the files of the dry copy as the earlier state of the real one.
    std::function<void(const fs::path& w)> prepare;
    // Returns the verb as its first element, since the test reads args[0] as the verb the report
    // must name. Paths have to be built from w, as the same row is run in two folders.
    std::function<std::vector<std::string>(const fs::path& w)> args;
};

// The rows cover single objects, whole folders, textures, patches and field edits. A new verb that
// writes into an existing file gets the dry-run checks by adding a row here; the test body needs
// no change.
std::vector<tInPlace> InPlaceCases() {
    // The row lambdas capture f by copy because they are called after this function has returned;
    // a reference to it would dangle.
    const auto f = [](const fs::path& w, const char* name) { return (w / name).string(); };
    return {
        {"import-object", [](const fs::path& w) { WriteAll(w / "readme.new", Pattern(73, 5)); },
         [f](const fs::path& w) { return std::vector<std::string>{"import-object", f(w, "demo.afs"), "0", f(w, "readme.new")}; }},
        {"import-objects in place",
         [](const fs::path& w) {
             fs::create_directories(w / "objs");
             WriteAll(w / "objs" / "readme.txt", Pattern(70, 6));
             // Two files of different sizes match objects, so the report has to describe more than
             // one object's change. Both must fit their objects, as there is no --output here to
             // send a rebuilt archive to.
             WriteAll(w / "objs" / "stage01.bin", Pattern(5000, 7));
             WriteAll(w / "objs" / "notes.txt", Pattern(10, 8));  // names no object: skipped
         },
         [f](const fs::path& w) { return std::vector<std::string>{"import-objects", f(w, "demo.afs"), f(w, "objs")}; }},
        {"import-objects --output",
         [](const fs::path& w) {
             fs::create_directories(w / "objs");
             // The refusal table shows that 9000 bytes under this name do not fit in place. Here
             // --output is given, so the same input has to succeed with a rebuilt archive, and
             // demo.afs has to stay as it was.
             WriteAll(w / "objs" / "readme.txt", Pattern(9000, 6));
         },
         [f](const fs::path& w) {
             // The folder out does not exist yet, so the verb has to make it. The dry run must not
             // leave new.afs there, which the snapshot comparison would show.
             return std::vector<std::string>{"import-objects", f(w, "demo.afs"), f(w, "objs"), "--output",
                                             f(w, "out/new.afs")};
         }},
        {"import-textures",
         [f](const fs::path& w) {
             // Exporting first gives a DDS file with the name and format that the import looks
             // for, so the row needs no texture file made by hand.
             Must({"export-textures", f(w, "demo.afs"), f(w, "dds"), "--object", "2", "-q"});
             // An edited texture: its first block of pixels.
             auto dds = ReadAll(w / "dds" / "textures_dxt1.01.dds");
             // A DDS file begins with a 4-byte magic and a 124-byte header, so pixel data starts
             // at byte 128. Bytes 128 to 135 are eight bytes, the size of one DXT1 block. XOR with
             // a nonzero value changes each of them, so the import is sure to have a difference to
             // write.
             for (size_t i = 128; i < 136; ++i) dds[i] ^= 0x5A;
             WriteAll(w / "dds" / "textures_dxt1.01.dds", dds);
         },
         [f](const fs::path& w) { return std::vector<std::string>{"import-textures", f(w, "demo.afs"), f(w, "dds")}; }},
        {"apply-patch to an object",
         [f](const fs::path& w) {
             // The edit is made on a second archive, so demo.afs stays the unpatched target and
             // the patch is the difference between the two. mod.afs remains in the folder and is
             // checked for being left alone too.
             fs::copy_file(w / "demo.afs", w / "mod.afs");
             Must({"set-material", f(w, "mod.afs"), "1", "--object", "1", "--Power", "99", "-q"});
             // The patch covers object 1 alone, so the same --object 1 has to be given again when
             // it is applied.
             Must({"make-patch", f(w, "demo.afs"), f(w, "mod.afs"), f(w, "p/suit.tol"), "--object", "1", "-q"});
         },
         [f](const fs::path& w) {
             return std::vector<std::string>{"apply-patch", f(w, "demo.afs"), f(w, "p/suit.tol"), "--object", "1"};
         }},
        {"apply-patch to a file",
         [f](const fs::path& w) {
             fs::copy_file(w / "demo.cat", w / "mod.cat");
             // The same steps as for an archive, but on a loose CAT file, where no --object is
             // given when editing, making the patch or applying it.
             Must({"set-material", f(w, "mod.cat"), "0", "--Diffuse-r", "0.25", "-q"});
             Must({"make-patch", f(w, "demo.cat"), f(w, "mod.cat"), f(w, "cat.tol"), "-q"});
         },
         [f](const fs::path& w) { return std::vector<std::string>{"apply-patch", f(w, "demo.cat"), f(w, "cat.tol")}; }},
        {"apply-patches",
         [f](const fs::path& w) {
             fs::copy_file(w / "demo.afs", w / "mod.afs");
             Must({"set-material", f(w, "mod.afs"), "2", "--object", "7", "--a", "5", "-q"});
             Must({"set-entry", f(w, "mod.afs"), "0", "--date", "2010/01/02 03:04:05", "-q"});
             Must({"make-patches", f(w, "demo.afs"), f(w, "mod.afs"), f(w, "pp"), "--cat", "-q"});
         },
         [f](const fs::path& w) { return std::vector<std::string>{"apply-patches", f(w, "demo.afs"), f(w, "pp")}; }},
        {"set-entry", [](const fs::path&) {},
         [f](const fs::path& w) {
             // Sets both the date and the length of entry 3, unlike the row in the field edit
             // test, which gives the length alone.
             return std::vector<std::string>{"set-entry", f(w, "demo.afs"), "3", "--date", "2004/07/01 12:00:00",
                                             "--length", "5"};
         }},
        {"tune-texture in an archive", [](const fs::path&) {},
         [f](const fs::path& w) {
             return std::vector<std::string>{"tune-texture", f(w, "demo.afs"), "0", "--object", "5", "--transparency", "yes"};
         }},
        {"tune-texture of a loose file", [](const fs::path&) {},
         [f](const fs::path& w) {
             // Width and height may change only if the data size stays the same, as the refusal
             // table shows for a doubled height. 32 x 128 is 4096 pixels, the same number as 128 x
             // 32.
             return std::vector<std::string>{"tune-texture", f(w, "stage01.xpr"), "1", "--width", "32", "--height", "128",
                                             "--transparency-256", "yes"};
         }},
        {"set-material in an archive", [](const fs::path&) {},
         [f](const fs::path& w) {
             // The field is spelled --power here and --Power elsewhere in these tests, so both
             // spellings are held to be accepted. The colour is given with a 0x prefix; the
             // listing test gives one without it.
             return std::vector<std::string>{"set-material", f(w, "demo.afs"), "3", "--object", "1", "--power", "2.5",
                                             "--color", "0x11223344"};
         }},
        {"set-material of a loose file", [](const fs::path&) {},
         [f](const fs::path& w) {
             return std::vector<std::string>{"set-material", f(w, "demo.cat"), "1", "--Emissive-Alpha", "0.5"};
         }},
    };
}

// The written list without the parts a dry run cannot know the same way (nothing).
json Written(const json& report) { return report.value("written", json::array()); }

// For each row, runs the command dry as text, dry as JSON and then for real in a second folder.
// The dry report must equal the real one once paths are moved to the dry folder, and the real
// report is then checked against the bytes on disk. The last step matters because two reports
// could agree and both be wrong.
TEST_F(CliScript, DryRunLeavesEveryByteAndTellsWhatTheRunThenWrites) {
    for (const tInPlace& c : InPlaceCases()) {
        SCOPED_TRACE(c.name);
        // The dry run and the run work on two copies prepared alike.
        const fs::path dry = Work(std::string(c.name) + " dry"), real = Work(std::string(c.name) + " real");
        c.prepare(dry);
        c.prepare(real);
        // A failed Must inside prepare has only returned from Must. Without this stop, the row
        // would run on half-prepared files and report misleading failures.
        if (HasFatalFailure()) return;
        // Taken after prepare, so the files that prepare makes count as already there. It serves
        // twice: as what the dry run must leave, and as the earlier state of the real copy, which
        // was prepared alike.
        const auto before = Snapshot(dry);

        std::vector<std::string> args = c.args(dry);
        args.push_back("--dry-run");
        // The text run comes first and the JSON run reuses its arguments. Both work in the same
        // folder, which is possible only because a dry run changes nothing; the snapshot after the
        // second one covers both.
        const tRunResult text = Cli(args);
        EXPECT_EQ(text.exitCode, 0) << Shown(args) << "\n" << text.err;
        EXPECT_NE(text.out.find("Dry run: nothing was written. The command would write:\n"), std::string::npos)
            << text.out;
        args.push_back("--json");
        const tRunResult dj = Cli(args);
        EXPECT_EQ(dj.exitCode, 0) << dj.err;
        const json dryReport = Report(dj, args[0]);
        EXPECT_EQ(dryReport.value("dryRun", false), true);
        // Comparing whole maps catches a changed byte, a removed file and an added one alike.
        EXPECT_EQ(Snapshot(dry), before) << "a dry run changed or made a file";

        std::vector<std::string> realArgs = c.args(real);
        realArgs.push_back("--json");
        const tRunResult rj = Cli(realArgs);
        EXPECT_EQ(rj.exitCode, 0) << Shown(realArgs) << "\n" << rj.err;
        EXPECT_TRUE(rj.err.empty()) << rj.err;
        const json report = Report(rj, realArgs[0]);
        // An empty list would make the loops over written files pass without checking a thing, so
        // it ends the test here.
        ASSERT_FALSE(Written(report).empty()) << rj.out;

        // The dry run told the same files, ranges and byte counts, in its own folder.
        json expected = Written(report);
        for (auto& file : expected) {
            std::string p = file["path"];
            // Only the folder prefix is exchanged. For example, \"<tmp>/set-entry real/demo.afs\"
            // becomes \"<tmp>/set-entry dry/demo.afs\"; ranges, byte counts and the created flag
            // are left as the real run gave them.
            p.replace(0, real.string().size(), dry.string());
            file["path"] = p;
        }
        EXPECT_EQ(Written(dryReport), expected);

        // Held against the files: a created file is as long as told; a file written in place
        // kept its length and every byte outside the ranges told.
        const auto after = Snapshot(real);
        for (const auto& file : Written(report)) {
            // Turns the reported path into the form that Snapshot uses for its keys, so that it
            // can be looked up in before and after.
            const std::string rel = fs::relative(file["path"].get<std::string>(), real).string();
            SCOPED_TRACE(rel);
            ASSERT_TRUE(after.count(rel));
            const auto& now = after.at(rel);
            if (file["created"].get<bool>()) {
                EXPECT_FALSE(before.count(rel));
                EXPECT_EQ(now.size(), file["bytes"].get<uint64_t>());
                // A created file has no earlier bytes to compare with, so the range checks below
                // do not apply to it.
                continue;
            }
            const auto& old = before.at(rel);
            ASSERT_EQ(now.size(), old.size());
            // One flag per byte of the file, set where a reported range covers it. An unset flag
            // later means that the byte must equal its old value.
            std::vector<bool> told(now.size(), false);
            uint64_t sum = 0;
            for (const auto& r : file["ranges"]) {
                const uint64_t at = r["offset"], n = r["bytes"];
                // Has to come before the fill, which would write past the end of the mask if a
                // range reached beyond the file.
                ASSERT_LE(at + n, now.size());
                std::fill(told.begin() + long(at), told.begin() + long(at + n), true);
                sum += n;
            }
            // The file's byte count must be the sum of its ranges: two ranges of 4 bytes each give
            // 8. Ranges that overlapped would be counted twice in this sum.
            EXPECT_EQ(sum, file["bytes"].get<uint64_t>());
            for (size_t i = 0; i < now.size(); ++i)
                if (!told[i] && now[i] != old[i]) {
                    ADD_FAILURE() << "byte " << i << " changed outside the ranges told";
                    // One differing byte is enough to fail; going on could print a line for each
                    // byte of a large file.
                    break;
                }
            // Without this, a verb that reported ranges but wrote nothing, or wrote the old bytes
            // back, would pass the checks above.
            EXPECT_NE(now, old);
        }
        // Nothing else changed.
        for (const auto& [rel, bytes] : before) {
            // The flag is true if the report lists this file at all. Files that it lists have been
            // checked range by range already; the others must be identical to their earlier
            // contents.
            bool told = false;
            for (const auto& file : Written(report))
                told = told || fs::relative(file["path"].get<std::string>(), real).string() == rel;
            if (!told) {
                EXPECT_EQ(after.at(rel), bytes) << rel;
            }
        }
    }
}

// ---------------------------------------------------------------- refusals and their words

struct tRefusal {
    const char* name;
    // The verb comes first, followed by its arguments. Rows may take paths from the folder passed
    // in or from captured variables, as the test uses a single folder.
    std::function<std::vector<std::string>(const fs::path& w)> args;
    // In this table 1 stands for a command that was understood but refused, and 2 for one whose
    // arguments are wrong.
    int exitCode;
    // The complete expected text including the final newline, not a fragment. It is a function
    // because many messages quote paths of the work folder.
    std::function<std::string(const fs::path& w)> says;  // on stderr
};

// Runs the whole table in one folder, which works because a refused command must leave it
// unchanged. A row that did write could therefore disturb the rows after it as well as the final
// snapshot check.
TEST_F(CliScript, RefusalsExitWithTheirCodeAndSayWhyOnStderrOnly) {
    const fs::path w = Work("refusals");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    fs::create_directories(w / "unrelated");
    // A name that is no object of the demo archive, no DDS file and no .tol patch, so this one
    // folder serves the rows where nothing matches for three different verbs.
    WriteAll(w / "unrelated" / "notes.txt", Pattern(5, 1));
    fs::create_directories(w / "too big");
    // The name matches an object but the size does not fit, which separates the rebuild refusal
    // from the one for unmatched names.
    WriteAll(w / "too big" / "readme.txt", Pattern(9000, 2));
    // Builds an archive with a single entry and no name directory. With no name to quote, the
    // expected message calls the entry by its number, 00000.bin.
    fixture::cAfsBuilder nodir(fixture::SmallAfsLayout());
    nodir.Layout().withDirectory = false;
    nodir.Add("", "abcd");
    WriteAll(w / "nodir.afs", nodir.Build());
    WriteAll(w / "none.cat", std::vector<uint8_t>(28, 0));  // header word 0 is not 32: no records
    const std::string missing = f("missing.afs");
    // Wraps a fixed message as the function that the table wants. The string is captured by value
    // because the arguments are temporaries that are gone by the time the row is checked.
    const auto text = [](std::string s) { return [s](const fs::path&) { return s; }; };

    // Exit codes follow the kind of error and not the option: a --Power that is not a number is
    // refused with 1, a malformed --date with 2. Object 14 is the first index past the end, as 14
    // objects are numbered 0 to 13. The height of 256 is refused because it doubles the data from
    // 8192 to 16384 bytes.
    const std::vector<tRefusal> cases = {
        // A missing input: one wording on every verb.
        {"list", [&](auto&) { return std::vector<std::string>{"list", missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"export-object", [&](auto&) { return std::vector<std::string>{"export-object", missing, "0", f("x")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"import-object", [&](auto&) { return std::vector<std::string>{"import-object", f("demo.afs"), "0", missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"export-objects", [&](auto&) { return std::vector<std::string>{"export-objects", missing, f("o")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"import-objects", [&](auto&) { return std::vector<std::string>{"import-objects", f("demo.afs"), missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"export-textures", [&](auto&) { return std::vector<std::string>{"export-textures", missing, f("d")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"import-textures", [&](auto&) { return std::vector<std::string>{"import-textures", f("demo.afs"), missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"export-model", [&](auto&) { return std::vector<std::string>{"export-model", missing, f("m")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"rebuild-xpr", [&](auto&) { return std::vector<std::string>{"rebuild-xpr", missing, f("."), "x", f("n.xpr")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"preview", [&](auto&) { return std::vector<std::string>{"preview", missing, "0", f("p.png")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"decode", [&](auto&) { return std::vector<std::string>{"decode", missing, f("p.png")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"make-patch", [&](auto&) { return std::vector<std::string>{"make-patch", missing, f("demo.afs"), f("p.tol")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"apply-patch", [&](auto&) { return std::vector<std::string>{"apply-patch", f("demo.afs"), missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"make-patches", [&](auto&) { return std::vector<std::string>{"make-patches", missing, f("demo.afs"), f("pp"), "--all"}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"apply-patches", [&](auto&) { return std::vector<std::string>{"apply-patches", f("demo.afs"), missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"export-ppf", [&](auto&) { return std::vector<std::string>{"export-ppf", missing, f("x.ppf")}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"import-ppf", [&](auto&) { return std::vector<std::string>{"import-ppf", missing, f("x.tol"), "--length", "10"}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"set-entry", [&](auto&) { return std::vector<std::string>{"set-entry", missing, "0", "--length", "1"}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"tune-texture", [&](auto&) { return std::vector<std::string>{"tune-texture", missing, "0", "--type", "DXT4"}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"set-material", [&](auto&) { return std::vector<std::string>{"set-material", missing, "0", "--a", "1"}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        {"undo", [&](auto&) { return std::vector<std::string>{"undo", missing}; }, 1, text("Error: No such file or folder: " + missing + "\n")},
        // Nothing matched: a refusal that says what was looked for.
        {"import-objects of unrelated files", [&](auto&) { return std::vector<std::string>{"import-objects", f("demo.afs"), f("unrelated")}; }, 1,
         text("Error: Nothing to import: no file of " + f("unrelated") + " is named as an object of " + f("demo.afs") + " (such as readme.txt)\n")},
        {"import-textures of no DDS", [&](auto&) { return std::vector<std::string>{"import-textures", f("demo.afs"), f("unrelated"), "--scheme", "1"}; }, 1,
         text("Error: Nothing to import: no DDS file of " + f("unrelated") + " is named for a texture of " + f("demo.afs") +
              " under scheme 1 (such as textures_dxt1.XPR-1.dds); --scheme chooses another naming\n")},
        {"make-patches of no object", [&](auto&) { return std::vector<std::string>{"make-patches", f("demo.afs"), f("demo.afs"), f("pp"), "--xpr", "--contains", "zzz"}; }, 1,
         text("Error: No object of " + f("demo.afs") + " takes part: looked for an object whose name contains .xpr and \"zzz\"\n")},
        {"apply-patches of no patch", [&](auto&) { return std::vector<std::string>{"apply-patches", f("demo.afs"), f("unrelated")}; }, 1,
         text("Error: No patch to apply: no file of " + f("unrelated") + " is named NAME.INDEX.tol\n")},
        // A refusal that a flag would change names the flag.
        {"import-objects that needs a rebuild", [&](auto&) { return std::vector<std::string>{"import-objects", f("demo.afs"), f("too big")}; }, 1,
         text("AFS Resize: Some files of " + f("too big") + " do not fit their objects in place: the archive must be rebuilt, and nothing was written.\n"
              "--output NEW.afs writes the rebuilt archive as a new file and leaves " + f("demo.afs") + " as it is; --allow-smaller writes smaller files in place.\n")},
        // Refusals of the window's own.
        {"set-entry without a directory", [&](auto&) { return std::vector<std::string>{"set-entry", f("nodir.afs"), "0", "--length", "3"}; }, 1,
         text("Quillon: This archive has no name directory.\nThe length and date of 00000.bin cannot be written.\n")},
        {"tune-texture to another data size", [&](auto&) { return std::vector<std::string>{"tune-texture", f("demo.afs"), "0", "--object", "2", "--height", "256"}; }, 1,
         text("Unable to apply changes: Old image size is 8192 new size is 16384. Not applying changes. You must make new image size the same as old size. All changes aborted\n")},
        {"set-material of a CAT without materials", [&](auto&) { return std::vector<std::string>{"set-material", f("none.cat"), "0", "--a", "1"}; }, 1,
         text("Woops: Suit contains no cat materials\n")},
        {"set-material with a word", [&](auto&) { return std::vector<std::string>{"set-material", f("demo.cat"), "0", "--Power", "abc"}; }, 1,
         text("Error: --Power abc: not a number\nQuillon: Please enter a number.\n")},
        {"an object the archive lacks", [&](auto&) { return std::vector<std::string>{"tune-texture", f("demo.afs"), "0", "--object", "14", "--type", "DXT1"}; }, 1,
         text("Error: The archive has no object 14 (it holds 14)\n")},
        // Usage errors: exit code 2.
        {"set-entry with nothing to set", [&](auto&) { return std::vector<std::string>{"set-entry", f("demo.afs"), "0"}; }, 2,
         text("quillon-cli set-entry: nothing to set: give --date, --length, --name or several\n")},
        {"tune-texture of an archive without --object", [&](auto&) { return std::vector<std::string>{"tune-texture", f("demo.afs"), "0", "--type", "DXT1"}; }, 2,
         text("quillon-cli tune-texture: " + f("demo.afs") + " is an afs file: name the xpr object with --object I\n")},
        {"tune-texture to a width of 100", [&](auto&) { return std::vector<std::string>{"tune-texture", f("stage01.xpr"), "0", "--width", "100"}; }, 2,
         text("quillon-cli tune-texture: --width takes a power of two from 1 to 4096\n")},
        {"set-entry with a bad date", [&](auto&) { return std::vector<std::string>{"set-entry", f("demo.afs"), "0", "--date", "2004-07-01"}; }, 2,
         text("quillon-cli set-entry: --date takes \"YYYY/MM/DD hh:mm:ss\", each field an integer between -32768 and 32767\n")},
    };
    // Taken after the extra inputs are made and before any row runs, so one comparison at the end
    // covers the whole table. If that fails, running the rows singly shows which one wrote.
    const auto before = Snapshot(w);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto args = c.args(w);
        const tRunResult r = Cli(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << Shown(args) << "\n" << r.err;
        EXPECT_EQ(r.err, c.says(w)) << Shown(args);
        // Scripts read stdout as the result, so a refusal must leave it completely empty.
        EXPECT_EQ(r.out, "") << Shown(args);
    }
    EXPECT_EQ(Snapshot(w), before) << "a refused command changed a file";
}

TEST_F(CliScript, JsonOfARefusalAndOfAUsageError) {
    const fs::path w = Work("json refusals");
    const std::string missing = (w / "missing.afs").string();
    const tRunResult r = Cli({"set-entry", missing, "0", "--length", "3", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    // With --json the words still go to stderr exactly as in a text run; the report on stdout is
    // in addition to them.
    EXPECT_EQ(r.err, "Error: No such file or folder: " + missing + "\n");
    const json j = Report(r, "set-entry");
    ASSERT_EQ(j["messages"].size(), 1u);
    // A message line on stderr is the caption, a colon and a space, then the text. The report
    // keeps caption and text apart, so the text has neither the \"Error: \" prefix nor the final
    // newline.
    EXPECT_EQ(j["messages"][0]["caption"], "Error");
    EXPECT_EQ(j["messages"][0]["text"], "No such file or folder: " + missing);
    EXPECT_EQ(j["counts"]["errors"], 1);

    // DXT9 is not a texture type, so the command fails while its arguments are read. The report
    // must be there even so, with exit code 2 in it, which Report compares with the real one.
    const tRunResult u = Cli({"tune-texture", (w / "stage01.xpr").string(), "0", "--type", "DXT9", "--json"});
    EXPECT_EQ(u.exitCode, 2);
    EXPECT_FALSE(u.err.empty());
    const json uj = Report(u, "tune-texture");
    EXPECT_EQ(uj["messages"][0]["caption"], "Usage");
}

// ---------------------------------------------------------------- outcomes a script relies on

TEST_F(CliScript, ImportObjectsWithOutputAlwaysWritesANewArchive) {
    const fs::path w = Work("output");
    // Kept to show that the source archive is untouched, even though the new file would fit into
    // it in place.
    const auto archive = ReadAll(w / "demo.afs");
    fs::create_directories(w / "objs");
    WriteAll(w / "objs" / "readme.txt", Pattern(73, 4));  // fits in place
    // Both flags must give the same result, down to the message.
    for (const char* flag : {"--output", "--rebuild-to"}) {
        SCOPED_TRACE(flag);
        // The flag doubles as a folder name, so the two rounds write to different new archives and
        // neither finds the other's output in its way.
        const fs::path out = w / flag / "new.afs";  // its folder is made
        const tRunResult r = Cli({"import-objects", (w / "demo.afs").string(), (w / "objs").string(), flag, out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "AFS Resize: New archive written: " + out.string() + "\n");
        EXPECT_EQ(r.out.find("Press OK"), std::string::npos);
        EXPECT_EQ(ReadAll(w / "demo.afs"), archive);
        // The new archive holds the file.
        Must({"export-object", out.string(), "0", (w / "back.txt").string(), "-q"});
        EXPECT_EQ(ReadAll(w / "back.txt"), Pattern(73, 4));
    }
}

TEST_F(CliScript, ApplyPatchTakesTheOldOrderWithAWarning) {
    const fs::path w = Work("order");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    fs::copy_file(w / "demo.cat", w / "mod.cat");
    Must({"set-material", f("mod.cat"), "2", "--Power", "7", "-q"});
    Must({"make-patch", f("demo.cat"), f("mod.cat"), f("p.tol"), "-q"});
    // The patch is given first and the target second, the reverse of the usual order. The command
    // must still succeed, patch demo.cat and leave p.tol to be read as the patch.
    const tRunResult r = Cli({"apply-patch", f("p.tol"), f("demo.cat")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "quillon-cli apply-patch: warning: the patch comes second now (apply-patch TARGET PATCH); the order "
              "PATCH TARGET works in this release only\n");
    EXPECT_EQ(r.out, "Quillon: Patch Applied\n");
    EXPECT_EQ(ReadAll(w / "demo.cat"), ReadAll(w / "mod.cat"));
    // The report holds the warning and counts it.
    Must({"set-material", f("demo.cat"), "2", "--Power", "3", "-q"});
    Must({"make-patch", f("demo.cat"), f("mod.cat"), f("q.tol"), "-q"});
    const tRunResult j = Cli({"apply-patch", f("q.tol"), f("demo.cat"), "--json"});
    EXPECT_EQ(j.exitCode, 0) << j.err;
    const auto report = nlohmann::json::parse(j.out);
    ASSERT_GE(report["messages"].size(), 1u);
    EXPECT_EQ(report["messages"][0]["icon"], "warning");
    EXPECT_NE(report["messages"][0]["text"].get<std::string>().find("PATCH TARGET"), std::string::npos);
    // The warning raises the errors count to 1 although the exit code is 0, so a script has to
    // judge success by the exit code and not by this count.
    EXPECT_EQ(report["counts"]["errors"], 1);
}

TEST_F(CliScript, APatchThatIsCountedButNeverAppliedIsNamed) {
    const fs::path w = Work("never");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    fs::copy_file(w / "demo.afs", w / "mod.afs");
    Must({"set-material", f("mod.afs"), "0", "--object", "1", "--a", "9", "-q"});
    Must({"make-patches", f("demo.afs"), f("mod.afs"), f("pp"), "--all", "-q"});
    // Patch files are named NAME.INDEX.tol, so this changes the object index from 1 to 40. The
    // archive holds objects 0 to 13, so the patch now matches none. The rename throws if
    // make-patches did not write the file under the expected name.
    fs::rename(w / "pp" / "suit01.cat.1.tol", w / "pp" / "suit01.cat.40.tol");
    const tRunResult r = Cli({"apply-patches", f("demo.afs"), f("pp"), "--json"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "Quillon: These patches name no object of the archive and were not applied, though counted above:\n"
              "suit01.cat.40.tol\n");
    const json j = Report(r, "apply-patches");
    EXPECT_EQ(j["skipped"], json::parse(R"([{"item": "suit01.cat.40.tol", "kind": "noMatch", "reason": "the patch names no object of the archive"}])"));
    // The count still includes the patch that matched no object. The exit code of 1, the skipped
    // entry and the empty written list are what tell a script that nothing was changed.
    EXPECT_EQ(j["counts"]["patchesApplied"], 1);
    EXPECT_TRUE(j["written"].empty());
}

TEST_F(CliScript, JsonOfExportsListsTheFilesWritten) {
    const fs::path w = Work("exports");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    // Neither all nor all/objects exists beforehand, so the verb has to make both levels.
    const tRunResult r = Cli({"export-objects", f("demo.afs"), f("all/objects"), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty());
    const json j = Report(r, "export-objects");
    EXPECT_EQ(j["counts"]["objectsExported"], 14);
    EXPECT_EQ(j["written"].size(), 14u);
    // Compares the whole message object, so an added, missing or renamed field fails. The order of
    // the keys does not matter.
    EXPECT_EQ(j["messages"][0], json::parse(R"({"caption": "ExportAFS", "text": "14 Objects exported", "icon": "none", "error": false})"));
    for (const auto& file : j["written"]) {
        EXPECT_TRUE(file["created"].get<bool>());
        // The size is read from the disk, so the reported byte count is checked against the real
        // file and not against another part of the report.
        EXPECT_EQ(fs::file_size(file["path"].get<std::string>()), file["bytes"].get<uint64_t>()) << file["path"];
    }

    const tRunResult t = Cli({"export-textures", f("demo.afs"), f("dds"), "--object", "5", "--scheme", "2", "--json"});
    ASSERT_EQ(t.exitCode, 0) << t.err;
    const json tj = Report(t, "export-textures");
    EXPECT_EQ(tj["counts"]["texturesExported"], 3);
    std::vector<std::string> names;
    for (const auto& file : tj["written"]) names.push_back(fs::path(file["path"].get<std::string>()).filename().string());
    // Under scheme 2 the name is the stem followed directly by a two-digit texture index: stage01
    // and 00 give stage0100.dds. The list is compared in order, so the report must name the
    // textures by rising index.
    EXPECT_EQ(names, (std::vector<std::string>{"stage0100.dds", "stage0101.dds", "stage0102.dds"}));
}

TEST_F(CliScript, TheNewVerbsChangeWhatListShows) {
    const fs::path w = Work("list");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    // Each edit goes to a different object, 9, 5 and 7, so the listings below can check them
    // separately after all three have been made.
    Must({"set-entry", f("demo.afs"), "9", "--date", "2011/12/13 14:15:16", "--length", "1234", "-q"});
    Must({"tune-texture", f("demo.afs"), "1", "--object", "5", "--transparency", "yes", "--width", "128", "--height", "32", "-q"});
    Must({"set-material", f("demo.afs"), "1", "--object", "7", "--Power", "3.5", "--color", "ff", "-q"});
    // The listing's array is in object order, so position 9 is the entry that was edited above.
    const json objects = json::parse(Cli({"list", f("demo.afs"), "--json"}).out)["objects"];
    EXPECT_EQ(objects[9]["date"], "2011/12/13 14:15:16");
    EXPECT_EQ(objects[9]["length"], 1234);
    const json xpr = json::parse(Cli({"list", f("demo.afs"), "--object", "5", "--json"}).out);
    EXPECT_EQ(xpr["textures"][1]["width"], 128);
    EXPECT_EQ(xpr["textures"][1]["height"], 32);
    EXPECT_EQ(xpr["textures"][1]["transparent"], "yes(2)");
    EXPECT_EQ(xpr["textures"][1]["transparent256"], "?\?\?(2)");
    const json cat = json::parse(Cli({"list", f("demo.afs"), "--object", "7", "--json"}).out);
    // 3.5 has an exact binary form, so an exact comparison holds whether the value is stored as a
    // float or a double.
    EXPECT_EQ(cat["materials"][1]["power"], 3.5);
    // The colour was given as ff without a prefix and is read as hexadecimal, giving 255.
    EXPECT_EQ(cat["materials"][1]["color"], 0xff);
    // Quiet runs print nothing on stdout; the text listing shows XPR Tune's columns.
    const tRunResult l = Cli({"list", f("demo.afs"), "--object", "5"});
    EXPECT_NE(l.out.find("  1  DXT4  128x32  transparent yes(2)  transparent 256 ?\?\?(2)"), std::string::npos) << l.out;
    const tRunResult q = Cli({"set-entry", f("demo.afs"), "9", "--length", "1", "-q"});
    EXPECT_EQ(q.exitCode, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, "");
}

// The field edits write the words they change and nothing else of their records: the date
// and length of a directory entry, the changed word of a material record, a texture's format
// word and the one flag word of each material block that uses the texture.
TEST_F(CliScript, FieldEditsWriteOnlyTheWordsTheyChange) {
    const fs::path w = Work("fields");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    struct tCase {
        std::vector<std::string> args;
        // Sizes of the reported ranges in the order in which the report lists them. Offsets are
        // not fixed here, so a change in the demo set's layout does not touch this table.
        std::vector<uint64_t> rangeBytes;
    };
    // An entry's date is six 16-bit fields and its length 32 bits, so 6 x 2 + 4 = 16 bytes are
    // written even when only the length is given. A material value is one 4-byte word. For a
    // texture the two ranges are the format word and one flag word; width and height add no range,
    // since they are part of the format word.
    const tCase cases[] = {
        {{"set-entry", f("demo.afs"), "3", "--length", "5"}, {16}},
        {{"set-material", f("demo.cat"), "1", "--Power", "12"}, {4}},
        {{"tune-texture", f("demo.afs"), "0", "--object", "5", "--transparency", "yes"}, {4, 4}},
        {{"tune-texture", f("stage01.xpr"), "1", "--width", "32", "--height", "128", "--transparency-256", "yes"},
         {4, 4}},
    };
    // The rows on demo.afs share one file and run in turn, so a later one works on the archive as
    // the earlier one left it. They edit different places, and only range sizes are checked.
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        SCOPED_TRACE(Shown(args));
        const tRunResult r = Cli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json written = Report(r, args[0])["written"];
        // A single file may be written, since each row edits one target. It also makes the index 0
        // below valid.
        ASSERT_EQ(written.size(), 1u) << r.out;
        std::vector<uint64_t> bytes;
        for (const auto& range : written[0]["ranges"]) bytes.push_back(range["bytes"]);
        EXPECT_EQ(bytes, c.rangeBytes);
    }
}

}  // namespace
}  // namespace quillon::test

namespace quillon::test {
namespace {

// A dry run fails where the real run would: here the undo history cannot be kept (its folder
// would lie under a file), so the real run refuses the change, and the dry run says it would.
// Its messages never say that something was done.
TEST_F(CliScript, DryRunFailsWhereTheRealRunWould) {
    const fs::path w = Work("would");
    const auto f = [&w](const char* name) { return (w / name).string(); };
    // A plain file where a folder is needed: no directory can be made beneath it, whatever rights
    // the user running the tests has.
    WriteAll(w / "blocker", {1});
    const char* old = std::getenv("XDG_STATE_HOME");
    // A copy is needed because the pointer from getenv may no longer be valid once setenv changes
    // the variable. Whether the variable existed at all is remembered by old, as an empty value
    // and an unset one are restored differently.
    const std::string kept = old ? old : "";
    ::setenv("XDG_STATE_HOME", (w / "blocker" / "state").c_str(), 1);
    const std::vector<std::string> args = {"set-entry", f("demo.afs"), "3", "--length", "5"};
    const auto before = ReadAll(w / "demo.afs");
    // The real run may come first because it is expected to fail without touching demo.afs, so the
    // dry run starts from the same bytes.
    const tRunResult real = Cli(args);
    std::vector<std::string> dryArgs = args;
    dryArgs.push_back("--dry-run");
    const tRunResult dry = Cli(dryArgs);
    // The environment belongs to the whole test process, so it is put back before any check is
    // made. An ASSERT between the change and this line could return early and leave later tests
    // with an unusable state folder.
    if (old) ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(real.exitCode, 1) << real.err;
    // A change that cannot be undone must not be made: failing to keep the undo record has to stop
    // the write itself, not just raise the exit code.
    EXPECT_EQ(ReadAll(w / "demo.afs"), before);
    EXPECT_EQ(dry.exitCode, 1) << dry.out << dry.err;
    EXPECT_NE(dry.err.find("The real run would fail: its undo record could not be saved"), std::string::npos) << dry.err;
    // Looks for a line that starts with the caption Quillon, the form in which messages such as
    // \"Quillon: Patch Applied\" report a finished change.
    EXPECT_EQ(dry.out.find("\nQuillon:"), std::string::npos) << dry.out;
    EXPECT_EQ(ReadAll(w / "demo.afs"), before);
}

}  // namespace
}  // namespace quillon::test
