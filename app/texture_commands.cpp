#include "app/texture_commands.h"
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "app/item_names.h"
#include "app/texture_files.h"
#include "core/error.h"
#include "core/file_path.h"
#include "texture/png_file.h"
#include "texture/texture_encoder.h"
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

// Parses the XPR of one archive object, or of the loose file at offset 0.
void ParseAt(cXprFile& xpr, cBinaryFile& stream, bool loose, uint32_t offset, uint32_t size, bool report,
             bool texturesOnly) {
    if (loose)
        xpr.Parse(stream, 0, 0, report, texturesOnly);
    else
        xpr.Parse(stream, offset, size, report, texturesOnly);
}

// Writes the textures of one XPR and keeps the counts of the export.
struct cExportRun {
    const tDdsScheme* scheme = nullptr;
    int schemeIndex = 0;
    std::string folder;
    int exported = 0;
    std::vector<std::string> failed;
    std::vector<std::string> unsafe;
    std::vector<std::string> unreadable;  // XPR objects whose bytes could not be read
    bool png = false;      // PNG files of the decoded pixels instead of DDS files
    bool mipmaps = false;  // DDS files with every mip-map level the XPR holds
    std::vector<std::string> undecodable;  // textures no PNG could be made of: "path (why)"

    void Write(const cXprFile& xpr, const std::string& base) {
        const auto& textures = xpr.Textures();
        for (size_t i = 0; i < textures.size(); ++i) {
            std::string path = JoinPath(folder, DdsExportName(schemeIndex, base, int(i)));
            bool written = false;
            if (png) {
                path = PngNameOf(path);
                std::string why;
                written = SaveTexturePng(textures[i], path, why);
                if (!written && why != "cannot be written") {
                    undecodable.push_back(path + " (" + why + ")");
                    continue;
                }
            } else if (mipmaps && TextureLevelCount(textures[i]) > 1) {
                try {
                    written = SaveDdsWithLevels(xpr, i, path);
                } catch (const cQuillonError&) {
                    written = false;
                }
            } else {
                written = textures[i].SaveDds(path);
            }
            if (written)
                ++exported;
            else
                failed.push_back(path);
        }
    }
};

// A name is used for files only when both it and its base name stay inside the folder.
bool UsableName(const std::string& name) { return IsPlainName(name) && IsPlainName(WithoutLastExtension(name)); }

// Reads the header of a DDS file and checks that the file holds the pixel data it announces,
// as a full read would, without keeping the pixels.
bool ReadDdsShape(const std::string& path, cXprTexture& t) {
    cXprTexture read;
    if (!read.LoadDds(path, true)) return false;
    std::error_code ec;
    const uintmax_t length = fs::file_size(PathFromUtf8(path), ec);
    if (ec || length < kDdsHeaderSize || uintmax_t(read.dataSize) > length - kDdsHeaderSize) return false;
    t = read;
    return true;
}

// The raised end of an import phase: 0 cancelled, -10 a file failed the check.
struct tImportStop {
    int code;
};
constexpr int kStopCancelled = 0;
constexpr int kStopCheckFailed = -10;

struct tXprRecord {
    bool usable = false;  // false: an object whose bytes cannot be parsed (empty, at 0, past the end)
    uint32_t offset = 0;
    uint32_t size = 0;
    int index = -1;
    std::map<std::string, cXprTexture> dds;  // full path -> the header read in the search
    bool cutShort = false;  // a file meant for this XPR could not be read whole in the search
    bool unreadable = false;  // a PNG file meant for this XPR is no PNG or is damaged
};

// A PNG file takes the texture's own format: only its width and height must match. With
// "Import mip maps" a DDS file may carry as many levels as the texture has.
bool AcceptableFile(const cXprFile& xpr, int position, const std::string& path, const cXprTexture& shape,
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
    if (!png.Ok() && png.status != tPngRead::eStatus::TooLarge) {
        why = png.error;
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

void ExportAllTextures(cCommandContext& ctx) {
    enum class eForm { One, Loose, All } form;
    cDocument& doc = ctx.doc;
    if (ctx.kind >= 0) {
        if (!doc.IsArchive() || !Contains(ctx.itemText, ".xpr")) return;
        form = eForm::One;
    } else if (ctx.kind == kKindXprRoot) {
        form = eForm::Loose;
    } else if (ctx.kind == kKindArchiveRoot && doc.IsArchive()) {
        form = eForm::All;
    } else {
        return;
    }
    if (!doc.Stream().IsOpen()) return;
    if (ctx.selectItem) ctx.selectItem();
    cDesktop& desktop = ctx.desktop;
    std::string name = form == eForm::One ? ObjectName(doc, ctx.kind) : FileNameOf(ctx.itemText);

    const auto answer = desktop.AskDdsType(true);
    if (!answer) return;
    cExportRun run;
    run.schemeIndex = answer->scheme;
    run.scheme = DdsScheme(answer->scheme);
    if (!run.scheme) return;
    run.png = answer->png;
    run.mipmaps = answer->mipmaps;
    if (!PickFolder(desktop, run.folder, texmsg::kExportKey, texmsg::kExportTitle)) return;

    if (form != eForm::All) {
        if (!UsableName(name)) {
            run.unsafe.push_back(name);
        } else {
            cXprFile xpr;
            xpr.SetReporter([&desktop](const tXprMessage& m) { desktop.Message(m.text, m.caption); });
            uint32_t offset = 0, size = 0;
            const bool parse = form == eForm::Loose || ObjectExtent(doc, ctx.kind, offset, size);
            try {
                if (parse) ParseAt(xpr, doc.Stream(), form == eForm::Loose, offset, size, true, true);
            } catch (const cQuillonError& e) {
                desktop.Message(Format(texmsg::kErrorCode, e.Code()), texmsg::kError, eButtons::Ok, eIcon::Error);
                return;
            }
            run.Write(xpr, WithoutLastExtension(name));
        }
    } else {
        const cAfsFile& afs = doc.Archive();
        const int count = int(std::min<uint32_t>(afs.Count(), INT_MAX));
        auto progress = desktop.NewProgress();
        progress->Create(Format(texmsg::kExportProgress, ctx.itemText.c_str()), false);
        progress->SetRange(0, count, 1);
        for (int i = 0; i < count && !progress->IsCancelled(); ++i) {
            name = ObjectName(doc, i);
            if (!Contains(name, ".xpr")) continue;
            if (!UsableName(name)) {
                run.unsafe.push_back(name);
            } else {
                cXprFile xpr;
                uint32_t offset = 0, size = 0;
                try {
                    if (ObjectExtent(doc, i, offset, size)) xpr.Parse(doc.Stream(), offset, size, false, true);
                } catch (const cQuillonError&) {
                    // An object that cannot be read gives the textures read before the failure,
                    // and is named at the end.
                    run.unreadable.push_back(name);
                }
                run.Write(xpr, WithoutLastExtension(name));
            }
            progress->Step();
            progress->PumpEvents(true);
            progress->SetText(name);
        }
        progress.reset();
    }

    if (!run.unsafe.empty())
        desktop.Message(std::string(texmsg::kUnsafeNames).append(NameList(run.unsafe)), texmsg::kExportCaption,
                        eButtons::Ok, eIcon::Warning);
    if (!run.undecodable.empty())
        desktop.Message(std::string(texfilemsg::kCannotDecode).append(NameList(run.undecodable)),
                        texmsg::kExportCaption, eButtons::Ok, eIcon::Warning);
    if (!run.failed.empty() || !run.unreadable.empty()) {
        // A failed write or read is never followed by the count message, which reads as success.
        std::string text;
        if (!run.failed.empty()) text = std::string(texmsg::kWriteFailed) + NameList(run.failed) + "\r";
        if (!run.unreadable.empty()) text += std::string(texmsg::kReadFailed) + NameList(run.unreadable) + "\r";
        desktop.Message(text + Format(texmsg::kWrittenBeforeFailure, run.exported), texmsg::kExportCaption,
                        eButtons::Ok, eIcon::Error);
    } else if (run.exported != 0) {
        desktop.Message(Format(run.png ? texmsg::kExportedPng : texmsg::kExported, run.exported),
                        texmsg::kExportCaption);
    }
}

void ImportTextures(cCommandContext& ctx) {
    cDocument& doc = ctx.doc;
    const bool loose = ctx.kind == kKindXprRoot;
    if (!(loose || (ctx.kind == kKindArchiveRoot && doc.IsArchive()))) return;
    if (!doc.Stream().IsOpen()) return;
    if (ctx.selectItem) ctx.selectItem();
    cDesktop& desktop = ctx.desktop;
    cBinaryFile& stream = doc.Stream();

    bool aborted = false;
    int matched = 0;
    int skipped = 0;
    std::string skippedList;
    bool wrote = false;

    int scheme = 0;
    bool checkSizes = false;
    bool mipmaps = false;
    // What PNG files and mip-map levels leave to say, each shown once before the summary.
    std::vector<std::string> unreadablePng, bothFiles, levelsNotWritten, cannotImport;
    int notTaken = 0;  // matched files that were neither written nor skipped for their size
    auto notes = [&] {
        auto note = [&](std::vector<std::string>& list, const char* text, eIcon icon) {
            if (!list.empty())
                desktop.Message(std::string(text) + NameList(list), texmsg::kPartialCaption, eButtons::Ok, icon);
            list.clear();
        };
        note(cannotImport, texfilemsg::kCannotImportPng, eIcon::Error);
        note(unreadablePng, texfilemsg::kUnreadable, eIcon::Error);
        note(bothFiles, texfilemsg::kBoth, eIcon::Warning);
        note(levelsNotWritten, texfilemsg::kLevelsNotWritten, eIcon::Warning);
    };
    std::string folder;
    const auto answer = desktop.AskDdsType(false);
    if (!answer || !DdsScheme(answer->scheme)) {
        aborted = true;
    } else {
        scheme = answer->scheme;
        checkSizes = answer->checkSizes;
        mipmaps = answer->mipmaps;
        if (!PickFolder(desktop, folder, texmsg::kImportKey, texmsg::kImportTitle)) aborted = true;
    }

    auto finish = [&] {
        if (wrote && ctx.xprDataChanged) ctx.xprDataChanged();
        notes();
        if (aborted) {
            desktop.Message(texmsg::kAbort, texmsg::kCanceled, eButtons::Ok, eIcon::Warning);
        } else if (skipped > 0) {
            desktop.Message(Format(texmsg::kPartial, skipped, skippedList.c_str()), texmsg::kPartialCaption,
                            eButtons::Ok, eIcon::Warning);
        } else {
            desktop.Message(Format(texmsg::kImported, matched - notTaken), texmsg::kSuccess);
        }
    };
    if (aborted) {
        finish();
        return;
    }

    std::map<std::string, tXprRecord> table;
    auto parse = [&](cXprFile& xpr, const tXprRecord& rec) {
        if (!rec.usable) return;
        ParseAt(xpr, stream, loose, rec.offset, rec.size, false, false);
    };

    try {
        // Phase 1: the XPR table.
        if (!loose) {
            const int count = int(std::min<uint32_t>(doc.Archive().Count(), INT_MAX));
            auto progress = desktop.NewProgress();
            progress->Create(texmsg::kSearchXprProgress, false);
            progress->SetRange(0, count, 1);
            for (int i = 0; i < count && !progress->IsCancelled(); ++i) {
                const std::string name = ObjectName(doc, i);
                if (Contains(name, ".xpr")) {
                    // A later object of the same name takes the record.
                    tXprRecord rec;
                    rec.index = i;
                    rec.usable = ObjectExtent(doc, i, rec.offset, rec.size);
                    table[name] = std::move(rec);
                }
                progress->Step();
                progress->PumpEvents(true);
                progress->SetText(name);
            }
            const bool cancelled = progress->IsCancelled();
            progress.reset();
            if (cancelled) throw tImportStop{kStopCancelled};
        } else {
            tXprRecord rec;
            rec.usable = true;
            table[FileNameOf(ctx.itemText)] = std::move(rec);
        }

        // Phase 2: the DDS files of the folder, each given to the XPR its name names.
        std::vector<fs::path> files;
        {
            std::error_code ec;
            for (fs::directory_iterator it(PathFromUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code fec;
                if (!it->is_regular_file(fec)) continue;
                const std::string name = Utf8FromPath(it->path().filename());
                if (EndsWithDds(name) || IsPngName(name)) files.push_back(it->path());
            }
            std::sort(files.begin(), files.end());
        }
        {
            // A loose XPR has no object count to scale the bar by: it runs over the files.
            const int range = loose ? int(std::min<size_t>(files.size(), INT_MAX))
                                    : int(std::min<uint64_t>(uint64_t(doc.Archive().Count()) * 10, INT_MAX));
            auto progress = desktop.NewProgress();
            progress->Create(texmsg::kSearchDdsProgress, false);
            progress->SetRange(0, range, 1);
            for (size_t f = 0; f < files.size() && !progress->IsCancelled(); ++f) {
                const std::string path = Utf8FromPath(files[f]);
                const tDdsNameMatch m = MatchDdsName(scheme, Utf8FromPath(files[f].filename()));
                if (m.ignored) continue;
                if (!m.filtered) {
                    auto rec = table.end();
                    for (const std::string& xprName : m.xprNames)
                        if ((rec = table.find(xprName)) != table.end()) break;
                    cXprTexture shape;
                    const bool png = IsPngName(path);
                    std::string why;
                    if (rec != table.end() && (png ? ReadPngShape(path, shape, why) : ReadDdsShape(path, shape))) {
                        rec->second.dds[path] = shape;
                        ++matched;
                    } else if (rec != table.end() && png) {
                        // Named at the end with its reason, or, when sizes are checked, the
                        // reason the import stops.
                        rec->second.unreadable = true;
                        unreadablePng.push_back(path + " (" + why + ")");
                    } else if (rec != table.end()) {
                        // A file meant for an XPR that cannot be read whole (its pixel data cut
                        // short) is of the wrong size: skipped and named with the others at the
                        // end, or, when sizes are checked, the reason the import stops.
                        rec->second.cutShort = true;
                        ++skipped;
                        skippedList += " " + path;
                    }
                }
                progress->Step();
                progress->PumpEvents(true);
                progress->SetText(path);
            }
            const bool cancelled = progress->IsCancelled();
            progress.reset();
            if (cancelled) throw tImportStop{kStopCancelled};
        }

        // A DDS and a PNG file for the same texture: which of them was meant is not known, so
        // neither is taken, and both are named at the end.
        for (auto& [name, rec] : table) {
            std::map<int, std::vector<std::string>> byPosition;
            for (const auto& [path, shape] : rec.dds) byPosition[DdsTexturePosition(scheme, path)].push_back(path);
            for (const auto& [position, paths] : byPosition) {
                const auto pngs =
                    std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return IsPngName(p); });
                if (pngs == 0 || size_t(pngs) == paths.size()) continue;
                for (const std::string& p : paths) {
                    rec.dds.erase(p);
                    --matched;
                    bothFiles.push_back(p);
                }
            }
        }

        // Phase 3: with "Check dds file sizes ?", one wrong file stops the import before
        // anything is written.
        if (checkSizes) {
            auto progress = desktop.NewProgress();
            progress->Create(texmsg::kCheckProgress, false);
            progress->SetRange(0, matched, 1);
            for (auto it = table.begin(); it != table.end() && !progress->IsCancelled(); ++it) {
                const tXprRecord& rec = it->second;
                if (rec.cutShort || rec.unreadable) throw tImportStop{kStopCheckFailed};
                std::string last;
                if (!rec.dds.empty()) {
                    cXprFile xpr;
                    parse(xpr, rec);
                    for (const auto& [path, searched] : rec.dds) {
                        const int position = DdsTexturePosition(scheme, path);
                        if (IsPngName(path)) {
                            // The whole picture is read now, so that a damaged file stops the
                            // import before anything is written.
                            tRgbaImage picture;
                            bool wrongSize = false;
                            std::string why;
                            if (!AcceptableFile(xpr, position, path, searched, mipmaps))
                                throw tImportStop{kStopCheckFailed};
                            if (!ReadPngForTexture(path, xpr.Textures()[size_t(position)], picture, wrongSize, why)) {
                                if (!wrongSize) unreadablePng.push_back(path + " (" + why + ")");
                                throw tImportStop{kStopCheckFailed};
                            }
                        } else {
                            cXprTexture t;
                            // A file that cannot be read again is judged by what the search read.
                            if (!ReadDdsShape(path, t)) t = searched;
                            if (!AcceptableFile(xpr, position, path, t, mipmaps)) throw tImportStop{kStopCheckFailed};
                            std::vector<uint8_t> levels;
                            if (t.mipCount > 1 && !ReadDdsLevels(path, t, levels)) throw tImportStop{kStopCheckFailed};
                        }
                        last = path;
                    }
                }
                progress->Step();
                progress->PumpEvents(true);
                progress->SetText(last);
            }
            const bool cancelled = progress->IsCancelled();
            progress.reset();
            if (cancelled) throw tImportStop{kStopCancelled};
        }

        // Phase 4: each accepted file's pixels over its texture, in place.
        {
            auto progress = desktop.NewProgress();
            progress->Create(texmsg::kImportProgress, false);
            progress->SetRange(0, matched, 1);
            for (auto it = table.begin(); it != table.end() && !progress->IsCancelled(); ++it) {
                const tXprRecord& rec = it->second;
                if (rec.dds.empty()) continue;
                cXprFile xpr;
                parse(xpr, rec);
                for (auto d = rec.dds.begin(); d != rec.dds.end() && !progress->IsCancelled(); ++d) {
                    const std::string& path = d->first;
                    cXprTexture t;
                    const int position = DdsTexturePosition(scheme, path);
                    // The shape the search read decides first, so that only pixels that will be
                    // written are read; the file read now must still fit. A file that can no
                    // longer be read whole is skipped like a wrong one.
                    bool wrongSize = false;
                    if (!AcceptableFile(xpr, position, path, d->second, mipmaps)) {
                        wrongSize = true;
                    } else if (IsPngName(path)) {
                        // Into the texture's own format, with every level the texture has.
                        const cXprTexture& target = xpr.Textures()[size_t(position)];
                        tRgbaImage picture;
                        std::string why;
                        std::vector<uint8_t> levels;
                        if (!CanReadPng() || !CanEncodeTextures()) {
                            cannotImport.push_back(path);
                            ++notTaken;
                        } else if (!ReadPngForTexture(path, target, picture, wrongSize, why)) {
                            if (!wrongSize) unreadablePng.push_back(path + " (" + why + ")"), ++notTaken;
                        } else if ((levels = EncodeTextureLevels(picture, target, TextureLevelCount(target))).empty()) {
                            cannotImport.push_back(path);
                            ++notTaken;
                        } else {
                            wrote = true;
                            const tLevelsWritten r =
                                WriteTextureLevels(xpr, size_t(position), levels, TextureLevelCount(target));
                            if (!r.All())
                                levelsNotWritten.push_back(path + " (" + LevelRangeText(r.written, r.wanted) + ")");
                        }
                    } else if (!t.LoadDds(path, false) || !AcceptableFile(xpr, position, path, t, mipmaps)) {
                        wrongSize = true;
                    } else if (t.mipCount > 1) {
                        // "Import mip maps": every level the file holds, as far as the texture's room goes.
                        std::vector<uint8_t> levels;
                        if (!ReadDdsLevels(path, t, levels)) {
                            wrongSize = true;
                        } else {
                            wrote = true;
                            const tLevelsWritten r =
                                WriteTextureLevels(xpr, size_t(position), levels, TextureLevelCount(t));
                            if (!r.All())
                                levelsNotWritten.push_back(path + " (" + LevelRangeText(r.written, r.wanted) + ")");
                        }
                    } else {
                        wrote = true;
                        xpr.ReplaceTextureData(size_t(position), t.Pixels());
                    }
                    if (wrongSize) {
                        ++skipped;
                        skippedList += " " + path;
                    }
                    progress->Step();
                    progress->PumpEvents(true);
                    progress->SetText(path);
                }
            }
            const bool cancelled = progress->IsCancelled();
            progress.reset();
            if (cancelled) throw tImportStop{kStopCancelled};
        }
    } catch (const tImportStop& stop) {
        if (stop.code == kStopCancelled) {
            desktop.Message(texmsg::kMayHaveImported, texmsg::kCanceled, eButtons::Ok, eIcon::Warning);
        } else {
            notes();
            desktop.Message(texmsg::kCheckFailed, texmsg::kFailed, eButtons::Ok, eIcon::Error);
            aborted = true;
        }
    } catch (const cQuillonError&) {
        // Textures already written stay written; a write that failed may have left one half done.
        desktop.Message(std::string(texmsg::kLoadFailed) + (wrote ? texmsg::kPartlyChanged : ""), texmsg::kFailed,
                        eButtons::Ok, eIcon::Error);
        aborted = true;
    } catch (const std::bad_alloc&) {
        desktop.Message(std::string(texmsg::kLoadFailed) + (wrote ? texmsg::kPartlyChanged : ""), texmsg::kFailed,
                        eButtons::Ok, eIcon::Error);
        aborted = true;
    }
    finish();
}

}  // namespace quillon
