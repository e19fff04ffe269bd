// Whole images of DXT1 and DXT5 blocks decoded with the processor's vector instructions.
// The output is the same to the bit as the pure block decoders' (texture/dds_decoder.h):
// the same palettes, divisions rounded down, 5:6:5 widened by shifting. SSE2 is there on
// every x86-64 processor; AVX2 is taken when the processor says it has it (asked once, at
// run time), so one build runs everywhere and as fast as the machine allows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quillon::dxt {

enum class eVectorCode { Scalar, Sse2, Avx2 };

// The fastest code this processor runs: Avx2 where it has it, Sse2 on any other x86-64
// processor, Scalar elsewhere.
eVectorCode FastestVectorCode();
// Whether this processor runs code.
bool Runs(eVectorCode code);

// Decodes the whole blocks of a width x height image (width / 4 blocks a row, height / 4
// rows, one after the other from src) into dst, width pixels a row; what no whole block
// covers is left untouched. code must be one the processor runs (Scalar always is).
void DecodeColourBlocks(eVectorCode code, const uint8_t* src, uint32_t* dst, size_t width, size_t height);  // DXT1
void DecodeInterpolatedAlphaBlocks(eVectorCode code, const uint8_t* src, uint32_t* dst, size_t width,
                                   size_t height);  // DXT4, DXT5

}  // namespace quillon::dxt
