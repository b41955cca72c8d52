/* The public header is plain C: it must compile as C and keep its layout. */
#include "zel_dll.h" /* first: the header stands on its own */

/* offsetof */
#include <stddef.h>

_Static_assert(sizeof(ZelResult) == 4, "ZelResult is 32 bits");
_Static_assert(sizeof(DevInitSetting) == 16, "four 32-bit words");
_Static_assert(offsetof(DevInitSetting, triggerMode) == 12, "word 3 is the trigger mode");
_Static_assert((ZEL_E_TRANSFER & 0x80000000u) != 0, "errors have the top bit set");

int main(void) {
  return ZEL_OK == 0 && ZEL_E_FAIL == 0x8000FFFFu ? 0 : 1;
}
