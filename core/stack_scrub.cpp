#include "core/stack_scrub.h"

#include <cstring>

namespace vok::core {
namespace {

// Key bytes also stay in the vector registers that copied them, and the
// dynamic linker's lazy binding saves every vector register onto the stack
// (xsave) the next time an unresolved function is called, often high in a
// pool thread's stack where no scrub below a frame reaches. They are all
// caller-saved, so clearing them here costs the caller nothing.
void clearVectorRegisters() noexcept {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        // Registers 16 to 31 exist only with AVX-512; the compiler never keeps
        // values in them without it, so they need no clobbers.
        __asm__ __volatile__(
            "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
            "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
            "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
            "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
            "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
            "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
            "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
            "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
                : "memory");
    }
    if (__builtin_cpu_supports("avx")) {
        __asm__ __volatile__("vzeroall" ::
                                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else {
        __asm__ __volatile__(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
            "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
            "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
            "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
                : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                  "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
}

}  // namespace

// Never inlined, so its buffer lies below the frame that called it, where the
// library's frames were. memset with a compiler barrier after it is about
// twenty times faster than a volatile byte loop and cannot be dropped: the
// barrier says the buffer's memory is read. Not instrumented: the sanitizer's
// redzones around the buffer would otherwise keep the bytes just below the
// caller, where the library's first frame was, out of its reach.
__attribute__((noinline, no_sanitize("address"))) void scrubStack() noexcept {
    unsigned char region[STACK_SCRUB_BYTES];
    std::memset(region, 0, sizeof region);
    __asm__ __volatile__("" : : "r"(region) : "memory");
    clearVectorRegisters();
}

}  // namespace vok::core
