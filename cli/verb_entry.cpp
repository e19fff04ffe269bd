// quillon-cli set-entry ARCHIVE INDEX [--date "YYYY/MM/DD hh:mm:ss"] [--length N] [--name NAME]:
// the writes of an object's property pages: the date and the length of its directory entry,
// and its name, in place, each only where given.
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>

#include "app/document.h"
#include "app/property_commands.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"

namespace quillon::cli {
namespace {

// Edits one directory entry of an archive from the command line. Setup binds the options to a
// shared tArgs, and Run reads it once parsing is over. Run starts from the values the entry holds,
// lays the given ones over them, and tests index, date, length and name before the first write.
// Date and length then go out together, the name in a second step, and the closing report is read
// back from the entry.
struct tArgs {
    std::string archive;
    uint32_t index = 0;
    // Empty means the option was not given, so that part of the entry keeps its value. Date and
    // length stay text here because Run parses them itself and words the usage errors.
    std::optional<std::string> date, length, name;
    tCommonOptions common;
};

// "YYYY/MM/DD hh:mm:ss": six fields, each read as the page reads its date fields.
bool ParseDate(const std::string& text, std::array<int16_t, 6>& date) {
    // Cuts the text at the separators in turn. "2004/07/01 12:00:00" splits at 4, 7, 10, 13 and 16
    // into 2004, 07, 01, 12, 00 and 00. The sixth field takes the whole rest of the text, so
    // trailing characters reach ParseDateField with the seconds.
    std::string fields[6];
    size_t k = 0, i = 0;
    const char separators[5] = {'/', '/', ' ', ':', ':'};
    for (; k < 6; ++k) {
        const size_t end = k < 5 ? text.find(separators[k], i) : text.size();
        if (end == std::string::npos) return false;
        fields[k] = text.substr(i, end - i);
        i = end + 1;
    }
    for (k = 0; k < 6; ++k)
        if (fields[k].empty() || !ParseDateField(fields[k], date[k])) return false;
    return true;
}

std::string DateText(const AfsDirEntry& e) {
    // The widths are minimums: month 7 prints as 07, and a value with more digits is not cut to
    // its width.
    char b[64];
    std::snprintf(b, sizeof b, "%04u/%02u/%02u %02u:%02u:%02u", unsigned(e.year), unsigned(e.month), unsigned(e.day),
                  unsigned(e.hour), unsigned(e.minute), unsigned(e.second));
    return b;
}

int Run(tArgs& a) {
    cConsoleDesktop desktop;
    cVerbRun run("set-entry", a.common, desktop);
    if (!a.date && !a.length && !a.name) return run.Usage("nothing to set: give --date, --length, --name or several");
    cDocument doc;
    if (!run.Open(doc, a.archive, false)) return run.Finish(kExitFailed);
    if (!doc.IsArchive()) return run.Refuse(a.archive + " is not an afs file");
    cAfsFile& afs = doc.Archive();
    // Must come before Directory() is indexed below. With 3 objects, indexes 0 to 2 pass.
    if (a.index >= afs.Count())
        return run.Refuse(NoObjectText(a.index, afs.Count()));
    run.NameRangesAfter(doc);
    // Filled from the entry first, so giving just --length writes the old date back unchanged, and
    // the reverse.
    tEntryFields fields = EntryFields(afs.Directory()[a.index]);
    if (a.date && !ParseDate(*a.date, fields.date))
        return run.Usage("--date takes \"YYYY/MM/DD hh:mm:ss\", each field an integer between -32768 and 32767");
    if (a.length && !ParseAuxSize(*a.length, fields.length))
        return run.Usage(std::string("--length: ") + propmsg::kNotUnsigned);
    if (!CanWriteEntry(desktop, afs, a.index)) return run.Finish(kExitFailed);
    // A refused name stops the verb before the date or the length is written.
    if (a.name && *a.name != afs.Directory()[a.index].Name())
        if (const std::optional<std::string> why = NameRefusal(afs, a.index, *a.name))
            return run.Refuse(*why);
    AfsDirEntry& entry = afs.Directory()[a.index];
    if (a.date || a.length) {
        SetEntryFields(entry, fields);
        if (!WriteEntry(desktop, doc, a.index)) return run.Finish(kExitFailed);
    }
    if (a.name && !RenameObject(desktop, doc, a.index, *a.name)) return run.Finish(kExitFailed);
    // Taken from the entry after the rename, so the report shows the name the directory now holds,
    // not the argument.
    const std::string name = entry.Name();
    run.Extra()["entry"] = {{"index", a.index}, {"name", name}, {"date", DateText(entry)}, {"length", entry.length}};
    desktop.Message("Directory entry of object " + std::to_string(a.index) + " (" + name + ") written: " +
                        DateText(entry) + ", length " + std::to_string(entry.length),
                    "Properties", eButtons::Ok, eIcon::None);
    return run.Finish(kExitOk);
}

tRunner Setup(CLI::App& sub) {
    // Shared with the returned runner: the option bindings point into this object and are filled
    // after Setup has returned.
    auto a = std::make_shared<tArgs>();
    sub.add_option("ARCHIVE", a->archive, "the AFS archive (its name directory is changed in place)")->required();
    sub.add_option("INDEX", a->index, "object index, from 0")->required();
    sub.add_option("--date", a->date, "the entry's date and time (\"Year\" ... \"Second\" of the properties)")
        ->type_name("\"YYYY/MM/DD hh:mm:ss\"");
    sub.add_option("--length", a->length, "the entry's length (\"Aux Size\")")->type_name("N");
    sub.add_option("--name", a->name,
                   "the object's new name (\"Object Name\"): at most 31 bytes, usable as a file name, no other "
                   "object's")
        ->type_name("NAME");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddDryRun(sub, a->common);
    sub.footer("Example: quillon-cli set-entry demo.afs 3 --date \"2004/07/01 12:00:00\" --length 3000");
    return [a] { return Run(*a); };
}
cVerbRegistrar reg("set-entry", "Write the date, length or name of object INDEX into the archive's name directory",
                   Setup);

}  // namespace
}  // namespace quillon::cli
