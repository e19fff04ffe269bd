// What every verb of quillon-cli shares: the options that mean the same on every verb
// (-q/--quiet, --json, --dry-run, --object, --scheme), the checks of the paths it is given,
// and the end of a run: the report (text, or one JSON object on stdout) and the exit code.
//
// A run: make the verb's console desktop, then a cVerbRun over it (which starts the write
// journal for --json and --dry-run), check the paths, run the command, and return
// run.Finish(...). Every message, the verb's own errors included, goes into the desktop's
// outcome; Finish alone prints it (as text, or as the one JSON object) and sets the exit code.
#pragma once
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "cli/console_desktop.h"

namespace quillon {
class cDocument;
struct tCommandContext;
}

namespace quillon::cli {

// "The archive has no object I (it holds COUNT)": the one refusal of an --object or INDEX
// beyond the archive's table.
std::string NoObjectText(uint64_t index, uint32_t count);
// "Error opening file PATH", and on a line of its own that another program holds the file
// open, when one does (write: whether the file was to be changed).
std::string OpenFailedText(const std::string& path, bool write);

// Points ctx at archive object index of doc as the window's item of that object; the text of
// the refusal when the archive has no such object or its name holds no ".xpr".
std::optional<std::string> PointAtXprObject(cDocument& doc, uint32_t index, tCommandContext& ctx);

// What a dry run's messages are told after, on stdout and in the JSON report.
inline constexpr const char* kDryRunSays = "Dry run, the real run would say: ";

// The JSON report of a run: its outcome, under the verb (null when none was parsed).
nlohmann::ordered_json ReportJson(const char* verb, int exitCode, bool dryRun, const tOutcome& outcome);

struct tCommonOptions {
    bool quiet = false;
    bool json = false;
    bool dryRun = false;
    bool force = false;  // a read-only file at a name the verb writes is replaced
};

void AddQuiet(CLI::App& sub, tCommonOptions& o);
void AddJson(CLI::App& sub, tCommonOptions& o);
void AddDryRun(CLI::App& sub, tCommonOptions& o);
// --force: for the verbs that create files.
void AddForce(CLI::App& sub, tCommonOptions& o);
// --object I: the index, from 0, of an object of the archive the verb is given.
CLI::Option* AddObject(CLI::App& sub, std::optional<uint32_t>& object, const std::string& what);
// --scheme 0|1|2: the naming scheme of DDS files.
CLI::Option* AddScheme(CLI::App& sub, int& scheme);

// The one wording of a missing input, on every verb.
std::string MissingText(const std::string& path);

class cVerbRun {
public:
    cVerbRun(const char* verb, const tCommonOptions& options, cConsoleDesktop& desktop);
    ~cVerbRun();
    cVerbRun(const cVerbRun&) = delete;
    cVerbRun& operator=(const cVerbRun&) = delete;

    cConsoleDesktop& Desktop() { return m_desktop; }
    bool DryRun() const { return m_options.dryRun; }

    // An input file or folder that must exist: false, after MissingText, when it does not.
    bool Input(const std::string& path);
    // An input that must be a folder: also false, after "PATH is not a folder", for a file.
    bool InputFolder(const std::string& path);
    // An output folder, made with its parents when missing (not in a dry run): false, after
    // the reason, when it cannot be made or is a file.
    bool OutputFolder(const std::string& path);
    // The folder of an output file, made like OutputFolder.
    bool OutputFileFolder(const std::string& file);
    // An output file that is none of the verb's inputs (by file identity, whatever name
    // reaches it): false, after the reason, when it is one. Asked before anything is made.
    bool OutputIsNoInput(const std::string& output, std::initializer_list<std::string> inputs);
    // Opens path as the document (for reading only when readOnly): false, after the reason,
    // when it cannot be opened or is damaged. A file that is neither an archive, an XPR nor
    // a CAT file opens as none of them; the verb decides.
    bool Open(cDocument& doc, const std::string& path, bool readOnly);
    // The archive whose objects the written ranges are named after in the report.
    void NameRangesAfter(cDocument& doc) { m_archiveDoc = &doc; }

    // Data of the verb's own for the JSON report (added under these keys).
    nlohmann::ordered_json& Extra() { return m_extra; }

    // Reports text as an error (caption "Error") and ends with exit code 1.
    int Refuse(const std::string& text);
    // A usage error found by the verb itself: text on stderr, exit code 2.
    int Usage(const std::string& text);
    // Ends the run: exit code 1 when the command showed an error or a warning, else code;
    // prints what a dry run would have written, or the JSON report.
    int Finish(int code = 0);
    // Ends a run whose command may end without a word (the window's silent ends): then
    // `silence` is reported as the reason and the exit code is 1.
    int FinishCommand(const std::string& silence);

    // Prints the messages told so far (Finish prints only those after them): for a verb that
    // prints a result of its own after what the command said.
    void PrintMessagesSoFar();

    // The message of the command that stands for said, told instead as an error of the
    // verb's own (text says what a script can do about it).
    void Retell(eSaid said, const std::string& text);
    // A line after the message that stands for said: what a script can do about it.
    void Hint(eSaid said, const std::string& hint);

private:
    // What the write journal recorded, the archive's ranges named after its objects.
    std::vector<tWrittenFile> Written() const;
    void PrintPlan() const;
    // In a dry run: an error (and a failed item) for every write that the real run could
    // not make.
    void CheckWhatWouldFail();

    const char* m_verb;
    tCommonOptions m_options;
    cConsoleDesktop& m_desktop;
    cDocument* m_archiveDoc = nullptr;
    nlohmann::ordered_json m_extra = nlohmann::ordered_json::object();
    bool m_finished = false;
    size_t m_printed = 0;  // messages of the outcome already printed
    bool m_historyOn = true;
};

// JSON of the bytes of a name from inside a file: bytes that are not UTF-8 are replaced.
std::string Dump(const nlohmann::json& j, int indent = 2);
std::string Dump(const nlohmann::ordered_json& j, int indent = 2);

}  // namespace quillon::cli
