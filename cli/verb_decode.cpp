// decode FILE.dds OUT.png: decodes a DXT1 to DXT5 DDS file as the preview does and writes
// the pixels, alpha included, as an RGBA PNG.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "texture/png_file.h"
#include "cli/verbs.h"
#include "core/binary_file.h"
#include "texture/dds_decoder.h"

namespace quillon::cli {
namespace {

// Far above the largest texture (4096 x 4096 DXT5 with every mip-map level is under
// 23 MiB), so no real file is refused, and a huge file is never read into memory.
constexpr int64_t kMaxDdsBytes = int64_t(128) << 20;

int Run(const std::string& in, const std::string& out) {
    cBinaryFile f(in, cBinaryFile::eMode::Read);
    if (!f.IsOpen()) {
        std::cerr << "Cannot open " << in << "\n";
        return kExitFailed;
    }
    const int64_t length = f.Length();
    if (length < 0) {
        std::cerr << "Cannot read " << in << "\n";
        return kExitFailed;
    }
    if (length > kMaxDdsBytes) {
        std::cerr << "Cannot decode " << in << ": too large for a DDS texture\n";
        return kExitFailed;
    }
    std::vector<uint8_t> image(static_cast<size_t>(length));
    if (f.Read(image.data(), image.size()) != image.size()) {
        std::cerr << "Cannot read " << in << "\n";
        return kExitFailed;
    }
    f.Close();

    cDdsDecoder decoder;
    if (!decoder.Load(image)) {
        std::cerr << "Cannot decode " << in << ": " << decoder.LoadError() << "\n";
        return kExitFailed;
    }
    decoder.Decode();
    if (decoder.Width() == 0 || decoder.Height() == 0) {
        std::cerr << "Cannot decode " << in << ": the image has no pixels\n";
        return kExitFailed;
    }
    if (!WritePng(out, decoder.Pixels(), decoder.Width(), decoder.Height())) {
        std::cerr << "Cannot write " << out << "\n";
        return kExitFailed;
    }
    std::cout << "Wrote " << out << " (" << decoder.Width() << "x" << decoder.Height() << ", DXT"
              << decoder.Kind() << ")\n";
    return kExitOk;
}

tRunner Setup(CLI::App& sub) {
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    sub.add_option("FILE", *in, "DDS file (DXT1 to DXT5)")->required();
    sub.add_option("OUT", *out, "PNG file to write")->required();
    sub.footer("Example: quillon-cli decode texture.dds texture.png");
    return [in, out] { return Run(*in, *out); };
}
cVerbRegistrar reg("decode", "Decode a DXT1 to DXT5 DDS file to an RGBA PNG", Setup);

}  // namespace
}  // namespace quillon::cli
