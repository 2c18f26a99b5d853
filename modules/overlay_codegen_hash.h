/* Identity of the code generator that modules in this cache tag were built
 * with. The toolchain's include folder carries a copy of this header; the
 * background compiler compares the number below with the runtime's own. */
#ifndef KELVANTOR_OVERLAY_CODEGEN_HASH_H
#define KELVANTOR_OVERLAY_CODEGEN_HASH_H

#define PSX_OVERLAY_CODEGEN_HASH 0x976CEF21u
#define PSX_OVERLAY_CODEGEN_VER 19

#endif
