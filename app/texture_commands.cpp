#include "app/texture_commands.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/item_names.h"
#include "app/object_export.h"
#include "app/object_names.h"
#include "app/progress_phase.h"
#include "app/texture_files.h"
#include "core/atomic_file.h"
#include "app/undo_command.h"
#include "app/xpr_source.h"
#include "core/error.h"
#include "core/file_path.h"
#include "core/input_files.h"
#include "core/ordered_work.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
#include "xpr/xpr_edits.h"
#include "xpr/xpr_file.h"

namespace quillon {

namespace fs = std::filesystem;

namespace {

constexpr tDdsScheme kSchemes[kDdsSchemeCount] = {
    {"Quillon  (FILE.##.dds 0 based)", "%s.%02d.dds", 0, 0},
    {"Miteexpr FILE.XPR-#.dds 1 based)", "%s.XPR-%d.dds", 1, 0},
    {"xpression FILE##.dds 0 based", "%s%02d.dds", 0, 2},
};


bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A decimal integer from the leading characters: an optional sign, then digits; no digits
// give 0. Values beyond the int range stop at its ends.
int LeadingInt(const std::string& s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > INT_MAX) {
            v = INT_MAX;
            break;
        }
    }
    return int(negative ? -v : v);
}

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool EndsWithDds(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".dds";
}

// Writes the textures of one XPR and keeps the counts of the export.
struct tExportRun {
    const tDdsScheme* scheme = nullptr;
    int schemeIndex = 0;
    std::string folder;
    std::optional<cExportSubfolders> subfolders;  // of folder, made as the names need them
    int exported = 0;
    std::vector<std::string> failed;
    std::vector<std::string> unsafe;
    std::vector<std::string> unreadable;  // XPR objects whose bytes could not be read
    bool png = false;      // PNG files of the decoded pixels instead of DDS files
    bool mipmaps = false;  // DDS files with every mip-map level the XPR holds
    std::vector<std::string> undecodable;  // textures no PNG could be made of: "path (why)"
    // The file the textures are read from, which no file of the export may be (a folder
    // holding the XPR under a texture file's name, or a link to it), and the files left
    // out for being it.
    cInputFiles inputs;
    std::vector<std::string> inputFiles;
    // The files, put in place in groups, each group forced to the disk first; a file that
    // fails there is named with the others that failed, the rest still go in place.
    cAtomicBatch files{cAtomicBatch::kGroupFiles, cAtomicBatch::kGroupBytes, cAtomicBatch::eOnFailure::EachOnItsOwn};
    // When not empty, only these textures are written (object index or -1, position).
    std::set<std::pair<int, int>> only;
    bool loose = false;

    // What became of one texture's file, made on a thread of `work`.
    struct tMade {
        enum class eKind { Written, NotWritten, Undecodable, InputFile };
        eKind kind = eKind::NotWritten;
        std::string path;
        std::unique_ptr<cAtomicFile> file{};  // Written: whole, not yet in place
        std::string why{};                    // Undecodable: why no PNG could be made
    };
    // The files are created, encoded and written side by side, and taken back in the order of
    // the textures, so that the lists and the files' order in the batch are those of an export
    // of one texture after the other. Last, so that its threads end before what they use.
    cOrderedWork<tMade> work;

    // Puts the files still pending in place; those that failed on the way are counted as
    // failed instead of exported.
    void Finish() {
        while (work.Waiting() > 0) Take();
        files.Flush();
        for (const auto& path : files.FailedTargets()) {
            if (std::find(failed.begin(), failed.end(), path) != failed.end()) continue;
            failed.push_back(path);
            --exported;
        }
    }

    // The files of every texture of xpr, at the names the naming gave them (one per texture,
    // paths inside the folder); their subfolders are made first. An XPR the naming gave no
    // files is named as skipped. The files are made on the threads of `work`, which share xpr.
    void Write(const std::shared_ptr<const cXprFile>& xpr, const tTextureFiles& named, uint32_t index) {
        if (!named.usable) {
            unsafe.push_back(named.name);
            return;
        }
        const std::vector<std::string>& names = named.files;
        const auto& textures = xpr->Textures();
        const bool inFolder = names.empty() || subfolders->MakeFolderOf(names.front(), index);
        for (size_t i = 0; i < textures.size() && i < names.size(); ++i) {
            if (!only.empty() && !only.count({loose ? -1 : int(index), int(i)})) continue;
            std::string path = JoinPath(folder, names[i]);
            if (png) path = PngNameOf(path);
            if (!inFolder) {
                Hand([path] { return tMade{tMade::eKind::NotWritten, path}; });
                continue;
            }
            std::function<tMade()> make;
            if (png) {
                make = [xpr, i, path] {
                    tMade made{tMade::eKind::Written, path};
                    made.file = TexturePngFile(xpr->Textures()[i], path, made.why, cAtomicFile::eLinks::Replace);
                    if (!made.file)
                        made.kind = made.why == "cannot be written" ? tMade::eKind::NotWritten : tMade::eKind::Undecodable;
                    return made;
                };
            } else if (mipmaps && TextureLevelCount(textures[i]) > 1) {
                // Its levels are read here, from the archive, which the threads do not read.
                std::vector<uint8_t> bytes;
                try {
                    bytes = DdsWithLevelsBytes(*xpr, i);
                } catch (const cQuillonError&) {
                    Hand([path] { return tMade{tMade::eKind::NotWritten, path}; });
                    continue;
                }
                make = [bytes = std::move(bytes), path] {
                    tMade made{tMade::eKind::Written, path};
                    auto f = std::make_unique<cAtomicFile>(path, false, cAtomicFile::eLinks::Replace);
                    if (f->IsOpen() && f->File().Write(bytes.data(), bytes.size()) == bytes.size())
                        made.file = std::move(f);
                    else
                        made.kind = tMade::eKind::NotWritten;
                    return made;
                };
            } else {
                make = [xpr, i, path] {
                    tMade made{tMade::eKind::Written, path};
                    made.file = xpr->Textures()[i].WriteDdsFile(path, cAtomicFile::eLinks::Replace);
                    if (!made.file) made.kind = tMade::eKind::NotWritten;
                    return made;
                };
            }
            // The file the textures are read from is never written: asked on the thread too.
            Hand([this, path, make = std::move(make)] {
                return inputs.Holds(path) ? tMade{tMade::eKind::InputFile, path} : make();
            });
        }
    }

    void Hand(std::function<tMade()> job) {
        while (work.Waiting() > work.Ahead()) Take();
        work.Hand(std::move(job));
    }

    // The oldest file made: put in place (handed to the batch), or named where it failed.
    void Take() {
        tMade made = work.Take();
        switch (made.kind) {
            case tMade::eKind::InputFile: inputFiles.push_back(made.path); return;
            case tMade::eKind::Undecodable: undecodable.push_back(made.path + " (" + made.why + ")"); return;
            default: break;
        }
        if (made.file && PutInPlace(std::move(made.file), &files))
            ++exported;
        else
            failed.push_back(made.path);
    }
};

// The naming of texture files under a scheme (cTextureNamer) for the XPRs of these names.
cTextureNamer TextureNamer(int scheme, const std::vector<std::string>& names) {
    return cTextureNamer([scheme](const std::string& base, size_t p) { return DdsExportName(scheme, base, int(p)); },
                         names);
}

// The names of the archive's XPR objects (those whose names hold ".xpr"), by object index.
std::vector<std::pair<int, std::string>> XprObjects(cDocument& doc) {
    std::vector<std::pair<int, std::string>> out;
    const int count = int(std::min<uint32_t>(doc.Archive().Count(), INT_MAX));
    for (int i = 0; i < count; ++i)
        if (std::string name = ObjectName(doc, i); Contains(name, ".xpr")) out.emplace_back(i, std::move(name));
    return out;
}

std::vector<std::string> NamesOf(const std::vector<std::pair<int, std::string>>& xprs) {
    std::vector<std::string> out;
    out.reserve(xprs.size());
    for (const auto& x : xprs) out.push_back(x.second);
    return out;
}

// The textures an XPR has for the naming: those its parse accepts, as the archive-wide
// export writes them. Only the headers are read. A read that fails raises its cQuillonError:
// a count short of the export's would give later XPRs other names than the export gave them.
size_t TextureCount(cDocument& doc, const tXprSource& source) {
    cXprFile xpr;
    xpr.SetPixelsKept(false);
    const tReadResult parse = ParseXpr(doc, source, xpr, false, true);
    if (!parse) throw cQuillonError(parse.code, parse.reason);
    return xpr.Textures().size();
}

// Reads the header of a DDS file and checks that the file holds the pixel data it announces,
// as a full read would; its pixels are kept too while budget lasts (see kKeptPixelBytes).
bool ReadDdsShape(const std::string& path, cXprTexture& t, uint64_t& budget) {
    cXprTexture read;
    if (!read.LoadDdsShape(path, budget)) return false;
    // A file with levels is read again whole when it is written.
    if (read.mipCount >= 2 && read.HasPixels()) {
        budget += read.Pixels().size();
        read.DropPixels();
    }
    t = std::move(read);
    return true;
}

// The pixels of the DDS files the search reads are kept for their writes up to this many
// bytes in all, so that such a file is opened once in the import instead of twice (for its
// header in the search, for its pixels at its write); the files beyond are read again at
// their writes. What the check passed is then what is written.
constexpr uint64_t kKeptPixelBytes = uint64_t(256) << 20;

// The old bytes the search hands to be saved early go in runs of about this many bytes.
constexpr uint64_t kEarlyRunBytes = uint64_t(1) << 20;

struct tXprRecord {
    tXprSource source;  // an object without bytes of its own reads as an XPR without textures
    // full path -> the texture the search read: its header, and its pixels while the
    // search could keep them (kKeptPixelBytes)
    std::map<std::string, cXprTexture> dds;
    std::map<std::string, int> positions;  // full path -> the texture position its name gives
    bool cutShort = false;  // a file meant for this XPR could not be read whole in the search
    bool unreadable = false;  // a PNG file meant for this XPR is no PNG or is damaged
    // The XPR as the naming parsed it (its textures without their pixels), for the search's
    // ranges, the check and the import to write through; null for an XPR the naming gave no
    // names, and let go after the search for one no file was found for.
    std::unique_ptr<cXprFile> parsed;
    bool saved = false;  // the bytes its files will be written over are in the undo record
};

// A PNG file takes the texture's own format: only its width and height must match. With
// "Import mip maps" a DDS file may carry as many levels as the texture has.
bool Acceptable(const cXprFile& xpr, int position, const std::string& path, const cXprTexture& shape,
                bool mipmaps) {
    if (position < 0 || size_t(position) >= xpr.Textures().size()) return false;
    const cXprTexture& t = xpr.Textures()[size_t(position)];
    if (IsPngName(path)) return shape.width == t.width && shape.height == t.height;
    return shape.HasSameShape(t) && (shape.mipCount < 2 || (mipmaps && shape.mipCount == t.mipCount));
}

// The width and height of a PNG file from its header, kept as the shape of the search; no
// picture is read. False (why set) for a file that is no PNG or whose header is damaged.
bool ReadPngShape(const std::string& path, cXprTexture& shape, std::string& why) {
    const tPngRead png = ReadPngFile(path, {}, true);
    if (!png.Ok() && png.result.cause != eCause::TooLarge) {
        why = png.result.reason;
        return false;
    }
    shape = cXprTexture{};
    shape.width = png.header.width;
    shape.height = png.header.height;
    return true;
}

}  // namespace

const tDdsScheme* DdsScheme(int scheme) {
    return scheme >= 0 && scheme < kDdsSchemeCount ? &kSchemes[scheme] : nullptr;
}

std::string DdsExportName(int scheme, const std::string& baseName, int position) {
    const tDdsScheme* s = DdsScheme(scheme);
    if (!s) return {};
    return Format(s->pattern, baseName.c_str(), position + s->firstNumber);
}

tDdsNameMatch MatchDdsName(int scheme, const std::string& fileName) {
    tDdsNameMatch m;
    const tDdsScheme* s = DdsScheme(scheme);
    if (!s) {
        m.ignored = true;
        return m;
    }
    std::vector<size_t> dots;
    for (size_t i = 0; i < fileName.size(); ++i)
        if (fileName[i] == '.') dots.push_back(i);
    // Rows 0 and 1 write the number after the base name's dot, so the extension's dot ends
    // no base name; a name whose only dot is the extension's is read at that dot.
    size_t usable = dots.size();
    if (s->removed == 0 && usable > 1) --usable;
    for (size_t k = usable; k-- > 0;) {
        if (dots[k] <= size_t(s->removed)) break;  // the dots before it are nearer the start
        m.xprNames.push_back(fileName.substr(0, dots[k] - size_t(s->removed)) + ".xpr");
    }
    if (m.xprNames.empty()) {
        m.ignored = true;
        return m;
    }
    const bool hyphen = Contains(fileName, "-");
    m.filtered = scheme == 0 ? hyphen : scheme == 1 ? !hyphen : false;
    return m;
}

int DdsTexturePosition(int scheme, const std::string& path) {
    const size_t n = path.size();
    if (n < 4) return 0;
    if (scheme == 1) {
        // The characters after the hyphen among the last seven of the path, up to ".dds".
        const std::string last = n >= 7 ? path.substr(n - 7) : path;
        const size_t hyphen = last.find('-');
        return LeadingInt(hyphen == std::string::npos ? last : last.substr(hyphen + 1)) - 1;
    }
    if (scheme == 0) {
        // The export writes three or more digits from the 101st texture on: read them all,
        // so that such a file lands on its own texture and not on the one of its last two digits.
        const std::string stem = path.substr(0, n - 4);
        const size_t dot = stem.find_last_of("./\\");
        if (dot != std::string::npos && stem[dot] == '.') {
            const std::string digits = stem.substr(dot + 1);
            if (digits.size() >= 3 && AllDigits(digits)) return LeadingInt(digits);
        }
    }
    // The two characters before ".dds".
    return LeadingInt(n >= 6 ? path.substr(n - 6, 2) : path.substr(0, n - 4));
}

namespace {

// ---- the texture export ----

// What "Export all textures" writes: the textures of one XPR object, of the loose XPR file,
// or of every XPR object of the archive.
enum class eExportForm { One, Loose, All };

// The form for the context item; nullopt where the command is not offered.
std::optional<eExportForm> ExportForm(const tCommandContext& ctx) {
    if (ctx.kind >= 0) {
        if (!ctx.doc.IsArchive() || !Contains(ctx.itemText, ".xpr")) return std::nullopt;
        return eExportForm::One;
    }
    if (ctx.kind == kKindXprRoot) return eExportForm::Loose;
    if (ctx.kind == kKindArchiveRoot && ctx.doc.IsArchive()) return eExportForm::All;
    return std::nullopt;
}

// The textures of one XPR: the context's archive object, or the loose file. False when the
// XPR could not be parsed: the error is shown and the command ends without a summary. An
// archive object's files are named as the archive-wide export names them, for which the XPR
// objects before it are counted.
bool ExportOneXpr(tCommandContext& ctx, bool loose, const std::string& name, tExportRun& run) {
    if (!cTextureNamer::Usable(name)) {
        run.unsafe.push_back(name);
        return true;
    }
    cDesktop& desktop = ctx.desktop;
    auto shared = std::make_shared<cXprFile>();
    cXprFile& xpr = *shared;
    xpr.SetReporter([&desktop](const tXprMessage& m) { desktop.Message(m.text, XprMessageCaption(m)); });
    const tXprSource source = loose ? LooseXpr(ctx.doc, ctx.itemText) : ObjectXpr(ctx.doc, ctx.kind);
    const tReadResult parse = ParseXpr(ctx.doc, source, xpr, true, true);
    if (!parse) {
        desktop.Message(Format(texmsg::kErrorCode, parse.code), texmsg::kError, eButtons::Ok, eIcon::Error);
        return false;
    }
    const uint32_t index = loose ? 0 : uint32_t(ctx.kind);
    std::vector<std::pair<int, std::string>> xprs;
    if (!loose) xprs = XprObjects(ctx.doc);
    // Only the objects up to this one decide its names; one whose name lacks ".xpr" is named
    // after them.
    while (!xprs.empty() && xprs.back().first >= ctx.kind) xprs.pop_back();
    xprs.emplace_back(int(index), name);
    cTextureNamer namer = TextureNamer(run.schemeIndex, NamesOf(xprs));
    try {
        for (size_t k = 0; k + 1 < xprs.size(); ++k) {
            const auto& [i, n] = xprs[k];
            namer.Next(n, uint32_t(i), cTextureNamer::Usable(n) ? TextureCount(ctx.doc, ObjectXpr(ctx.doc, i)) : 0);
        }
    } catch (const cQuillonError& e) {
        desktop.Message(Format(texmsg::kErrorCode, e.Code()), texmsg::kError, eButtons::Ok, eIcon::Error);
        return false;
    }
    run.Write(shared, namer.Next(name, index, xpr.Textures().size()), index);
    return true;
}

// The textures of every XPR object of the archive, one step for each XPR object.
void ExportEveryXpr(tCommandContext& ctx, tExportRun& run) {
    cDocument& doc = ctx.doc;
    const int count = int(std::min<uint32_t>(doc.Archive().Count(), INT_MAX));
    cProgressPhase phase(ctx.desktop, Format(texmsg::kExportProgress, ctx.itemText.c_str()), count);
    const auto xprs = XprObjects(doc);
    cTextureNamer namer = TextureNamer(run.schemeIndex, NamesOf(xprs));
    for (size_t k = 0; k < xprs.size() && !phase.Cancelled(); ++k) {
        const auto& [i, name] = xprs[k];
        if (!cTextureNamer::Usable(name)) {
            run.unsafe.push_back(name);
            namer.Next(name, uint32_t(i), 0);
        } else if (!run.only.empty() && run.only.lower_bound({i, 0}) == run.only.lower_bound({i + 1, 0})) {
            // None of its textures chosen: only its headers are read, for its count, which the
            // names of the XPRs after it depend on (as many as the whole parse would give).
            cXprFile xpr;
            xpr.SetPixelsKept(false);
            (void)ParseXpr(doc, ObjectXpr(doc, i), xpr, false, true);
            namer.Next(name, uint32_t(i), xpr.Textures().size());
        } else {
            auto xpr = std::make_shared<cXprFile>();
            // An object that cannot be read gives the textures read before the failure, and
            // is named at the end.
            if (!ParseXpr(doc, ObjectXpr(doc, i), *xpr, false, true)) run.unreadable.push_back(name);
            run.Write(xpr, namer.Next(name, uint32_t(i), xpr->Textures().size()), uint32_t(i));
        }
        phase.Step(name);
    }
}

// The end messages of the export: the names skipped, then the failures or the count.
void ReportExport(cDesktop& desktop, const tExportRun& run) {
    for (const auto& n : run.unsafe) desktop.NoteItem(eItemOutcome::Skipped, eReason::Name, n, texmsg::kReasonUnsafe);
    for (const auto& n : run.failed)
        desktop.NoteItem(eItemOutcome::Failed, eReason::Write, n, texmsg::kReasonNotWritten);
    for (const auto& n : run.unreadable)
        desktop.NoteItem(eItemOutcome::Failed, eReason::Read, n, texmsg::kReasonNotRead);
    for (const auto& n : run.inputFiles)
        desktop.NoteItem(eItemOutcome::Skipped, eReason::Name, n, texmsg::kReasonInput);
    if (!run.unsafe.empty())
        desktop.Message(std::string(texmsg::kUnsafeNames).append(NameList(run.unsafe)), texmsg::kExportCaption,
                        eButtons::Ok, eIcon::Warning);
    if (!run.inputFiles.empty())
        desktop.Message(std::string(texmsg::kInputFiles).append(NameList(run.inputFiles)), texmsg::kExportCaption,
                        eButtons::Ok, eIcon::Warning);
    if (!run.undecodable.empty())
        desktop.Message(std::string(texfilemsg::kCannotDecode).append(NameList(run.undecodable)),
                        texmsg::kExportCaption, eButtons::Ok, eIcon::Warning);
    if (!run.failed.empty() || !run.unreadable.empty()) {
        // A failed write or read is never followed by the count message, which reads as success.
        std::string text;
        if (!run.failed.empty()) text = std::string(texmsg::kWriteFailed) + NameList(run.failed) + "\r";
        if (!run.unreadable.empty()) text += std::string(texmsg::kReadFailed) + NameList(run.unreadable) + "\r";
        desktop.Count("texturesExported", run.exported);
        desktop.Message(text + Format(texmsg::kWrittenBeforeFailure, run.exported), texmsg::kExportCaption,
                        eButtons::Ok, eIcon::Error);
    } else if (run.exported != 0) {
        desktop.Count("texturesExported", run.exported);
        desktop.Message(Format(run.png ? texmsg::kExportedPng : texmsg::kExported, run.exported),
                        texmsg::kExportCaption);
    }
}

// ---- the texture import ----

// What the summary reports.
struct tImportCounts {
    int matched = 0;          // files entered into some XPR's list
    int skipped = 0;          // files refused
    std::string skippedList;  // a blank and the full path of each refused file
    bool wrote = false;       // some texture was written
    int notTaken = 0;         // files matched that were neither written nor skipped for their size
    // What PNG files and mip-map levels leave to say, each shown once before the summary.
    std::vector<std::string> unreadablePng, bothFiles, levelsNotWritten, cannotImport;
    // PNG files written into DXT1 textures whose partial alpha became all or nothing.
    std::vector<std::string> partialAlpha;
};

void ShowNotes(cDesktop& desktop, tImportCounts& counts) {
    auto note = [&](std::vector<std::string>& list, const char* text, eIcon icon) {
        if (!list.empty())
            desktop.Message(std::string(text) + NameList(list), texmsg::kPartialCaption, eButtons::Ok, icon);
        list.clear();
    };
    note(counts.cannotImport, texfilemsg::kCannotImportPng, eIcon::Error);
    note(counts.unreadablePng, texfilemsg::kUnreadable, eIcon::Error);
    note(counts.bothFiles, texfilemsg::kBoth, eIcon::Warning);
    note(counts.levelsNotWritten, texfilemsg::kLevelsNotWritten, eIcon::Warning);
    // The texels were written as the texture's format holds them: a note, no failure.
    if (!counts.partialAlpha.empty())
        desktop.Message(std::string(texfilemsg::kPartialAlpha) + NameList(counts.partialAlpha), kProgramTitle,
                        eButtons::Ok, eIcon::Information);
    counts.partialAlpha.clear();
}

// How a phase of the import ended.
enum class ePhaseEnd { Done, Cancelled, CheckFailed, FolderNotRead };

ePhaseEnd EndOf(const cProgressPhase& phase) { return phase.Cancelled() ? ePhaseEnd::Cancelled : ePhaseEnd::Done; }

// A file of the import's folder: its path, and its name inside the folder ("stage1/tex.00.dds").
struct tDdsFile {
    fs::path path;
    std::string relative;
};

// The regular files of subfolder sub of folder ("" for the folder itself) whose names end in
// ".dds" or ".png", added to files. Links and special files of such names are never opened (a
// link would bring in a file from outside the folder, a FIFO would block the import): they go
// to notFollowed with the reason.
void ListDdsFilesIn(const std::string& folder, const std::string& sub, std::vector<tDdsFile>& files,
                    std::vector<std::pair<std::string, const char*>>& notFollowed, std::string& error) {
    const std::string here = sub.empty() ? folder : JoinPath(folder, sub);
    std::vector<tListedEntry> entries;
    // A folder that cannot be read to its end is told, never taken for one without files.
    // A subfolder the names would need but that is not there holds no files.
    if (const tReadResult listed = ListFolderEntries(here, entries, !sub.empty(), false); !listed && error.empty())
        error = listed.reason;
    for (const auto& e : entries) {
        if (e.kind == eFolderEntry::Folder || e.kind == eFolderEntry::Unknown) continue;
        if (!EndsWithDds(e.name) && !IsPngName(e.name)) continue;
        const std::string path = JoinPath(here, e.name);
        if (e.kind == eFolderEntry::File)
            files.push_back({PathFromUtf8(path), sub.empty() ? e.name : sub + "/" + e.name});
        else
            notFollowed.emplace_back(path, FolderEntryReason(e.kind));
    }
}

// Those files of the folder and of the subfolders the texture files are named into (relative
// to it, parts joined by '/'), in path order.
std::vector<tDdsFile> ListDdsFiles(const std::string& folder, const std::set<std::string>& subfolders,
                                   std::vector<std::pair<std::string, const char*>>& notFollowed,
                                   std::string& error) {
    std::vector<tDdsFile> files;
    ListDdsFilesIn(folder, {}, files, notFollowed, error);
    for (const std::string& sub : subfolders) ListDdsFilesIn(folder, sub, files, notFollowed, error);
    std::sort(notFollowed.begin(), notFollowed.end());
    // Every path is the folder's followed by a name, so the order of the whole strings is
    // the order of the paths, which compare part by part and far more slowly.
    std::sort(files.begin(), files.end(),
              [](const tDdsFile& a, const tDdsFile& b) { return a.path.native() < b.path.native(); });
    return files;
}

// A file's name in the form the naming gives it: ".dds" for its extension, so that a PNG file
// and one whose extension is written in capitals are found under the texture's name.
std::string DdsFormOf(const std::string& relative) { return relative.substr(0, relative.size() - 4) + ".dds"; }

// The XPR records in the order the import takes them: by name (byte order), then by object
// index (-1 for a loose XPR).
using tXprTable = std::map<std::pair<std::string, int>, tXprRecord>;

// One run of "Import textures" after the choices: the XPR table, then the DDS files found
// for it, checked when the user asked so, then written over their textures in place. Each
// phase has its own progress window; the first one that does not end done ends the run.

class cTextureImport {
public:
    cTextureImport(tCommandContext& ctx, const tImportTexturesChoices& choices, tImportCounts& counts)
        : m_ctx(ctx), m_loose(ctx.kind == kKindXprRoot), m_choices(choices), m_counts(counts) {}

    // Runs the phases and shows how they ended when that was not done. False when the run
    // ends aborted: a file failed the check, or an XPR could not be read or written.
    bool Run();

private:
    ePhaseEnd RunPhases();
    ePhaseEnd BuildXprTable();
    ePhaseEnd FindDdsFiles();
    ePhaseEnd CheckFiles();
    ePhaseEnd ImportFiles();
    void Name(tXprRecord& rec, cTextureNamer& namer, uint32_t index);
    void Enter(const tDdsNameMatch& match, const std::string& folder, const std::string& path);
    void EnterAt(tXprRecord& rec, int position, const std::string& path);
    int PositionOf(const tXprRecord& rec, const std::string& path) const;
    void LeaveDoubles();
    bool PngFits(const cXprFile& xpr, int position, const std::string& path, const cXprTexture& searched);
    void ImportPng(cXprFile& xpr, const std::string& xprName, int position, const std::string& path);
    bool ImportDds(cXprFile& xpr, int position, const std::string& path, cXprTexture& searched);
    bool AllFit(tXprRecord& rec, std::string& last);
    void ImportInto(tXprRecord& rec, cProgressPhase& phase);
    void KeepAhead(tXprTable::iterator from);
    void AddRanges(const tXprRecord& rec);
    // The range of the archive that a file the search took will be written over, where its
    // texture takes it: its offset and length.
    std::optional<std::pair<uint64_t, uint64_t>> RangeOf(const cXprFile& xpr, int position, const std::string& path,
                                                         const cXprTexture& searched) const;
    // Saves a file's range in the undo record on the thread of m_early, while the search goes on.
    void SaveEarly(const tXprRecord& rec, int position, const std::string& path, const cXprTexture& searched);
    std::unique_ptr<cXprFile> Parse(const tXprRecord& rec);
    void Skip(const std::string& path, eReason kind, const char* reason);

    tCommandContext& m_ctx;
    const bool m_loose;
    const tImportTexturesChoices& m_choices;
    tImportCounts& m_counts;
    tXprTable m_table;
    // The file every texture was named (key: FileNameKey of its path in the folder, with ".dds")
    // -> its XPR and position; the stems the XPRs were named from -> their XPR. Files are found
    // under their names as the file system compares them.
    struct tNamedTexture {
        tXprRecord* rec;
        int position;
    };
    std::unordered_map<std::string, tNamedTexture> m_named;
    std::unordered_map<std::string, tXprRecord*> m_stems;
    std::set<std::string> m_subfolders;  // the folders of the stems, inside the chosen folder
    std::unordered_set<std::string> m_subfolderKeys;  // their FileNameKey
    std::string m_unread;  // the folder that could not be listed, and why
    // The bytes of every texture are saved in the undo record before its pixels are written:
    // those of many textures at a time (KeepAhead), and each write keeps what they missed.
    cUndoChange m_change{HistoryOf(m_ctx.desktop), m_ctx.doc, "Import textures"};  // named with its count at the end
    // With I/O threads, the search hands each file's range to a thread of its own that saves
    // it in the undo record while the next files are read; the thread is done with the record
    // when the search ends (FindDdsFiles), and the import itself still saves whatever the
    // search did not (KeepAhead), syncing the record once before the first write. A failure
    // there is kept and told where the import would have met it.
    std::unique_ptr<cOrderedWork<bool>> m_early;
    // Ranges not yet handed to it: they go in runs of about kEarlyRunBytes, one wake of the
    // thread a run rather than one a file.
    std::vector<std::pair<uint64_t, uint64_t>> m_earlyRun;
    uint64_t m_earlyRunBytes = 0;
    bool m_earlyFailed = false;  // written by m_early's thread until the search ends
    std::string m_earlyError;
    void HandEarlyRun();
    int m_written = 0;
    uint64_t m_keptBudget = kKeptPixelBytes;  // what the search may still keep of pixels
};

bool cTextureImport::Run() {
    cDesktop& desktop = m_ctx.desktop;
    ePhaseEnd end = ePhaseEnd::Done;
    struct tNamed {  // names and commits the change on every way out
        cUndoChange& change;
        const int& written;
        const bool& wrote;
        ~tNamed() {
            change.SetName(Format(written == 1 ? "Import textures (%d texture)" : "Import textures (%d textures)",
                                  written));
            // Bytes saved ahead of writes that never came (the run was cancelled, or every
            // file failed when it was read again) make no change to undo.
            if (wrote)
                change.Commit();
            else
                change.Discard();
        }
    } named{m_change, m_written, m_counts.wrote};
    try {
        end = RunPhases();
    } catch (const cUndoNotSaved&) {
        TellNotSaved(m_ctx, m_change, m_written > 0);
        return false;
    } catch (const cQuillonError&) {
        // Textures already written stay written; a write that failed may have left one half done.
        desktop.Message(std::string(texmsg::kLoadFailed) + (m_counts.wrote ? texmsg::kPartlyChanged : ""),
                        texmsg::kFailed, eButtons::Ok, eIcon::Error);
        return false;
    } catch (const std::bad_alloc&) {
        desktop.Message(std::string(texmsg::kLoadFailed) + (m_counts.wrote ? texmsg::kPartlyChanged : ""),
                        texmsg::kFailed, eButtons::Ok, eIcon::Error);
        return false;
    }
    if (end == ePhaseEnd::FolderNotRead) {
        desktop.Message(std::string(texmsg::kFolderNotRead) + "\r" + m_unread, texmsg::kFailed, eButtons::Ok,
                        eIcon::Error);
        return false;
    }
    if (end == ePhaseEnd::CheckFailed) {
        ShowNotes(desktop, m_counts);
        desktop.Tell(eSaid::CheckFailed, texmsg::kCheckFailed, texmsg::kFailed, eButtons::Ok, eIcon::Error);
        return false;
    }
    if (end == ePhaseEnd::Cancelled)
        desktop.Message(texmsg::kMayHaveImported, texmsg::kCanceled, eButtons::Ok, eIcon::Warning);
    return true;
}

ePhaseEnd cTextureImport::RunPhases() {
    ePhaseEnd end = BuildXprTable();
    if (end == ePhaseEnd::Done) end = FindDdsFiles();
    if (end == ePhaseEnd::Done) LeaveDoubles();
    // With "Check dds file sizes ?", one wrong file stops the import before anything is written.
    if (end == ePhaseEnd::Done && m_choices.checkSizes) end = CheckFiles();
    if (end == ePhaseEnd::Done) end = ImportFiles();
    return end;
}

// The XPR table: every archive object whose name holds ".xpr", or the loose file; each is
// named as the export names it, so that each file found is known as one texture's.
ePhaseEnd cTextureImport::BuildXprTable() {
    if (m_loose) {
        tXprRecord rec;
        rec.source = LooseXpr(m_ctx.doc, m_ctx.itemText);
        const std::string name = rec.source.name;
        tXprRecord& entered = m_table[{name, -1}] = std::move(rec);
        // As for archive objects, only a name that holds ".xpr" is given files.
        if (Contains(name, ".xpr")) {
            cTextureNamer namer = TextureNamer(m_choices.scheme, {name});
            Name(entered, namer, 0);
        }
        return ePhaseEnd::Done;
    }
    cDocument& doc = m_ctx.doc;
    const int count = int(std::min<uint32_t>(doc.Archive().Count(), INT_MAX));
    const auto xprs = XprObjects(doc);
    cTextureNamer namer = TextureNamer(m_choices.scheme, NamesOf(xprs));
    cProgressPhase phase(m_ctx.desktop, texmsg::kSearchXprProgress, count);
    size_t next = 0;
    for (int i = 0; i < count && !phase.Cancelled(); ++i) {
        const std::string name = ObjectName(doc, i);
        if (next < xprs.size() && xprs[next].first == i) {
            ++next;
            tXprRecord rec;
            rec.source = ObjectXpr(doc, i);
            Name(m_table[{name, i}] = std::move(rec), namer, uint32_t(i));
        }
        phase.Step(name);
    }
    return EndOf(phase);
}

// Gives the record's XPR its names, in the naming's order.
void cTextureImport::Name(tXprRecord& rec, cTextureNamer& namer, uint32_t index) {
    const std::string& name = rec.source.name;
    if (!cTextureNamer::Usable(name)) {
        namer.Next(name, index, 0);
        m_ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::Name, name, texmsg::kReasonUnsafe);
        return;
    }
    // The parse is kept for the import (the check's and the writes' XPR), and lets the search
    // know the ranges its files will be written over.
    rec.parsed = Parse(rec);
    const tTextureFiles files = namer.Next(name, index, rec.parsed->Textures().size());
    if (!files.usable) return;
    for (size_t p = 0; p < files.files.size(); ++p)
        m_named[FileNameKey(files.files[p])] = {&rec, int(p)};
    m_stems[FileNameKey(files.stem)] = &rec;
    const size_t cut = files.stem.rfind('/');
    if (cut != std::string::npos) {
        const std::string sub = files.stem.substr(0, cut);
        // One folder spelled in two ways is listed once where letter case is ignored.
        if (m_subfolderKeys.insert(FileNameKey(sub)).second) m_subfolders.insert(sub);
    }
}

// The DDS files of the folder, each given to the texture it was named for, or else to the
// XPR its name reads as.
ePhaseEnd cTextureImport::FindDdsFiles() {
    std::vector<std::pair<std::string, const char*>> notFollowed;
    std::vector<tDdsFile> files;
    if (m_choices.names.empty()) {
        files = ListDdsFiles(m_choices.folder, m_subfolders, notFollowed, m_unread);
    } else {
        // Only the given files of the folder, never its subfolders.
        const std::set<std::string> given(m_choices.names.begin(), m_choices.names.end());
        ListDdsFilesIn(m_choices.folder, {}, files, notFollowed, m_unread);
        std::erase_if(files, [&](const tDdsFile& f) { return !given.count(f.relative); });
        std::erase_if(notFollowed, [&](const auto& n) { return !given.count(Utf8FromPath(PathFromUtf8(n.first).filename())); });
        std::sort(notFollowed.begin(), notFollowed.end());
        std::sort(files.begin(), files.end(),
                  [](const tDdsFile& a, const tDdsFile& b) { return a.path.native() < b.path.native(); });
    }
    if (!m_unread.empty()) return ePhaseEnd::FolderNotRead;
    for (const auto& [path, reason] : notFollowed) Skip(path, eReason::Other, reason);
    // A loose XPR has no object count to scale the bar by: it runs over the files.
    const int range = m_loose ? int(std::min<size_t>(files.size(), INT_MAX))
                              : int(std::min<uint64_t>(uint64_t(m_ctx.doc.Archive().Count()) * 10, INT_MAX));
    cProgressPhase phase(m_ctx.desktop, texmsg::kSearchDdsProgress, range);
    if (IoThreads() > 0 && m_change.Active()) m_early = std::make_unique<cOrderedWork<bool>>(1);
    struct tEarlyDone {  // the early saves end with the search, however it ends
        cTextureImport& import;
        ~tEarlyDone() {
            auto& early = import.m_early;
            if (!early) return;
            try {
                import.HandEarlyRun();
                while (early->Waiting() > 0) early->Take();
            } catch (...) {
                // A save that threw is counted as failed by the job itself.
            }
            early.reset();
            import.m_earlyRun.clear();
        }
    } earlyDone{*this};
    for (size_t f = 0; f < files.size() && !phase.Cancelled(); ++f) {
        const std::string path = Utf8FromPath(files[f].path);
        const std::string& relative = files[f].relative;
        const size_t cut = relative.rfind('/');
        const std::string sub = cut == std::string::npos ? std::string() : relative.substr(0, cut + 1);
        const std::string leaf = relative.substr(sub.size());
        // The file the export gave a texture: that texture's, whatever the name reads as.
        const auto named = m_named.find(FileNameKey(DdsFormOf(relative)));
        if (named != m_named.end()) {
            EnterAt(*named->second.rec, named->second.position, path);
            phase.Step(path);
            continue;
        }
        // A name the export gives no texture is read as the scheme reads it.
        const tDdsNameMatch match = MatchDdsName(m_choices.scheme, leaf);
        if (match.ignored) {
            m_ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, path, texmsg::kReasonNoXpr);
            continue;
        }
        if (!match.filtered)
            Enter(match, sub, path);
        else
            m_ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, path, texmsg::kReasonNoXpr);
        phase.Step(path);
    }
    // The parses of the XPRs no file was found for are not needed any more.
    for (auto& [key, rec] : m_table)
        if (rec.dds.empty()) rec.parsed.reset();
    return EndOf(phase);
}

// Enters a DDS file into the record of the first XPR its name reads as whose stem the
// naming gave (in this subfolder of the chosen folder), at the position its name reads as.
void cTextureImport::Enter(const tDdsNameMatch& match, const std::string& folder, const std::string& path) {
    tXprRecord* rec = nullptr;
    for (const std::string& xprName : match.xprNames) {
        const auto it = m_stems.find(FileNameKey(folder + WithoutLastExtension(xprName)));
        if (it != m_stems.end()) {
            rec = it->second;
            break;
        }
    }
    if (!rec) {
        m_ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, path, texmsg::kReasonNoXpr);
        return;
    }
    EnterAt(*rec, DdsTexturePosition(m_choices.scheme, path), path);
}

void cTextureImport::EnterAt(tXprRecord& rec, int position, const std::string& path) {
    // With one object or some textures chosen, the files that name other textures are left.
    if ((m_choices.xprObject >= 0 && rec.source.objectIndex != m_choices.xprObject) ||
        (!m_choices.textures.empty() &&
         !m_choices.textures.count({rec.source.loose ? -1 : rec.source.objectIndex, position}))) {
        m_ctx.desktop.NoteItem(eItemOutcome::Skipped, eReason::NoMatch, path, texmsg::kReasonNoXpr);
        return;
    }
    cXprTexture shape;
    const bool png = IsPngName(path);
    std::string why;
    if (png ? ReadPngShape(path, shape, why) : ReadDdsShape(path, shape, m_keptBudget)) {
        if (m_early) SaveEarly(rec, position, path, shape);
        rec.dds[path] = std::move(shape);
        rec.positions[path] = position;
        ++m_counts.matched;
    } else if (png) {
        // Named at the end with its reason, or, when sizes are checked, the reason the
        // import stops.
        rec.unreadable = true;
        m_counts.unreadablePng.push_back(path + " (" + why + ")");
    } else {
        // A file meant for an XPR that cannot be read whole (its pixel data cut short) is of
        // the wrong size: skipped and named with the others at the end, or, when sizes are
        // checked, the reason the import stops.
        rec.cutShort = true;
        Skip(path, eReason::Read, texmsg::kReasonCutShort);
    }
}

int cTextureImport::PositionOf(const tXprRecord& rec, const std::string& path) const {
    const auto it = rec.positions.find(path);
    return it == rec.positions.end() ? -1 : it->second;
}

// A DDS and a PNG file for the same texture: which of them was meant is not known, so
// neither is taken, and both are named at the end.
void cTextureImport::LeaveDoubles() {
    for (auto& [name, rec] : m_table) {
        std::map<int, std::vector<std::string>> byPosition;
        for (const auto& [path, shape] : rec.dds)
            byPosition[PositionOf(rec, path)].push_back(path);
        for (const auto& [position, paths] : byPosition) {
            const auto pngs = std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return IsPngName(p); });
            if (pngs == 0 || size_t(pngs) == paths.size()) continue;
            for (const std::string& p : paths) {
                rec.dds.erase(p);
                --m_counts.matched;
                m_counts.bothFiles.push_back(p);
            }
        }
    }
}

// Every file found must fit its texture, or nothing is written.
ePhaseEnd cTextureImport::CheckFiles() {
    cProgressPhase phase(m_ctx.desktop, texmsg::kCheckProgress, m_counts.matched);
    for (auto it = m_table.begin(); it != m_table.end() && !phase.Cancelled(); ++it) {
        std::string last;
        if (it->second.cutShort || it->second.unreadable || !AllFit(it->second, last)) return ePhaseEnd::CheckFailed;
        phase.Step(last);
    }
    return EndOf(phase);
}

// Whether every file of the record fits its texture; last receives the path of the record's
// last file (empty when it has none). A DDS file is judged by the header the search read;
// the XPR parsed here is kept for the import.
bool cTextureImport::AllFit(tXprRecord& rec, std::string& last) {
    if (rec.dds.empty()) return true;
    if (!rec.parsed) rec.parsed = Parse(rec);
    const cXprFile& xpr = *rec.parsed;
    for (const auto& [path, searched] : rec.dds) {
        const int position = PositionOf(rec, path);
        bool fits = true;
        if (IsPngName(path)) {
            fits = PngFits(xpr, position, path, searched);
        } else {
            std::vector<uint8_t> levels;
            fits = Acceptable(xpr, position, path, searched, m_choices.mipmaps) &&
                   (searched.mipCount <= 1 || ReadDdsLevels(path, searched, levels));
        }
        if (!fits) {
            m_ctx.desktop.NoteItem(eItemOutcome::Failed, eReason::Fit, path, texmsg::kReasonWrongShape);
            return false;
        }
        last = path;
    }
    return true;
}

// The whole picture is read in the check, so that a damaged file stops the import before
// anything is written.
bool cTextureImport::PngFits(const cXprFile& xpr, int position, const std::string& path, const cXprTexture& searched) {
    if (!Acceptable(xpr, position, path, searched, m_choices.mipmaps)) return false;
    tRgbaImage picture;
    bool wrongSize = false;
    std::string why;
    if (ReadPngForTexture(path, xpr.Textures()[size_t(position)], picture, wrongSize, why)) return true;
    if (!wrongSize) m_counts.unreadablePng.push_back(path + " (" + why + ")");
    return false;
}

// Each accepted file's pixels over its texture, in place.
ePhaseEnd cTextureImport::ImportFiles() {
    cProgressPhase phase(m_ctx.desktop, texmsg::kImportProgress, m_counts.matched);
    for (auto it = m_table.begin(); it != m_table.end() && !phase.Cancelled(); ++it) {
        tXprRecord& rec = it->second;
        if (rec.dds.empty()) continue;
        // Parsed once for the run, by the naming.
        if (!rec.parsed) rec.parsed = Parse(rec);
        if (!rec.saved) KeepAhead(it);
        ImportInto(rec, phase);
    }
    return EndOf(phase);
}

// Saves in the undo record, with one sync, the bytes that the files of from and of every
// record after it that is parsed (all of them, since the naming parses them) will be written
// over, so that the record is not synced once for every texture; what the search saved
// already is not saved again. Raises cUndoNotSaved, nothing of these records written, when
// that fails, or when the search's saves failed.
void cTextureImport::KeepAhead(tXprTable::iterator from) {
    if (!m_change.Active()) return;
    // The search's saves failed: told here, where their Add would have failed.
    if (m_earlyFailed) throw cUndoNotSaved(m_earlyError);
    for (auto it = from; it != m_table.end(); ++it) {
        if (it->second.dds.empty()) continue;
        if (!it->second.parsed) break;
        AddRanges(it->second);
        it->second.saved = true;
    }
    if (!m_change.Save()) throw cUndoNotSaved(m_change.Error());
}

// Adds to the undo record the range of each of the record's files that the shape the search
// read lets through: the texture's top level, with every level its room holds where all of
// them are written (a PNG file, or a DDS file with levels). A file read again at its write
// that writes elsewhere is kept then, by the XPR's hook.
void cTextureImport::AddRanges(const tXprRecord& rec) {
    const cXprFile& xpr = *rec.parsed;
    for (const auto& [path, searched] : rec.dds) {
        const auto range = RangeOf(xpr, PositionOf(rec, path), path, searched);
        if (range && !m_change.Add(range->first, range->second)) throw cUndoNotSaved(m_change.Error());
    }
}

std::optional<std::pair<uint64_t, uint64_t>> cTextureImport::RangeOf(const cXprFile& xpr, int position,
                                                                    const std::string& path,
                                                                    const cXprTexture& searched) const {
    if (!Acceptable(xpr, position, path, searched, m_choices.mipmaps)) return std::nullopt;
    const cXprTexture& t = xpr.Textures()[size_t(position)];
    const bool levels = IsPngName(path) || searched.mipCount >= 2;
    const uint64_t length =
        levels ? std::max<uint64_t>(t.dataSize, LevelBytes(t, LevelsWithin(t, TextureLevelCount(t),
                                                                            xpr.TextureRoom(size_t(position)))))
               : t.dataSize;
    return std::make_pair(uint64_t(xpr.XprOffset()) + xpr.HeaderSize() + t.dataOffset, length);
}

void cTextureImport::SaveEarly(const tXprRecord& rec, int position, const std::string& path,
                               const cXprTexture& searched) {
    if (!rec.parsed) return;
    const auto range = RangeOf(*rec.parsed, position, path, searched);
    if (!range) return;
    m_earlyRun.push_back(*range);
    m_earlyRunBytes += range->second;
    if (m_earlyRunBytes >= kEarlyRunBytes) HandEarlyRun();
}

void cTextureImport::HandEarlyRun() {
    if (m_earlyRun.empty()) return;
    m_early->Hand([this, run = std::move(m_earlyRun)] {
        if (m_earlyFailed) return false;
        try {
            for (const auto& [offset, length] : run) {
                if (m_change.Add(offset, length)) continue;
                m_earlyError = m_change.Error();
                m_earlyFailed = true;
                return false;
            }
            return true;
        } catch (const std::exception& e) {
            m_earlyError = e.what();
        }
        m_earlyFailed = true;
        return false;
    });
    m_earlyRun = {};
    m_earlyRunBytes = 0;
}

// The files of one record, one step each, in path order; stops when the user cancels.
void cTextureImport::ImportInto(tXprRecord& rec, cProgressPhase& phase) {
    const std::unique_ptr<cXprFile> parsed = std::move(rec.parsed);
    cXprFile& xpr = *parsed;
    for (auto& [path, searched] : rec.dds) {
        if (phase.Cancelled()) return;
        const int position = PositionOf(rec, path);
        // The shape the search read decides first, so that only pixels that will be written
        // are read.
        if (!Acceptable(xpr, position, path, searched, m_choices.mipmaps))
            Skip(path, eReason::Fit, texmsg::kReasonWrongShape);
        else if (IsPngName(path))
            ImportPng(xpr, rec.source.name, position, path);
        else if (!ImportDds(xpr, position, path, searched))
            Skip(path, eReason::Fit, texmsg::kReasonWrongShape);
        phase.Step(path);
    }
}

// The bytes of a texture's levels as they are now (those within its room), which its PNG
// import keeps where they already show the picture.
std::vector<uint8_t> CurrentLevels(const cXprFile& xpr, size_t index) {
    const cXprTexture& t = xpr.Textures()[index];
    return xpr.ReadTextureBytes(index, LevelBytes(t, LevelsWithin(t, TextureLevelCount(t), xpr.TextureRoom(index))));
}

// A PNG file into the texture's own format, with every level the texture has as far as its
// room goes.
void cTextureImport::ImportPng(cXprFile& xpr, const std::string& xprName, int position, const std::string& path) {
    const cXprTexture& target = xpr.Textures()[size_t(position)];
    tRgbaImage picture;
    bool wrongSize = false;
    std::string why;
    std::vector<uint8_t> levels;
    if (!CanReadPng() || !CanEncodeTextures()) {
        m_counts.cannotImport.push_back(path);
        m_ctx.desktop.NoteItem(eItemOutcome::Failed, eReason::Other, path, texmsg::kReasonCannotEncode);
        ++m_counts.notTaken;
    } else if (!ReadPngForTexture(path, target, picture, wrongSize, why)) {
        if (wrongSize) {
            Skip(path, eReason::Fit, texmsg::kReasonWrongShape);
        } else {
            m_counts.unreadablePng.push_back(path + " (" + why + ")");
            m_ctx.desktop.NoteItem(eItemOutcome::Failed, eReason::Read, path, why);
            ++m_counts.notTaken;
        }
    } else if ((levels = EncodeTextureLevels(picture, target, TextureLevelCount(target),
                                             CurrentLevels(xpr, size_t(position))))
                   .empty()) {
        m_ctx.desktop.NoteItem(eItemOutcome::Failed, eReason::Other, path, texmsg::kReasonCannotEncode);
        m_counts.cannotImport.push_back(path);
        ++m_counts.notTaken;
    } else {
        m_counts.wrote = true;
        cXprEdits edits(xpr, KeepBeforeWrite(m_change));
        const tLevelsWritten r = WriteTextureLevels(edits, size_t(position), levels, TextureLevelCount(target));
        ++m_written;
        if (!r.All()) m_counts.levelsNotWritten.push_back(path + " (" + LevelRangeText(r.written, r.wanted) + ")");
        if (const tAlphaLoss loss = PartialAlphaLoss(picture, target); loss.Any())
            m_counts.partialAlpha.push_back(path + " (" + AlphaLossText(position, xprName, loss) + ")");
    }
}

// A DDS file's pixels over its texture; with "Import mip maps" every level it holds, as far
// as the texture's room goes. The pixels the search kept are written as they were read;
// a file without them is read now, and false when it no longer fits (a file that can no
// longer be read whole is skipped like a wrong one).
bool cTextureImport::ImportDds(cXprFile& xpr, int position, const std::string& path, cXprTexture& searched) {
    cXprTexture t;
    if (searched.HasPixels()) {
        t = std::move(searched);  // the record is done with it after this write
        searched.DropPixels();
    } else if (!t.LoadDds(path, false)) {
        return false;
    }
    if (!Acceptable(xpr, position, path, t, m_choices.mipmaps)) return false;
    if (t.mipCount < 2) {
        m_counts.wrote = true;
        const cXprTexture& target = xpr.Textures()[size_t(position)];
        // A compressed texture stores the file's pixels as they are: written without a copy.
        cXprEdits edits(xpr, KeepBeforeWrite(m_change));
        if (target.IsUncompressed())
            edits.ReplaceTextureData(size_t(position), target.StoredFromDds(t.Pixels(), t.RowPitch()));
        else
            edits.ReplaceTextureData(size_t(position), t.Pixels());
        ++m_written;
        return true;
    }
    std::vector<uint8_t> levels;
    if (!ReadDdsLevels(path, t, levels)) return false;
    m_counts.wrote = true;
    levels = xpr.Textures()[size_t(position)].StoredFromDds(levels, t.RowPitch());
    cXprEdits edits(xpr, KeepBeforeWrite(m_change));
    const tLevelsWritten r = WriteTextureLevels(edits, size_t(position), levels, TextureLevelCount(t));
    ++m_written;
    if (!r.All()) m_counts.levelsNotWritten.push_back(path + " (" + LevelRangeText(r.written, r.wanted) + ")");
    return true;
}

// The textures of the record's XPR (nothing else of it is used), without their pixels: the
// import writes new ones over them and never reads the old. A record that cannot be read
// ends the import as a load failure.
std::unique_ptr<cXprFile> cTextureImport::Parse(const tXprRecord& rec) {
    auto xpr = std::make_unique<cXprFile>();
    xpr->SetPixelsKept(false);
    const tReadResult parsed = ParseXpr(m_ctx.doc, rec.source, *xpr, false, true);
    if (!parsed) throw cQuillonError(parsed.code, parsed.reason);
    return xpr;
}

void cTextureImport::Skip(const std::string& path, eReason kind, const char* reason) {
    m_ctx.desktop.NoteItem(eItemOutcome::Skipped, kind, path, reason);
    ++m_counts.skipped;
    m_counts.skippedList += " " + path;
}

// Whether the import works on the context item: an archive's root, or a loose XPR's, with the
// document's stream open.
bool ImportOffered(const tCommandContext& ctx) {
    const bool loose = ctx.kind == kKindXprRoot;
    return (loose || (ctx.kind == kKindArchiveRoot && ctx.doc.IsArchive())) && ctx.doc.Stream().IsOpen();
}

// The summary: "Abort", the files skipped, or the count matched.
void ShowImportEnd(tCommandContext& ctx, bool aborted, tImportCounts& counts) {
    cDesktop& desktop = ctx.desktop;
    if (counts.wrote && ctx.xprDataChanged) ctx.xprDataChanged();
    ShowNotes(desktop, counts);
    if (aborted) {
        desktop.Message(texmsg::kAbort, texmsg::kCanceled, eButtons::Ok, eIcon::Warning);
    } else if (counts.skipped > 0) {
        desktop.Count("ddsFilesSkipped", counts.skipped);
        desktop.Message(Format(texmsg::kPartial, counts.skipped, counts.skippedList.c_str()),
                        texmsg::kPartialCaption, eButtons::Ok, eIcon::Warning);
    } else {
        const int imported = counts.matched - counts.notTaken;
        desktop.Count("ddsFilesImported", imported);
        desktop.Tell(imported == 0 ? eSaid::NothingFound : eSaid::Report, Format(texmsg::kImported, imported),
                     texmsg::kSuccess);
    }
}

}  // namespace

std::optional<tExportTexturesChoices> AskExportAllTextures(tCommandContext& ctx) {
    if (!ExportForm(ctx) || !ctx.doc.Stream().IsOpen()) return std::nullopt;
    if (ctx.selectItem) ctx.selectItem();
    cDesktop& desktop = ctx.desktop;
    const auto answer = desktop.AskDdsType(true);
    if (!answer || !DdsScheme(answer->scheme)) return std::nullopt;
    tExportTexturesChoices choices{answer->scheme, answer->png, answer->mipmaps, {}, ctx.givenTextures};
    if (!PickFolder(desktop, choices.folder, texmsg::kExportKey, texmsg::kExportTitle)) return std::nullopt;
    return choices;
}

const tOutcome& RunExportAllTextures(tCommandContext& ctx, const tExportTexturesChoices& choices) {
    const auto form = ExportForm(ctx);
    tExportRun run;
    run.scheme = DdsScheme(choices.scheme);
    if (!form || !ctx.doc.Stream().IsOpen() || !run.scheme) return ctx.desktop.Outcome();
    const std::string name = *form == eExportForm::One ? ObjectName(ctx.doc, ctx.kind) : FileNameOf(ctx.itemText);
    run.schemeIndex = choices.scheme;
    run.png = choices.png;
    run.mipmaps = choices.mipmaps;
    run.folder = choices.folder;
    run.subfolders.emplace(run.folder);
    run.only = choices.textures;
    run.loose = *form == eExportForm::Loose;
    run.inputs.Add(ctx.doc.Path());
    if (*form == eExportForm::All)
        ExportEveryXpr(ctx, run);
    else if (!ExportOneXpr(ctx, *form == eExportForm::Loose, name, run))
        return ctx.desktop.Outcome();
    run.Finish();
    ReportExport(ctx.desktop, run);
    return ctx.desktop.Outcome();
}

void ExportAllTextures(tCommandContext& ctx) {
    if (const auto choices = AskExportAllTextures(ctx)) RunExportAllTextures(ctx, *choices);
}

std::optional<tImportTexturesChoices> AskImportTextures(tCommandContext& ctx) {
    if (!ImportOffered(ctx)) return std::nullopt;
    if (ctx.selectItem) ctx.selectItem();
    cDesktop& desktop = ctx.desktop;
    std::optional<tImportTexturesChoices> choices;
    const auto answer = desktop.AskDdsType(false);
    if (answer && DdsScheme(answer->scheme)) {
        choices = tImportTexturesChoices{answer->scheme, answer->checkSizes, answer->mipmaps, {},
                                         ctx.givenNames, ctx.givenXprObject, ctx.givenTextures};
        // A folder given with the command (files dropped onto the tree) is taken without the chooser.
        if (ctx.givenFolder)
            choices->folder = *ctx.givenFolder;
        else if (!PickFolder(desktop, choices->folder, texmsg::kImportKey, texmsg::kImportTitle))
            choices.reset();
    }
    if (!choices) {
        tImportCounts none;
        ShowImportEnd(ctx, true, none);
    }
    return choices;
}

const tOutcome& RunImportTextures(tCommandContext& ctx, const tImportTexturesChoices& choices) {
    if (!ImportOffered(ctx)) return ctx.desktop.Outcome();
    tImportCounts counts;
    const bool aborted = !DdsScheme(choices.scheme) || !cTextureImport(ctx, choices, counts).Run();
    ShowImportEnd(ctx, aborted, counts);
    return ctx.desktop.Outcome();
}

void ImportTextures(tCommandContext& ctx) {
    if (const auto choices = AskImportTextures(ctx)) RunImportTextures(ctx, *choices);
}

}  // namespace quillon
