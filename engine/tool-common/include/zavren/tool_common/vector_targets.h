// The targets every vector form is compiled for: AVX2 and AVX-512 (Highway's AVX3) whatever the
// compiler's baseline, which is compiled as well; not the SSE ones in between, which no vector
// path takes. A file of vector forms includes this before hwy/foreach_target.h:
//
//   #include "zavren/tool_common/vector_targets.h"
//   #undef HWY_TARGET_INCLUDE
//   #define HWY_TARGET_INCLUDE "this_file.cpp"
//   #include <hwy/foreach_target.h>  // IWYU pragma: keep
//   #include <hwy/highway.h>
#ifndef HWY_COMPILE_ALL_ATTAINABLE
#define HWY_COMPILE_ALL_ATTAINABLE
#endif
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif
