// decode FILE.dds OUT.png: decodes a DXT1 to DXT5 DDS file as the preview does and writes
// the pixels, alpha included, as an RGBA PNG.
#include <memory>
#include <string>
#include <vector>

#include "texture/png_file.h"
#include "cli/verb_common.h"
#include "cli/verbs.h"
#include "core/binary_file.h"
#include "texture/dds_decoder.h"

namespace quillon::cli {
namespace {

// Far above the largest texture (4096 x 4096 DXT5 with every mip-map level is under
// 23 MiB), so no real file is refused, and a huge file is never read into memory.
constexpr int64_t kMaxDdsBytes = int64_t(128) << 20;

int Run(const std::string& in, const std::string& out, const tCommonOptions& common) {
    cConsoleDesktop desktop;
    cVerbRun run("decode", common, desktop);
    if (!run.Input(in) || !run.OutputIsNoInput(out, {in})) return run.Finish(kExitFailed);
    cBinaryFile f(in, cBinaryFile::eMode::Read);
    if (!f.IsOpen()) return run.Refuse("Cannot open " + in);
    const int64_t length = f.Length();
    if (length < 0) return run.Refuse("Cannot read " + in);
    if (length > kMaxDdsBytes) return run.Refuse("Cannot decode " + in + ": too large for a DDS texture");
    std::vector<uint8_t> image(static_cast<size_t>(length));
    if (f.Read(image.data(), image.size()) != image.size()) return run.Refuse("Cannot read " + in);
    f.Close();

    cDdsDecoder decoder;
    if (const tReadResult r = decoder.Load(image); !r) return run.Refuse("Cannot decode " + in + ": " + r.reason);
    decoder.Decode();
    if (decoder.Width() == 0 || decoder.Height() == 0)
        return run.Refuse("Cannot decode " + in + ": the image has no pixels");
    if (!run.OutputFileFolder(out)) return run.Finish(kExitFailed);
    if (!WritePng(out, decoder.Pixels(), decoder.Width(), decoder.Height())) return run.Refuse("Cannot write " + out);
    desktop.Message("Wrote " + out + " (" + std::to_string(decoder.Width()) + "x" + std::to_string(decoder.Height()) +
                        ", DXT" + std::to_string(decoder.Kind()) + ")",
                    "Decode", eButtons::Ok, eIcon::None);
    return run.Finish(kExitOk);
}

tRunner Setup(CLI::App& sub) {
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto common = std::make_shared<tCommonOptions>();
    sub.add_option("FILE", *in, "DDS file (DXT1 to DXT5)")->required();
    sub.add_option("OUT", *out, "PNG file to write (its folder is made when missing)")->required();
    AddQuiet(sub, *common);
    AddJson(sub, *common);
    AddForce(sub, *common);
    sub.footer("Example: quillon-cli decode texture.dds texture.png");
    return [in, out, common] { return Run(*in, *out, *common); };
}
cVerbRegistrar reg("decode", "Decode a DXT1 to DXT5 DDS file to an RGBA PNG", Setup);

}  // namespace
}  // namespace quillon::cli
