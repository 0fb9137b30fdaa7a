#include "platform/heap_pad.h"

#include <cstdlib> // defines __GLIBC__ on glibc, which the #ifdef below needs

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

void KeepHeapPadded()
{
#ifdef __GLIBC__
    constexpr int kHeapTopPad = 4 * 1024 * 1024;
    static const bool padded = mallopt(M_TOP_PAD, kHeapTopPad) == 1;
    (void)padded;
#endif
}

} // namespace platform
