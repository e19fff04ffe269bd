// The parts of the single-header libraries a build without libpng or libsquish uses in their
// place (the Windows cross build): the PNG reader and the DXT block fitter. Compiled here
// alone, without the project's warnings, which these headers were not written for.
#if QUILLON_HAVE_STB_IMAGE
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#endif

#if QUILLON_HAVE_STB_DXT
#include <string.h>  // the implementation uses memcpy without including it
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>
#endif
