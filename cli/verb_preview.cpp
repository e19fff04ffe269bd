// preview FILE NUMBER OUT.png [--object I] [--alpha-blend]: texture NUMBER of an XPR decoded
// as the XPR Tune preview decodes it and written as an RGBA PNG at the texture's size.
// Without --alpha-blend the PNG holds the decoded pixels with their alpha; with it, the
// pixels blended over the preview's grey (90, 90, 90), opaque, as the preview shows them.
// With --object I, FILE is an archive and I the index of an XPR object in it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "texture/png_file.h"
#include "app/preview.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "texture/dds_decoder.h"
#include "xpr/xpr_file.h"

namespace quillon::cli {
namespace {

// Turns one texture of an XPR into a PNG. Run parses the XPR from a whole file or from one archive
// entry, rebuilds the chosen texture as a DDS image in memory, decodes that image and writes the
// pixels, blended first if asked. Each stage is checked before the next one starts, and a failure
// returns at once with its own reason. The output folder is dealt with only when decoded pixels
// are ready.
struct tPreviewArgs {
    std::string file;
    int number = 0;
    std::string out;
    // Optional because 0 is a valid object index; unset means FILE is read as a loose XPR.
    std::optional<uint32_t> object;
    bool blend = false;
    tCommonOptions common;
};

// One text serves for an empty DDS image, a decoder failure, lack of memory and a zero-sized
// result. The fixed part takes 44 characters and a 32-bit int at most 11, so 96 bytes hold it with
// the terminator.
std::string DecodeError(int number) {
    char text[96];
    std::snprintf(text, sizeof text, "Error processing image %d in dds decompression", number);
    return text;
}

int Run(const tPreviewArgs& a) {
    cConsoleDesktop desktop;
    cVerbRun run("preview", a.common, desktop);
    if (!run.Input(a.file) || !run.OutputIsNoInput(a.out, {a.file})) return run.Finish(kExitFailed);
    cBinaryFile stream(a.file, cBinaryFile::eMode::Read);
    if (!stream.IsOpen()) return run.Refuse(OpenFailedText(a.file, false));
    cXprFile xpr;
    try {
        if (a.object) {
            cAfsFile afs;
            if (!afs.Load(stream)) return run.Refuse(a.file + " is not a valid afs file");
            const uint32_t i = *a.object;
            // The index must pass both limits, since the count and the table's length are asked
            // for separately and the next step indexes the table itself.
            if (i >= afs.Count() || i >= afs.Table().size())
                return run.Refuse(NoObjectText(i, afs.Count()));
            const AfsTableEntry e = afs.Table()[i];
            // An empty entry has to stop here: offset 0 with size 0 is exactly what the loose-file
            // branch passes to Parse for a whole file, so such an entry would be parsed as if the
            // archive were an XPR.
            if (e.offset == 0 || e.size == 0) return run.Refuse("Object " + std::to_string(i) + " is empty");
            xpr.Parse(stream, e.offset, e.size, false, true);
        } else {
            xpr.Parse(stream, 0, 0, false, true);
        }
    } catch (const cQuillonError& e) {
        // Covers both the archive load and the parse; the code is the only detail passed on.
        return run.Refuse("Error " + std::to_string(e.Code()));
    }
    const auto& textures = xpr.Textures();
    if (textures.empty()) return run.Refuse("No recognized textures");
    // With 3 textures, 0 to 2 pass and 3 is refused. The sign is tested before the cast to size_t,
    // and the empty case above keeps size() - 1 from wrapping round.
    if (a.number < 0 || size_t(a.number) >= textures.size())
        return run.Refuse("No texture " + std::to_string(a.number) + ": the xpr has textures 0 to " +
                          std::to_string(textures.size() - 1));
    const cXprTexture& t = textures[size_t(a.number)];
    // Tested before the DDS image is built, so a refused size costs no decoding; an empty text
    // means go on.
    const std::string tooLarge = PreviewSizeRefusal(a.number, t.width, t.height);
    if (!tooLarge.empty()) return run.Refuse(tooLarge);

    cDdsDecoder decoder;
    try {
        const std::vector<uint8_t> image = t.BuildDdsImage();
        // The order matters: Load runs only on a non-empty image, and Decode only after a
        // successful Load.
        if (image.empty() || !decoder.Load(image) || !decoder.Decode()) return run.Refuse(DecodeError(a.number));
    } catch (const std::bad_alloc&) {
        return run.Refuse(DecodeError(a.number));
    }
    // The size is taken from the decoder, where the pixels come from, and not from the texture's
    // header fields.
    const uint32_t w = decoder.Width(), h = decoder.Height();
    if (w == 0 || h == 0) return run.Refuse(DecodeError(a.number));
    if (!run.OutputFileFolder(a.out)) return run.Finish(kExitFailed);
    bool written;
    if (a.blend) {
        const std::vector<uint32_t> blended = BlendOverGrey(decoder.Pixels(), w, h);
        written = WritePng(a.out, blended, w, h);
    } else {
        written = WritePng(a.out, decoder.Pixels(), w, h);
    }
    if (!written) return run.Refuse("Cannot write " + a.out);
    desktop.Message("Wrote " + a.out + " (texture " + std::to_string(a.number) + ", " + std::to_string(w) + "x" +
                        std::to_string(h) + ", " + t.FormatName() +
                        (a.blend ? ", blended over grey" : "") + ")",
                    "Preview", eButtons::Ok, eIcon::None);
    return run.Finish(kExitOk);
}

tRunner Setup(CLI::App& sub) {
    auto a = std::make_shared<tPreviewArgs>();
    sub.add_option("FILE", a->file, "loose .xpr file, or an archive with --object")->required();
    sub.add_option("NUMBER", a->number, "texture number, from 0")->required();
    sub.add_option("OUT", a->out, "PNG file to write (its folder is made when missing)")->required();
    AddObject(sub, a->object, "the XPR object");
    sub.add_flag("--alpha-blend", a->blend, "blend over the preview's grey background, as \"Alpha Blend\" does");
    AddQuiet(sub, a->common);
    AddJson(sub, a->common);
    AddForce(sub, a->common);
    sub.footer("Example: quillon-cli preview demo.afs 0 texture.png --object 2 --alpha-blend");
    return [a] { return Run(*a); };
}
cVerbRegistrar reg("preview", "Write texture NUMBER of an XPR as the preview shows it, as an RGBA PNG", Setup);

}  // namespace
}  // namespace quillon::cli
