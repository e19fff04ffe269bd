// preview FILE NUMBER OUT.png [--object I] [--alpha-blend]: texture NUMBER of an XPR decoded
// as the XPR Tune preview decodes it and written as an RGBA PNG at the texture's size.
// Without --alpha-blend the PNG holds the decoded pixels with their alpha; with it, the
// pixels blended over the preview's grey (90, 90, 90), opaque, as the preview shows them.
// With --object I, FILE is an archive and I the index of an XPR object in it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "texture/png_file.h"
#include "app/preview.h"
#include "cli/verbs.h"
#include "core/afs_file.h"
#include "core/binary_file.h"
#include "core/error.h"
#include "texture/dds_decoder.h"
#include "xpr/xpr_file.h"

namespace quillon::cli {
namespace {

struct tPreviewArgs {
    std::string file;
    int number = 0;
    std::string out;
    std::optional<uint32_t> object;
    bool blend = false;
};

std::string DecodeError(int number) {
    char text[96];
    std::snprintf(text, sizeof text, "Error processing image %d in dds decompression", number);
    return text;
}

int Run(const tPreviewArgs& a) {
    cBinaryFile stream(a.file, cBinaryFile::eMode::Read);
    if (!stream.IsOpen()) {
        std::cerr << "Unable to open " << a.file << "\n";
        return kExitFailed;
    }
    cXprFile xpr;
    try {
        if (a.object) {
            cAfsFile afs;
            if (afs.Load(stream) != cAfsFile::kOk) {
                std::cerr << a.file << " is not a valid afs file\n";
                return kExitFailed;
            }
            const uint32_t i = *a.object;
            if (i >= afs.Count() || i >= afs.Table().size()) {
                std::cerr << "No object " << i << " in " << a.file << "\n";
                return kExitFailed;
            }
            const AfsTableEntry e = afs.Table()[i];
            if (e.offset == 0 || e.size == 0) {
                std::cerr << "Object " << i << " is empty\n";
                return kExitFailed;
            }
            xpr.Parse(stream, e.offset, e.size, false, true);
        } else {
            xpr.Parse(stream, 0, 0, false, true);
        }
    } catch (const cQuillonError& e) {
        std::cerr << "Error " << e.Code() << "\n";
        return kExitFailed;
    }
    const auto& textures = xpr.Textures();
    if (textures.empty()) {
        std::cerr << "No recognized textures\n";
        return kExitFailed;
    }
    if (a.number < 0 || size_t(a.number) >= textures.size()) {
        std::cerr << "No texture " << a.number << ": the xpr has textures 0 to " << textures.size() - 1 << "\n";
        return kExitFailed;
    }
    const cXprTexture& t = textures[size_t(a.number)];
    const std::string tooLarge = PreviewSizeRefusal(a.number, t.width, t.height);
    if (!tooLarge.empty()) {
        std::cerr << tooLarge << "\n";
        return kExitFailed;
    }

    cDdsDecoder decoder;
    try {
        const std::vector<uint8_t> image = t.BuildDdsImage();
        if (image.empty() || !decoder.Load(image) || !decoder.Decode()) {
            std::cerr << DecodeError(a.number) << "\n";
            return kExitFailed;
        }
    } catch (const std::bad_alloc&) {
        std::cerr << DecodeError(a.number) << "\n";
        return kExitFailed;
    }
    const uint32_t w = decoder.Width(), h = decoder.Height();
    if (w == 0 || h == 0) {
        std::cerr << DecodeError(a.number) << "\n";
        return kExitFailed;
    }
    bool written;
    if (a.blend) {
        const std::vector<uint32_t> blended = BlendOverGrey(decoder.Pixels(), w, h);
        written = WritePng(a.out, blended, w, h);
    } else {
        written = WritePng(a.out, decoder.Pixels(), w, h);
    }
    if (!written) {
        std::cerr << "Cannot write " << a.out << "\n";
        return kExitFailed;
    }
    std::cout << "Wrote " << a.out << " (texture " << a.number << ", " << w << "x" << h << ", " << t.fourCc
              << (a.blend ? ", blended over grey" : "") << ")\n";
    return kExitOk;
}

tRunner Setup(CLI::App& sub) {
    auto a = std::make_shared<tPreviewArgs>();
    sub.add_option("FILE", a->file, "loose .xpr file, or an archive with --object")->required();
    sub.add_option("NUMBER", a->number, "texture number, from 0")->required();
    sub.add_option("OUT", a->out, "PNG file to write")->required();
    sub.add_option("--object", a->object, "index of the XPR object inside an archive");
    sub.add_flag("--alpha-blend", a->blend, "blend over the preview's grey background, as \"Alpha Blend\" does");
    sub.footer("Example: quillon-cli preview demo.afs 0 texture.png --object 2 --alpha-blend");
    return [a] { return Run(*a); };
}
cVerbRegistrar reg("preview", "Write texture NUMBER of an XPR as the preview shows it, as an RGBA PNG", Setup);

}  // namespace
}  // namespace quillon::cli
