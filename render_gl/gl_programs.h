// GLSL sources of the renderer's built-in programs.
#pragma once

namespace glr {

extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kFullVs;
extern const char* const kPackFs;
extern const char* const kStencilFs;
extern const char* const kPresentVs;
extern const char* const kPresentFs;

}  // namespace glr
