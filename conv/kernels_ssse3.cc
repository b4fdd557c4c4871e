// The SSSE3 kernel set (compiled with -mssse3).
#include "kivconv/block_walk.h"
#include "kivconv/kernel_sets.h"
#include "kernels_ssse3_blocks.h"

namespace kivconv {

using Ssse3Set = BlockKernels<Ssse3>;
const Kernels kSsse3Kernels = {"ssse3", Ssse3Set::hex_encode, Ssse3Set::hex_decode,
                               Ssse3Set::base64_encode, Ssse3Set::base64_decode};

}  // namespace kivconv
