// Pieces of the demo set that `quillon-cli make-demo` writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

struct tDemoFile {
    std::string name;            // object name inside the demo archive, and loose file name
    std::vector<uint8_t> bytes;
    std::string description;     // line for objects.txt; empty for none
};

// XPR objects of the demo (textures of several kinds, a model, an unsupported texture).
std::vector<tDemoFile> DemoXprFiles();

// The demo's model XPR and the CAT object that belongs to it (the name up to ".xpr",
// followed by ".cat").
inline constexpr const char* kDemoModelXprName = "stage01.xpr";
inline constexpr const char* kDemoModelCatName = "stage01.cat";

// Writes the whole demo set into dir: demo.afs, loose samples and objects.txt.
void WriteDemo(const std::string& dir);

}  // namespace quillon
