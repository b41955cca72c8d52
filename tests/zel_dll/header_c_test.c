/* The public header is plain C: it must compile as strict ISO C99 and C11
 * (the build adds -pedantic-errors) and keep its layout. */
#include "zel_dll.h" /* first: the header stands on its own */

/* offsetof */
#include <stddef.h>

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#else
/* C99 has no _Static_assert: an array of negative size stops the build. */
#define LAYOUT_NAME2(line) layout_assert_##line
#define LAYOUT_NAME(line) LAYOUT_NAME2(line)
#define LAYOUT_ASSERT(cond, what) typedef char LAYOUT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif

LAYOUT_ASSERT(sizeof(ZelResult) == 4, "ZelResult is 32 bits");
LAYOUT_ASSERT(sizeof(DevInitSetting) == 16, "four 32-bit words");
LAYOUT_ASSERT(offsetof(DevInitSetting, triggerMode) == 12, "word 3 is the trigger mode");
LAYOUT_ASSERT((ZEL_E_TRANSFER & 0x80000000u) != 0, "errors have the top bit set");

int main(void) {
  return ZEL_OK == 0 && ZEL_E_FAIL == 0x8000FFFFu ? 0 : 1;
}
