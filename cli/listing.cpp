#include "cli/listing.h"

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/xpr_source.h"
#include "cli/console_desktop.h"

namespace quillon::cli {

namespace {
std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// The arguments go to snprintf as they are, so each must have the type its conversion in fmt asks
// for. Text beyond 127 characters is cut.
std::string Printf(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The order is that of the channels: set s covers channels 4 * s to 4 * s + 3. MaterialJson uses
// the same names, in lower case, as its keys.
const char* const kSetNames[4] = {"Diffuse", "Ambient", "Specular", "Emissive"};

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}
}  // namespace

nlohmann::json TextureRow(const cXprFile& xpr, size_t n) {
    const auto& t = xpr.Textures()[n];
    std::string transparent, second;
    xpr.DescribeTransparency(uint32_t(n), transparent, false);
    xpr.DescribeTransparency(uint32_t(n), second, true);
    return {{"number", n},
            {"fourcc", std::string(t.fourCc, strnlen(t.fourCc, 4))},
            {"format", t.FormatName()},
            {"transparent", transparent},
            {xpr.IsDoa3() ? "pad26_29_30" : "transparent256", second},
            {"width", t.width},
            {"height", t.height},
            {"mipmaps", t.mipCount},
            {"dataSize", t.dataSize},
            {"formatWord", Hex(t.formatWord)}};
}

nlohmann::json ListXpr(const std::vector<uint8_t>& bytes, bool doa3, cConsoleDesktop& desktop) {
    cXprFile xpr;
    xpr.SetLayout(doa3);
    const uint32_t size = bytes.size() > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes.size());
    xpr.ParseBytes(bytes.data(), size, true, false);
    // What the parse reports: damage that leaves the listing incomplete is an error (the verb
    // fails); user data that is readable but no model is a note beside a complete listing.
    for (const auto& m : xpr.Messages()) {
        if (m.damage)
            desktop.Remark(Trimmed(m.text), XprMessageCaption(m), m.error);
        else
            desktop.Remark("The user data is no model this program reads (" + Trimmed(m.text) + ")", "Note");
    }

    nlohmann::json textures = nlohmann::json::array(), buffers = nlohmann::json::array();
    for (size_t i = 0; i < xpr.Textures().size(); ++i) textures.push_back(TextureRow(xpr, i));
    for (size_t i = 0; i < xpr.VertexBuffers().size(); ++i) {
        const auto& v = xpr.VertexBuffers()[i];
        buffers.push_back({{"number", i},
                           {"vertexKind", v.vertexKind},
                           {"vertexCount", v.meshWords[0]},
                           {"dataSize", v.dataSize}});
    }
    nlohmann::json model = nullptr;
    if (!xpr.UserData().empty()) {
        const auto& ud = xpr.UserData().front();
        nlohmann::json meshes = nlohmann::json::array();
        for (size_t i = 0; i < ud.meshes.size(); ++i) {
            nlohmann::json mats = nlohmann::json::array();
            for (const auto& m : ud.meshes[i].materials) {
                if (doa3)
                    mats.push_back({{"texture", m.TextureNumber()},
                                    {"flags", {m.Word(26), m.Word(28), m.Word(29)}}});
                else
                    mats.push_back({{"texture", m.TextureNumber()},
                                    {"transparency", m.Word(30)},
                                    {"bit0", (m.Word(0) & 1u) != 0}});
            }
            meshes.push_back({{"number", i}, {"materials", mats}});
        }
        model = {{"meshCount", ud.MeshCount()}, {"meshes", meshes}};
    }
    return {{"layout", doa3 ? "doa3" : "standard"}, {"textures", textures}, {"vertexBuffers", buffers}, {"model", model}};
}

void PrintTextureRow(const nlohmann::json& t, bool doa3) {
    std::cout << "  " << t["number"].get<size_t>() << "  " << t["format"].get<std::string>() << "  "
              << t["width"].get<uint32_t>() << "x" << t["height"].get<uint32_t>() << "  transparent "
              << t["transparent"].get<std::string>() << "  "
              << (doa3 ? "pad 26,29,30 " + t["pad26_29_30"].get<std::string>()
                       : "transparent 256 " + t["transparent256"].get<std::string>())
              << "  mipmaps " << t["mipmaps"].get<uint32_t>() << "  size " << t["dataSize"].get<uint32_t>()
              << "  format " << t["formatWord"].get<std::string>() << "\n";
}

void PrintXprListing(const nlohmann::json& listing) {
    const bool doa3 = listing["layout"] == "doa3";
    const auto& textures = listing["textures"];
    std::cout << "textures: " << textures.size() << "\n";
    for (const auto& t : textures) PrintTextureRow(t, doa3);
    const auto& buffers = listing["vertexBuffers"];
    std::cout << "vertex buffers: " << buffers.size() << "\n";
    for (const auto& v : buffers)
        std::cout << "  " << v["number"].get<size_t>() << "  kind " << v["vertexKind"].get<uint32_t>() << "  vertices "
                  << v["vertexCount"].get<uint32_t>() << "  size " << v["dataSize"].get<uint32_t>() << "\n";
    const auto& model = listing["model"];
    if (model.is_null()) {
        std::cout << "model: none\n";
        return;
    }
    // The count printed is the length of the meshes array, not the meshCount value stored beside
    // it.
    std::cout << "model (" << listing["layout"].get<std::string>() << " layout): " << model["meshes"].size()
              << " meshes\n";
    for (const auto& m : model["meshes"]) {
        std::cout << "  mesh " << m["number"].get<size_t>() << ": " << m["materials"].size() << " materials\n";
        // The JSON holds no material number, so it is counted from the place in the array, from 0
        // again for each mesh.
        size_t k = 0;
        for (const auto& mat : m["materials"]) {
            std::cout << "    material " << k++ << "  texture " << mat["texture"].get<uint32_t>();
            if (doa3)
                std::cout << "  flags " << mat["flags"][0].get<uint32_t>() << "," << mat["flags"][1].get<uint32_t>()
                          << "," << mat["flags"][2].get<uint32_t>() << "\n";
            else
                std::cout << "  transparency " << mat["transparency"].get<uint32_t>() << "  bit0 "
                          << (mat["bit0"].get<bool>() ? 1 : 0) << "\n";
        }
    }
}

nlohmann::json MaterialJson(const cCatFile& cat, uint32_t k) {
    const CatMaterial& m = cat.Materials()[k];
    nlohmann::json j = {{"index", k}, {"offset", cat.MaterialOffset(k)}, {"id", m.Tag()}, {"color", m.Colour()},
                        {"a", m.A()}, {"power", m.Power()}};
    // Channel numbers run through the sets in turn: s = 2 and c = 1 read channel 9, the second
    // number of "specular".
    for (int s = 0; s < 4; ++s) {
        nlohmann::json set = nlohmann::json::array();
        for (int c = 0; c < 4; ++c) set.push_back(m.Channel(4 * s + c));
        std::string key = kSetNames[s];
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        j[key] = set;
    }
    return j;
}

// k must be a valid index. %g keeps at most six significant digits, so MaterialJson can carry more
// precision than this line.
void PrintMaterial(const cCatFile& cat, uint32_t k) {
    const CatMaterial& m = cat.Materials()[k];
    std::cout << "material\t" << k << "\tID " << m.Tag() << "\tcolor " << Printf("0x%08x", m.Colour()) << "\ta "
              << m.A();
    for (int s = 0; s < 4; ++s) {
        std::cout << '\t' << kSetNames[s];
        for (int c = 0; c < 4; ++c) std::cout << ' ' << Printf("%g", double(m.Channel(4 * s + c)));
    }
    std::cout << "\tPower " << Printf("%g", double(m.Power())) << '\n';
}

}  // namespace quillon::cli
