// `quillon-cli list` for an XPR: its textures, vertex buffers and model, as text or JSON.
// What the parse refuses (textures in unsupported formats, unhandled vertex buffers) is
// listed on stderr in the program's own message texts.
#include "cli/list_xpr.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "xpr/xpr_file.h"

namespace quillon::cli {

namespace {
std::string Hex(uint32_t v) {
    // "0x", eight digits and the ending zero take 11 of the 16 bytes.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// Strips line ends from the end only, since the caller adds its own; breaks inside the text stay.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}
}  // namespace

// Gathers everything into JSON values first, then either dumps them or prints the text listing
// from those same values. A key renamed in the first half must therefore be renamed in the second.
// The result is 0 even when the parse left messages; those only go to stderr.
int ListXprObject(const std::vector<uint8_t>& bytes, bool json, bool doa3) {
    cXprFile xpr;
    xpr.SetLayout(doa3);
    // The size handed to the parser is 32 bits wide, so a longer buffer is capped instead of
    // wrapped: a plain cast would turn 0x100000010 bytes into 16.
    const uint32_t size = bytes.size() > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes.size());
    xpr.ParseBytes(bytes.data(), size, true, false);
    // Kept off stdout so that the JSON there stays parseable.
    for (const auto& m : xpr.Messages()) std::cerr << m.caption << ": " << Trimmed(m.text) << "\n";

    nlohmann::json textures = nlohmann::json::array(), buffers = nlohmann::json::array();
    for (size_t i = 0; i < xpr.Textures().size(); ++i) {
        const auto& t = xpr.Textures()[i];
        textures.push_back({{"number", i},
                            {"fourcc", std::string(t.fourCc)},
                            {"width", t.width},
                            {"height", t.height},
                            {"mipmaps", t.mipCount},
                            {"dataSize", t.dataSize},
                            {"formatWord", Hex(t.formatWord)}});
    }
    for (size_t i = 0; i < xpr.VertexBuffers().size(); ++i) {
        const auto& v = xpr.VertexBuffers()[i];
        buffers.push_back({{"number", i},
                           {"vertexKind", v.vertexKind},
                           {"vertexCount", v.meshWords[0]},
                           {"dataSize", v.dataSize}});
    }
    // Stays null when the parse found no user data: the JSON then has "model": null and the text
    // says "model: none". Only the first user data entry is listed.
    nlohmann::json model = nullptr;
    if (!xpr.UserData().empty()) {
        const auto& ud = xpr.UserData().front();
        nlohmann::json meshes = nlohmann::json::array();
        for (size_t i = 0; i < ud.meshes.size(); ++i) {
            nlohmann::json mats = nlohmann::json::array();
            for (const auto& m : ud.meshes[i].materials) {
                // The two layouts give a material different keys. The text listing below tests the
                // same doa3, so it asks only for keys that were stored here. In the standard
                // layout bit0 is the lowest bit of word 0: a word of 5 gives true, 4 gives false.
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
        // meshCount is what MeshCount() reports, while the text listing prints the number of
        // entries in the meshes array.
        model = {{"layout", doa3 ? "doa3" : "standard"}, {"meshCount", ud.MeshCount()}, {"meshes", meshes}};
    }

    if (json) {
        // nlohmann::json keeps object keys sorted by name, so the output starts with "model"
        // whatever the order written here.
        nlohmann::json out = {{"textures", textures}, {"vertexBuffers", buffers}, {"model", model}};
        std::cout << out.dump(2) << "\n";
        return 0;
    }
    std::cout << "textures: " << textures.size() << "\n";
    // get<std::string>() matters for the text fields: streaming a JSON string directly would print
    // it with its quotes.
    for (const auto& t : textures)
        std::cout << "  " << t["number"].get<size_t>() << "  " << t["fourcc"].get<std::string>() << "  "
                  << t["width"].get<uint32_t>() << "x" << t["height"].get<uint32_t>() << "  mipmaps "
                  << t["mipmaps"].get<uint32_t>() << "  size " << t["dataSize"].get<uint32_t>() << "  format "
                  << t["formatWord"].get<std::string>() << "\n";
    std::cout << "vertex buffers: " << buffers.size() << "\n";
    for (const auto& v : buffers)
        std::cout << "  " << v["number"].get<size_t>() << "  kind " << v["vertexKind"].get<uint32_t>() << "  vertices "
                  << v["vertexCount"].get<uint32_t>() << "  size " << v["dataSize"].get<uint32_t>() << "\n";
    // Must return before the lines below, which index into model as an object.
    if (model.is_null()) {
        std::cout << "model: none\n";
        return 0;
    }
    std::cout << "model (" << model["layout"].get<std::string>() << " layout): " << model["meshes"].size()
              << " meshes\n";
    for (const auto& m : model["meshes"]) {
        std::cout << "  mesh " << m["number"].get<size_t>() << ": " << m["materials"].size() << " materials\n";
        // Materials carry no number of their own in the JSON, so k counts their place in the
        // array, from 0 again for each mesh.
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
    return 0;
}

}  // namespace quillon::cli
