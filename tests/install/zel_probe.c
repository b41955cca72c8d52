/* A user's program built against the installed library through pkg-config
 * alone: it opens the simulated board, reads the firmware-version text,
 * finds no board through libusb and, given an image file, reads it through
 * the installed decoder. A library built without the simulated board
 * (ZEL_PROBE_WITHOUT_SIM) is checked through libusb only. */
#define _POSIX_C_SOURCE 200112L /* setenv */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zel_dll.h>

static int check(int ok, const char *what) {
  if (!ok) fprintf(stderr, "zel_probe: %s\n", what);
  return ok ? 0 : 1;
}

int main(int argc, char **argv) {
  int failures = 0;
  ZelDevHandle handle = NULL;
  uint8_t programmed = 0;

#ifndef ZEL_PROBE_WITHOUT_SIM
  setenv("ZEL_USB_BACKEND", "sim", 1);
  setenv("ZEL_SIM_BOARD", "programmed,version=probe", 1);
  failures += check(ZelDevAlloc(0, &handle, &programmed) == ZEL_OK && handle != NULL,
                    "the simulated board does not open");
  failures += check(programmed == 1, "the simulated board is not reported programmed");
  /* The manufacturer string, as 16-bit little-endian characters. */
  uint8_t version[30];
  memset(version, 0xEE, sizeof version);
  GetFWversion(version);
  const char expected[] = "probe";
  for (size_t i = 0; i < sizeof expected; ++i) {
    failures += check(version[2 * i] == (uint8_t)expected[i] && version[2 * i + 1] == 0,
                      "wrong firmware-version text");
  }
  if (handle) failures += check(ZelDevFree(handle) == ZEL_OK, "ZelDevFree fails");
#endif

  /* An id no board has, so that a board on this machine cannot answer. */
  setenv("ZEL_USB_BACKEND", "libusb", 1);
  setenv("ZEL_USB_IDS", "ffff:fffe", 1);
  handle = NULL;
  failures += check(ZelDevAlloc(0, &handle, &programmed) == ZEL_E_NO_DEVICE && handle == NULL,
                    "libusb reports a board that is not there");

  if (argc > 1) {
    uint8_t pixels[64 * 48];
    memset(pixels, 0x5A, sizeof pixels);
    failures += check(GetGrayPixelFormat(argv[1], 64, 48, pixels) == pixels && pixels[0] == 0,
                      "the installed library does not read an image");
  }

  printf("zel_probe: %d failures\n", failures);
  return failures ? 1 : 0;
}
