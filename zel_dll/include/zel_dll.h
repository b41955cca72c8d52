/* zel_dll: driver library for the ZEL DMD controller board (EZ-USB FX2 + FPGA
 * + board memory). Plain C interface; every export is listed with its ordinal
 * in zel_dll.def and made visible by exports.map.
 *
 * The handle
 *   ZelDevAlloc opens a board and returns a ZelDevHandle; ZelDevFree closes
 *   the board and releases the handle, and nothing else does. The handle is
 *   opaque. Every function taking a handle needs one that ZelDevAlloc returned
 *   and ZelDevFree has not yet released: the functions check for NULL (each
 *   block says what NULL gives) but cannot detect a released handle, which is
 *   undefined behaviour. The order on a fresh handle is: ZelDevAlloc; for a
 *   blank board ZelDownloadFirmWare, then DevReAlloc; ZelDevInquire with
 *   ZEL_INQ_DMD_TYPE before any frame transfer and before
 *   ZelDevNewFrequencySet; any other call; ZelDevFree last.
 *
 * Threads and processes
 *   Every call runs on the caller's thread and returns when its work is done;
 *   there are no callbacks. The library starts no threads of its own (the
 *   HighGUI window of ImageAddSerialNumber and TestMe may start those of its
 *   toolkit). On the libusb backend, libusb runs its event thread
 *   ("libusb_event") while a handle is open; the simulated backend has
 *   none. Images are decoded in a child process, the library's image
 *   decoder (zel-image-decoder, see the image functions below), which
 *   ZelDevAlloc and the first image call start and which stays up between
 *   calls (one per thread reading at the same time, up to the number of
 *   cores); it ends when the calling process ends. No other descriptor of the caller's reaches it.
 *   Each bulk transfer waits at most 2000 ms, each firmware-download
 *   request at most 10,000 ms; the pauses are named per call below.
 *   Calls on one handle must not overlap in time, ZelDevFree included. The
 *   per-handle "busy guard" of the guarded functions never blocks and
 *   serialises nothing, so keeping calls apart is the caller's job; a guarded
 *   function called from inside another (as the frame transfers call
 *   ZelDevControl) proceeds at once. Different handles hold separate USB
 *   contexts: handles on different boards may be used from different
 *   threads.
 *   Two values are kept for the whole process and shared by all handles,
 *   safe to read and write from any thread: the DMD type of the latest
 *   ZEL_INQ_DMD_TYPE on any handle (0 until then; the last writer wins; read
 *   by ZelDevNewFrequencySet), and the 30-byte firmware version text read by
 *   GetFWversion. The firmware download runs one at a time per process: a
 *   second caller waits for the first.
 *
 * Buffers
 *   Every buffer passed in is the caller's and stays the caller's; the library
 *   keeps no pointer to it after the call returns, and allocates only
 *   temporaries that it releases before it returns, apart from a shared
 *   region per decoder process through which a picture comes back (kept for
 *   the next read up to 16 MiB, given back after a larger one). Sizes are
 *   given per argument; the library cannot check them. File names are narrow
 *   strings handed to the operating system unchanged.
 *
 * Results
 *   ZelResult functions return ZEL_OK (0) or an error with the top bit set.
 *   The raw register, data and GPIO functions return ZEL_RAW_OK (0) or
 *   ZEL_RAW_FAIL. The u8 and int32_t results of the firmware, reopen and pipe
 *   functions are 1 for success and 0 for failure; the image functions return
 *   their output pointer or NULL, or a C bool. Output arguments are written
 *   only where the block says so; no call reports why it failed beyond its
 *   result.
 *
 * Output
 *   ZelDevTriggerExtSet prints a banner on standard output. Apart from that,
 *   the library writes only one-line notices on standard error (no board
 *   found, no permission for the device node, a missing boot image, the
 *   simulated board in use, a mistyped or ignored ZEL_USB_BACKEND,
 *   ZEL_USB_IDS or ZEL_SIM_BOARD), each distinct line once per process.
 *   Which boards are found (USB ids, ZEL_USB_IDS, ZEL_USB_BACKEND) is told in
 *   the README, "Using a real board" and "The simulated board". */
#ifndef ZEL_DLL_H
#define ZEL_DLL_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZEL_DLL_BUILD)
#define ZEL_API __declspec(dllexport)
#else
#define ZEL_API __declspec(dllimport)
#endif
#else
#define ZEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque device handle: allocated by ZelDevAlloc, released only by ZelDevFree. */
typedef struct ZelDevice *ZelDevHandle;
/* The handle's USB device object, taken by the raw register and data calls.
 * No export hands it out: it lives only inside the handle, so a caller can
 * pass nothing but NULL to ZelWriteReg, ZelReadReg and ZelWriteData. */
typedef struct ZelUsbDevice ZelUsbDevice;

typedef uint32_t ZelResult;

/* Result codes. The functions that return each code say when. */
#define ZEL_OK ((ZelResult)0x00000000u)
/* No board at the index, or it could not be opened. */
#define ZEL_E_NO_DEVICE ((ZelResult)0x80000001u)
/* NULL handle, or NULL for a pointer the call needs. */
#define ZEL_E_INVALID_HANDLE ((ZelResult)0x80000005u)
/* The busy guard timed out (cannot happen on a live handle), or ZelDevAlloc
 * could not create it. */
#define ZEL_E_BUSY ((ZelResult)0x80000006u)
/* A code without a command, ZelDevBlockClear, or ZelDevAlloc without handleOut. */
#define ZEL_E_UNSUPPORTED ((ZelResult)0x80000008u)
/* A USB transfer to or from the board failed, timed out or moved fewer bytes. */
#define ZEL_E_TRANSFER ((ZelResult)0x80000009u)
/* The handle could not be allocated. */
#define ZEL_E_NO_MEMORY ((ZelResult)0x8000000Au)
/* Frequency refused, or an active or blank time read back differently. */
#define ZEL_E_TIMING ((ZelResult)0x8000000Cu)
/* A frame transfer before the DMD type is known, or with no DMD attached. */
#define ZEL_E_LAYOUT ((ZelResult)0x8000000Du)
/* Gray bits outside 1 to 16; in ZelDevInit any failure to set them. */
#define ZEL_E_GRAY ((ZelResult)0x8000000Eu)
/* The trigger-mode word or the PWM duty cycle read back differently. */
#define ZEL_E_VERIFY ((ZelResult)0x8000000Fu)
#define ZEL_E_TRUNCATED ((ZelResult)0x8000001Fu) /* the adapter's, never the library's */
/* The board's I2C master was not ready before an I2C step. */
#define ZEL_E_I2C_BUSY ((ZelResult)0x80000020u)
/* The board's I2C master did not report the step done. */
#define ZEL_E_I2C_FAILED ((ZelResult)0x80000021u)
/* The stop command read back differently, or the timing fits neither mode. */
#define ZEL_E_FAIL ((ZelResult)0x8000FFFFu)

/* Result of the raw register, data and GPIO calls. */
#define ZEL_RAW_OK 0u
#define ZEL_RAW_FAIL 0xFFFFFFFFu

/* The DMD the board reports: the value of ZEL_INQ_DMD_TYPE. A bit plane is
 * 259,200 bytes on ZEL_DMD_095 and 98,304 bytes on ZEL_DMD_07 and ZEL_DMD_055. */
typedef enum ZelDmdType {
  ZEL_DMD_095 = 1, /* 1920 x 1080 mirrors */
  ZEL_DMD_07 = 2,  /* 1024 x 768 */
  ZEL_DMD_055 = 3, /* 1024 x 768 */
  ZEL_DMD_NONE = 255
} ZelDmdType;

/* Board registers (32 bits each), addressed by number in register packets.
 * Addresses and lengths in the board memory are in 16-byte units. */
typedef enum ZelRegister {
  ZEL_REG_FPGA_VERSION = 0x00,
  ZEL_REG_CONTROL = 0x01,  /* bits: ZEL_CTRL_* */
  ZEL_REG_DMD_TYPE = 0x02, /* bits 28 to 31 give the DMD type */
  ZEL_REG_GPIO_IN = 0x03,
  ZEL_REG_GPIO_OUT = 0x04,
  ZEL_REG_LOAD_ADDR = 0x10, /* start of a frame transfer */
  ZEL_REG_LOAD_SIZE = 0x11, /* length of a frame transfer */
  ZEL_REG_12 = 0x12,
  ZEL_REG_DISPLAY_START = 0x13,  /* first byte of the displayed frames */
  ZEL_REG_DISPLAY_LENGTH = 0x14, /* length of the displayed frames */
  ZEL_REG_ACTIVE_TIME = 0x20,
  ZEL_REG_GRAY = 0x21,
  ZEL_REG_BLANK_TIME = 0x22,
  ZEL_REG_TRIGGER_MODE = 0x30,
  ZEL_REG_TRIGGER_SINGLE = 0x31, /* a write issues software triggers */
  ZEL_REG_TRANSFER_START = 0x32, /* written with 1 to start a frame transfer */
  ZEL_REG_TRIGGER_EXT_DELAY = 0x34,
  ZEL_REG_TRIGGER_EXT_ENABLE = 0x35,
  ZEL_REG_TRIGGER_EXT_WIDTH = 0x36,
  ZEL_REG_TRIGGER_EXT_COUNT = 0x37,
  ZEL_REG_PWM_DUTY = 0x40,
  ZEL_REG_LED = 0x41,
  ZEL_REG_I2C_CTRL = 0x50,
  ZEL_REG_I2C_STATUS = 0x51, /* bits: ZEL_I2C_STATUS_* */
  ZEL_REG_I2C_WDATA = 0x52,
  ZEL_REG_I2C_RDATA = 0x53,
  ZEL_REG_PLANE_TIME = 96 /* 96..110: entry i at register 110 - i */
} ZelRegister;

/* Bits of ZEL_REG_CONTROL. */
#define ZEL_CTRL_DEVICE_RESET (1u << 0)
#define ZEL_CTRL_DMD_STARTED (1u << 1)
#define ZEL_CTRL_FAST_CLEAR (1u << 2)
#define ZEL_CTRL_FIELD_MASK 0x000000F0u
#define ZEL_CTRL_NS_FLIP (1u << 25)
#define ZEL_CTRL_COMPARE_DATA (1u << 26)
#define ZEL_CTRL_BIT30 (1u << 30)
#define ZEL_CTRL_DMD_RESET (1u << 31)

/* Bits of ZEL_REG_I2C_STATUS. */
#define ZEL_I2C_STATUS_READY (1u << 0)
#define ZEL_I2C_STATUS_DONE (1u << 1)

/* Bulk endpoints of the board's interface. */
#define ZEL_EP_DATA_OUT 0x02u
#define ZEL_EP_REG_OUT 0x04u
#define ZEL_EP_IN 0x86u

/* Commands of ZelDevControl. "param" is the u32 that the call's pointer
 * points to; codes marked "param unused" accept NULL, every other code needs
 * a pointer to one u32 (NULL gives ZEL_E_INVALID_HANDLE). A failed register
 * transfer ends a command at once with ZEL_E_TRANSFER, leaving the steps
 * already done in place. Codes not listed give ZEL_E_UNSUPPORTED. */
typedef enum ZelControlCode {
  ZEL_CTL_RESET_DMD_ALIAS = 1, /* same command as ZEL_CTL_RESET_DMD */
  /* Bit 0 of param set: writes ZEL_REG_CONTROL as exactly 0x40000000,
   * clearing every other bit; else does nothing. */
  ZEL_CTL_WRITE_CONTROL_BIT30 = 8,
  /* Clears ZEL_CTRL_DMD_STARTED and reads the register back: ZEL_E_FAIL when
   * it differs from the word written. param unused. */
  ZEL_CTL_STOP_DMD = 9,
  /* Sets ZEL_CTRL_DMD_STARTED: the board shows the display window. param
   * unused. */
  ZEL_CTL_START_DMD = 10,
  /* Holds ZEL_CTRL_DMD_RESET for 100 ms, then releases it. param unused. */
  ZEL_CTL_RESET_DMD = 11,
  /* Sets ZEL_CTRL_DEVICE_RESET (nothing in the library clears it), then
   * pauses 100 ms. param unused. */
  ZEL_CTL_RESET_DEVICE = 13,
  /* param: frequency f, 1 to 0x40000000. Writes the frame margin
   * 3 / (48,000,000 / f - 1200), in unsigned 32-bit integer arithmetic (0 for
   * every f outside 39,868 to 39,966), to ZEL_REG_ACTIVE_TIME and 0 to
   * ZEL_REG_BLANK_TIME, replacing the active and blank times; a failed write
   * is not reported. ZEL_E_TIMING, with no traffic, for f of 0, above
   * 0x40000000 or from 39,967 to 40,000 (where the margin has no value). */
  ZEL_CTL_SET_FREQUENCY = 14,
  /* param: gray bits g, 1 to 16 (else ZEL_E_GRAY, no traffic). Writes
   * ((g - 1) << 24) + (2^g - 2) to ZEL_REG_GRAY, keeps g in the handle, then
   * reads the register back (not compared). */
  ZEL_CTL_SET_GRAY = 15,
  /* param: byte count; the handle's frame cursor becomes param rounded down
   * to a multiple of 16. No traffic. */
  ZEL_CTL_SET_FRAME_CURSOR = 17,
  /* Writes param to ZEL_REG_TRIGGER_MODE and reads it back: ZEL_E_VERIFY
   * when it differs. */
  ZEL_CTL_SET_TRIGGER_MODE = 18,
  /* Writes param to ZEL_REG_TRIGGER_SINGLE: one software trigger. */
  ZEL_CTL_TRIGGER_SINGLE = 19,
  /* Writes param to ZEL_REG_12. */
  ZEL_CTL_WRITE_REG12 = 20,
  /* param 1 sets ZEL_CTRL_NS_FLIP, any other value clears it; the register
   * is then read back (not compared). */
  ZEL_CTL_SET_NS_FLIP = 21,
  /* The same with ZEL_CTRL_COMPARE_DATA. */
  ZEL_CTL_SET_COMPARE_DATA = 22,
  /* Pauses 200 ms, writes param to ZEL_REG_PWM_DUTY and reads it back:
   * ZEL_E_VERIFY when it differs. */
  ZEL_CTL_SET_PWM_DUTY = 24,
  /* param: byte address in the board memory; writes param / 16 to
   * ZEL_REG_DISPLAY_START (the remainder is dropped). */
  ZEL_CTL_SET_DISPLAY_START = 25,
  /* param: byte length; writes param / 16 to ZEL_REG_DISPLAY_LENGTH. */
  ZEL_CTL_SET_DISPLAY_LENGTH = 26,
  /* Writes param to ZEL_REG_LED. */
  ZEL_CTL_SET_LED = 27,
  /* I2C steps. Each pauses 20 ms, reads ZEL_REG_I2C_STATUS (ready bit clear:
   * ZEL_E_I2C_BUSY, nothing written), pauses 20 ms, runs its step, pauses
   * 20 ms and reads the status again (done bit clear: ZEL_E_I2C_FAILED). One
   * I2C operation is ZEL_CTL_I2C_WRITE (data, for a write), ZEL_CTL_I2C_CTRL
   * (the control word that starts it), then ZEL_CTL_I2C_READ (data, after a
   * read); the board has one I2C master, so run one operation at a time. */
  ZEL_CTL_I2C_CTRL = 28,  /* writes param to ZEL_REG_I2C_CTRL */
  ZEL_CTL_I2C_WRITE = 29, /* writes param to ZEL_REG_I2C_WDATA */
  /* Reads ZEL_REG_I2C_RDATA into param (param's value rides in the
   * request). Once that read has succeeded param keeps the data whatever the
   * call returns (ZEL_E_I2C_FAILED, or ZEL_E_TRANSFER from the final status
   * read); a call that fails before it leaves param unchanged. */
  ZEL_CTL_I2C_READ = 30,
  /* Writes param to ZEL_REG_ACTIVE_TIME and reads it back: ZEL_E_TIMING when
   * it differs. */
  ZEL_CTL_SET_ACTIVE_TIME = 31,
  /* The same with ZEL_REG_BLANK_TIME. */
  ZEL_CTL_SET_BLANK_TIME = 32,
  /* Pauses 200 ms and reads ZEL_REG_PWM_DUTY into param (unchanged on
   * failure). */
  ZEL_CTL_GET_PWM_DUTY = 33,
  /* Reads ZEL_REG_ACTIVE_TIME into param (unchanged on failure). */
  ZEL_CTL_GET_ACTIVE_TIME = 34,
  /* Sets bits 4 to 7 of ZEL_REG_CONTROL to 5, then pauses 1000 ms. param
   * unused. */
  ZEL_CTL_SET_CONTROL_FIELD5 = 35
} ZelControlCode;

/* Queries of ZelDevInquire. Every query yields one u32, written only when the
 * call returns ZEL_OK. Codes not listed give ZEL_E_UNSUPPORTED. */
typedef enum ZelInquireCode {
  ZEL_INQ_DMD_STARTED = 0, /* 1 when ZEL_CTRL_DMD_STARTED is set, else 0 */
  ZEL_INQ_CONST_2 = 2,     /* 4096, no traffic */
  ZEL_INQ_CONST_3 = 3,     /* 4096, no traffic */
  ZEL_INQ_CONST_4 = 4,     /* 0x120315, no traffic */
  /* The ZelDmdType from ZEL_REG_DMD_TYPE. Also sets the handle's frame layout
   * (which frame transfers need) and the process-wide DMD type (which
   * ZelDevNewFrequencySet reads); a failed read sets nothing. */
  ZEL_INQ_DMD_TYPE = 5,
  ZEL_INQ_FPGA_VERSION = 6, /* ZEL_REG_FPGA_VERSION */
  ZEL_INQ_CONST_7 = 7,      /* 0x120315, no traffic */
  /* The handle's frame cursor: 0 at ZelDevAlloc, plus the size of every
   * completed frame transfer, or as ZEL_CTL_SET_FRAME_CURSOR set it. No
   * traffic. */
  ZEL_INQ_FRAME_CURSOR = 17,
  ZEL_INQ_STATUS = 23 /* ZEL_REG_CONTROL */
} ZelInquireCode;

/* The four words read by ZelDevInit: word 0 unused, then frequency, gray bits
 * and trigger-mode word. */
typedef struct DevInitSetting {
  uint32_t reserved;
  uint32_t frequency;
  uint32_t grayBits;
  uint32_t triggerMode;
} DevInitSetting;

/* 1..10: device, commands, raw transport */

/** ZelDevAlloc - find and open a board and allocate its handle.
 *
 * \param index      which board: 0 for the first one found.
 * \param handleOut  receives the new handle; written only on ZEL_OK.
 * \param bFWBeDown  set to 1 when the first board listed (the first found
 *                   with a single interface) runs its application firmware:
 *                   its device name, the USB product string, begins
 *                   "ZEL4.0". That board decides, whatever the index.
 *                   Otherwise left unwritten, so preset it to 0. May be NULL.
 *
 * \return ZEL_OK           the board is open; a blank board is opened too
 *                          (bFWBeDown tells them apart).
 * \return ZEL_E_UNSUPPORTED handleOut is NULL.
 * \return ZEL_E_NO_MEMORY  the handle could not be allocated.
 * \return ZEL_E_NO_DEVICE  no board found, index not below their number, or
 *                          the board could not be opened.
 * \return ZEL_E_BUSY       the busy guard could not be created.
 *
 * Clears the firmware version text before it opens the board, then fills it
 * from the board's manufacturer string (see GetFWversion). Opens every board
 * found once to list them, so it blocks for a while. A failure releases
 * everything the call acquired. */
ZEL_API ZelResult ZelDevAlloc(uint32_t index, ZelDevHandle *handleOut, uint8_t *bFWBeDown);

/** ZelDevInit - set gray bits, frequency and trigger mode in one call.
 *
 * \param handle    an open handle.
 * \param settings  four u32 words (DevInitSetting); reserved is not read.
 *
 * Runs ZelDevControl with ZEL_CTL_SET_GRAY (grayBits), then
 * ZEL_CTL_SET_FREQUENCY (frequency), then ZEL_CTL_SET_TRIGGER_MODE
 * (triggerMode), and stops at the first failure.
 *
 * \return ZEL_OK               all three done.
 * \return ZEL_E_INVALID_HANDLE handle or settings is NULL.
 * \return ZEL_E_GRAY           setting the gray bits failed, for any reason.
 * \return ZEL_E_TIMING         frequency of 0 or above 0x40000000, or one the
 *                              frequency command refuses.
 * \return other                the failing command's result, unchanged.
 *
 * Not guarded itself; each command it runs is. */
ZEL_API ZelResult ZelDevInit(ZelDevHandle handle, const DevInitSetting *settings);

/** ZelDevControl - run one command of the control set.
 *
 * \param handle  an open handle.
 * \param code    a ZelControlCode (the enum says what each one does).
 * \param param   pointer to one u32, read or written as the code says; may
 *                be NULL for the codes marked "param unused".
 *
 * \return ZEL_OK               done.
 * \return ZEL_E_INVALID_HANDLE handle is NULL, or param is NULL for a code
 *                              that takes it (no traffic).
 * \return ZEL_E_UNSUPPORTED    a code without a command (no traffic).
 * \return ZEL_E_TRANSFER       a register transfer failed.
 * \return ZEL_E_BUSY           the busy guard timed out.
 * \return ZEL_E_TIMING, ZEL_E_GRAY, ZEL_E_VERIFY, ZEL_E_FAIL, ZEL_E_I2C_BUSY,
 *         ZEL_E_I2C_FAILED     as the code says.
 *
 * Guarded. The read-modify-writes of ZEL_REG_CONTROL are not atomic on the
 * board: no other call on the handle may run meanwhile. */
ZEL_API ZelResult ZelDevControl(ZelDevHandle handle, uint32_t code, uint32_t *param);

/** ZelDevInquire - run one query of the inquire set.
 *
 * \param handle  an open handle.
 * \param code    a ZelInquireCode (the enum says what each one yields).
 * \param value   receives one u32; written only on ZEL_OK.
 *
 * \return ZEL_OK               value holds the answer.
 * \return ZEL_E_INVALID_HANDLE handle or value is NULL.
 * \return ZEL_E_UNSUPPORTED    a code without a query (no traffic).
 * \return ZEL_E_TRANSFER       the register read failed.
 * \return ZEL_E_BUSY           the busy guard timed out.
 *
 * Guarded. */
ZEL_API ZelResult ZelDevInquire(ZelDevHandle handle, uint32_t code, uint32_t *value);

/** ZelDevFree - close the board and release the handle.
 *
 * \param handle  the handle from ZelDevAlloc; invalid once this returns
 *                ZEL_OK, so drop every copy.
 *
 * \return ZEL_OK               released.
 * \return ZEL_E_INVALID_HANDLE handle is NULL.
 * \return ZEL_E_BUSY           the busy guard timed out (the handle is kept).
 *
 * Guarded. Works also after a failed DevReAlloc. No other call on the handle
 * may be running. */
ZEL_API ZelResult ZelDevFree(ZelDevHandle handle);

/** ZelDevLoadFrame - write bytes into the board memory.
 *
 * \param handle        an open handle whose DMD type has been inquired.
 * \param data          size bytes to write.
 * \param startAddress  byte address in the board memory, a multiple of 16
 *                      (the remainder is dropped from the address register).
 * \param size          number of bytes, a multiple of 16 (the size register
 *                      gets size / 16; all size bytes are sent). 0 is allowed.
 *
 * Stops the display (ZEL_CTL_STOP_DMD) and leaves it stopped: restart it with
 * ZEL_CTL_START_DMD after setting the display window. Then writes the
 * transfer registers, pauses 100 ms and sends the data in pieces of at most
 * 1,048,576 bytes. Neither the address nor the size is checked against the
 * board memory, whose size the caller must know. The frame cursor grows by
 * size on ZEL_OK.
 *
 * \return ZEL_OK               every byte was sent.
 * \return ZEL_E_INVALID_HANDLE handle or data is NULL (no traffic).
 * \return ZEL_E_LAYOUT         the DMD type was not inquired, or the board
 *                              reports none (the display is stopped, no data
 *                              sent).
 * \return ZEL_E_TRANSFER, ZEL_E_FAIL  the stop failed (nothing else sent).
 * \return ZEL_E_TRANSFER       a transfer register or a piece did not reach
 *                              the board; later pieces are not sent.
 * \return ZEL_E_BUSY           the busy guard timed out.
 *
 * Guarded. Each piece may wait up to 2000 ms. */
ZEL_API ZelResult ZelDevLoadFrame(ZelDevHandle handle, const uint8_t *data, uint32_t startAddress,
                                  uint32_t size);

/** ZelDevBlockClear - not supported.
 *
 * \return ZEL_E_UNSUPPORTED always, for any arguments (NULL handle included),
 *         without USB traffic. */
ZEL_API ZelResult ZelDevBlockClear(ZelDevHandle handle, uint32_t a, uint32_t b);

/** ZelWriteReg - write one board register.
 *
 * \param device  the USB device object; no export hands one out (see
 *                ZelUsbDevice), so callers can pass only NULL.
 * \param reg     register number (ZelRegister).
 * \param value   the u32 to write.
 *
 * \return ZEL_RAW_OK    the 8-byte register packet was sent.
 * \return ZEL_RAW_FAIL  device or value is NULL, no device open, or the
 *                       transfer failed or timed out (2000 ms).
 *
 * Not guarded. */
ZEL_API uint32_t ZelWriteReg(ZelUsbDevice *device, uint32_t reg, const uint32_t *value);

/** ZelReadReg - read one board register.
 *
 * \param device  the USB device object (see ZelWriteReg).
 * \param reg     register number (ZelRegister).
 * \param value   in: its u32 rides in the read request; out: the register's
 *                value, written only on ZEL_RAW_OK.
 *
 * \return ZEL_RAW_OK    value holds the register.
 * \return ZEL_RAW_FAIL  device or value is NULL, no device open, or the
 *                       request or the 8-byte reply failed, timed out or was
 *                       short.
 *
 * Not guarded; two transfers, nothing else may reach the board between them. */
ZEL_API uint32_t ZelReadReg(ZelUsbDevice *device, uint32_t reg, uint32_t *value);

/** ZelWriteData - send bytes on the data endpoint (ZEL_EP_DATA_OUT).
 *
 * \param device  the USB device object (see ZelWriteReg).
 * \param length  number of bytes, sent as one transfer (not split).
 * \param data    length bytes.
 *
 * \return ZEL_RAW_OK    all length bytes were sent.
 * \return ZEL_RAW_FAIL  device is NULL, no device open, or the transfer
 *                       failed, timed out (2000 ms) or moved fewer bytes.
 *
 * Not guarded. */
ZEL_API uint32_t ZelWriteData(ZelUsbDevice *device, uint32_t length, const void *data);

/* 11..18: images
 *
 * Pixels: 8-bit gray, width x height bytes, top row first, left to right, no
 * padding. Bit planes: for a width that is a multiple of 8 and a mask with k
 * bits set, k planes of width / 8 x height bytes each, back to back; plane 0
 * holds the highest set mask bit of every pixel; in each byte the leftmost of
 * eight pixels is bit 7. Mask 0x80 gives one plane, 0xFF all eight (exactly
 * width x height bytes). The image functions keep no state and touch no
 * board: they may run on any thread, also at the same time. Files are
 * decoded as OpenCV's imread decodes them, by their bytes, not their names,
 * in the library's decoder process under memory, CPU-time and wall-clock
 * limits (README, "What Trelvane does not do"); a file it refuses, or that
 * makes it crash or pass a limit, counts as unreadable, and so does a file
 * that is no regular file or is over 128 MiB. Without the decoder program
 * (installed in libexec/trelvane beside the library's folder) every file
 * is unreadable, said once on standard error. */

/** pixel2bin - 8-bit pixels to bit planes.
 *
 * \param pixels   width x height bytes.
 * \param width    pixels per row, a multiple of 8.
 * \param height   rows.
 * \param bitMask  the bits of each pixel to keep, one plane per set bit.
 * \param out      k x width / 8 x height bytes, k = set bits of bitMask.
 *
 * \return out   written with the planes; nothing is written when bitMask is 0
 *               or width / 8 x height is 0 or less. Pass width and height
 *               above 0: beyond that product they are not checked.
 * \return NULL  pixels or out is NULL, or width is not a multiple of 8;
 *               nothing written. */
ZEL_API uint8_t *pixel2bin(const uint8_t *pixels, int32_t width, int32_t height, uint8_t bitMask,
                           uint8_t *out);

/** bin2pixel - bit planes back to 8-bit pixels.
 *
 * \param planes   k x width / 8 x height bytes, k = set bits of bitMask.
 * \param width    pixels per row, a multiple of 8.
 * \param height   rows.
 * \param bitMask  the mask the planes were made with.
 * \param out      width x height bytes; the bits outside bitMask become 0,
 *                 so bin2pixel(pixel2bin(p, m), m) is p AND m.
 *
 * \return out   written (all zero for bitMask 0); nothing is written when
 *               width / 8 x height is 0 or less (see pixel2bin).
 * \return NULL  planes or out is NULL, or width is not a multiple of 8;
 *               nothing written. */
ZEL_API uint8_t *bin2pixel(const uint8_t *planes, int32_t width, int32_t height, uint8_t bitMask,
                           uint8_t *out);

/** GetGrayPixelFormat - load an image file as 8-bit gray of a given size.
 *
 * \param fileName  the image file.
 * \param width     pixels per row wanted, above 0.
 * \param height    rows wanted, above 0.
 * \param out       width x height bytes.
 *
 * Colour is converted to gray, 16-bit samples are mapped onto 8 bits (other
 * sample depths are refused), and the picture is scaled bilinearly to width x height (each axis on
 * its own) unless it has that size.
 *
 * \return out   written, rows without padding.
 * \return NULL  fileName or out is NULL, width or height not above 0, or the
 *               file cannot be read as an image; out untouched. */
ZEL_API uint8_t *GetGrayPixelFormat(const char *fileName, int32_t width, int32_t height,
                                    uint8_t *out);

/** GetRGBPixelFormat - load an image file as three 8-bit colour planes.
 *
 * \param fileName  the image file.
 * \param width     pixels per row wanted, above 0.
 * \param height    rows wanted, above 0.
 * \param red       width x height bytes.
 * \param green     width x height bytes.
 * \param blue      width x height bytes.
 *
 * The picture is scaled bilinearly to width x height unless it has that size.
 *
 * \return true   the three planes are written.
 * \return false  a plane pointer is NULL, width or height not above 0, or the
 *                file cannot be read as an image; nothing written. */
ZEL_API bool GetRGBPixelFormat(const char *fileName, int32_t width, int32_t height, uint8_t *red,
                               uint8_t *green, uint8_t *blue);

/** GetGrayBinFormat - an image file to bit planes (GetGrayPixelFormat, then
 * pixel2bin).
 *
 * \param fileName  the image file; any colour, any size.
 * \param width     pixels per row wanted, a multiple of 8 (1920 or 1024 for
 *                  the DMDs).
 * \param height    rows wanted, above 0 (1080 or 768).
 * \param bitMask   the planes to make (see pixel2bin).
 * \param out       k x width / 8 x height bytes, k = set bits of bitMask.
 *
 * \return out   written with the planes of the picture scaled to width x
 *               height.
 * \return NULL  out is NULL, width not a multiple of 8 (the file is not
 *               read), or GetGrayPixelFormat fails; out untouched. */
ZEL_API uint8_t *GetGrayBinFormat(const char *fileName, int32_t width, int32_t height,
                                  uint8_t bitMask, uint8_t *out);

/** GetRGBBinFormat - a colour image file to bit planes per colour.
 *
 * \param fileName  the image file.
 * \param width     pixels per row wanted, a multiple of 8.
 * \param height    rows wanted, above 0.
 * \param bitMask   the planes to make (see pixel2bin).
 * \param red       k x width / 8 x height bytes.
 * \param green     the same.
 * \param blue      the same.
 *
 * \return true   the planes of all three colours are written.
 * \return false  an output pointer is NULL, width not a multiple of 8, or
 *                the file cannot be loaded as for GetRGBPixelFormat; nothing
 *                written. */
ZEL_API bool GetRGBBinFormat(const char *fileName, int32_t width, int32_t height, uint8_t bitMask,
                             uint8_t *red, uint8_t *green, uint8_t *blue);

/** ImageAddSerialNumber - write numbered copies of an image.
 *
 * \param fileName  the source image, at most 259 characters; the copies go
 *                  beside it, named with its extension replaced by
 *                  "_%05d.bmp" (ring.png gives ring_00001.bmp, ...).
 * \param width     pixels per row of the copies, above 0 (else every
 *                  attempt fails).
 * \param height    rows of the copies, above 0 (likewise).
 * \param count     number of attempts; 0 or less writes nothing.
 *
 * Each attempt loads the source, scales it to width x height, draws its
 * serial (from 1, advancing only after a copy was written) in black at
 * x = 150, y = 300 and saves it as BMP (1-bit and 4-bit BMP sources keep
 * their depth); saved or not, it is then shown in the HighGUI window
 * "mainWin" (when a display is reachable) and the call pauses 20 ms. A source
 * that cannot be loaded fails the attempt without showing anything.
 *
 * \return true   the name was usable, whether or not any copy was written.
 * \return false  fileName is NULL, empty, longer than 259 characters, or too
 *                long for the numbered names; nothing written.
 *
 * The window is created on the calling thread and stays open; the library
 * runs no event loop for it. Call from one thread at a time. */
ZEL_API bool ImageAddSerialNumber(const char *fileName, int32_t width, int32_t height,
                                  int32_t count);

/** TestMe - self-test of the bit-plane conversion.
 *
 * Writes three 1920 x 1080 gray test patterns (half black and half white,
 * horizontal stripes of 10 rows, a gradient) as BMP files into the working
 * directory, and the first plane (259,200 bytes) of the stripes and the
 * gradient as bit-plane files; the names begin with GBK-encoded Chinese words
 * and end in "1920x1080.bmp", "11111920x1080.bin" and "1920x1080.bin". Then
 * shows the gradient in the window "test windows title" (when a display is
 * reachable) and pauses 2000 ms. A file that cannot be written is not
 * reported.
 *
 * \return 0 always. Call from one thread at a time, as ImageAddSerialNumber. */
ZEL_API int32_t TestMe(void);

/* 19..24: firmware, reopen, state */

/** ZelDownloadFirmWare - load the boot image into a blank board's RAM.
 *
 * \param handle  an open handle on a blank board (bFWBeDown 0).
 * \param mode    ignored: the RAM download always runs.
 *
 * Reads "zel_usb.iic" from the working directory (an EZ-USB FX2 boot image,
 * at most 65,535 bytes; see the README, "Board firmware"), holds the chip's
 * CPU in reset, writes the image in chunks of 2048 bytes over the control
 * endpoint, releases the CPU and pauses 2000 ms while the board comes back
 * with its application firmware. On 1 call DevReAlloc before anything else.
 *
 * \return 1  loaded and the CPU released.
 * \return 0  handle is NULL; the file is missing (reported once on standard
 *            error), too long or broken (no request sent, the board stays
 *            blank); or a chunk failed (the CPU stays held in reset).
 *
 * Not guarded. Blocks up to 10,000 ms per request plus the pause; one
 * download at a time per process. */
ZEL_API int32_t ZelDownloadFirmWare(ZelDevHandle handle, uint8_t mode);

/** DevReAlloc - reopen the board after a firmware download.
 *
 * \param handle  the handle the download ran on.
 *
 * Pauses 500 ms, then opens the first board found (index 0, whatever index
 * ZelDevAlloc used) on the handle's USB device object. The list of boards
 * made by ZelDevAlloc is not refreshed.
 *
 * \return 1  the board runs its application firmware (name begins "ZEL4.0");
 *            the firmware version text is refreshed.
 * \return 0  handle is NULL, the open failed (no board open now: register
 *            and frame calls fail until the handle is freed), or the board
 *            is still blank (it stays open; the version text is kept).
 *
 * Not guarded. */
ZEL_API uint8_t DevReAlloc(ZelDevHandle handle);

/** ZelIfDevOpenned - whether the handle holds an open board.
 *
 * \return 1  the handle's USB device object has a device open.
 * \return 0  it has none, or handle is NULL.
 *
 * Not guarded; no traffic. */
ZEL_API uint8_t ZelIfDevOpenned(ZelDevHandle handle);

/** ZelDevRReg - read one board register through the handle.
 *
 * \param handle  an open handle.
 * \param reg     register number (ZelRegister).
 * \param value   in: its u32 rides in the read request; out: the register's
 *                value, written only on ZEL_OK.
 *
 * \return ZEL_OK               value holds the register.
 * \return ZEL_E_INVALID_HANDLE handle or value is NULL.
 * \return ZEL_E_TRANSFER       the read failed (see ZelReadReg).
 * \return ZEL_E_BUSY           the busy guard timed out.
 *
 * Guarded. */
ZEL_API ZelResult ZelDevRReg(ZelDevHandle handle, uint32_t reg, uint32_t *value);

/** GetFWversion - copy the firmware version text.
 *
 * \param out30  30 bytes: the first 30 bytes of the manufacturer string of
 *               the board opened last by ZelDevAlloc or reopened by
 *               DevReAlloc, as UTF-16LE (15 code units, the low byte first),
 *               zero-padded when shorter and not terminated when 15 units or
 *               longer. It is not a char string: read every second byte for
 *               ASCII text. All 30 bytes are 0 before any board was opened
 *               and after ZelDevAlloc failed to open one. NULL: nothing
 *               happens.
 *
 * One text for the whole process, shared by all handles; safe from any
 * thread. No traffic. */
ZEL_API void GetFWversion(uint8_t *out30);

/** ResetUSBPipe - reset one bulk endpoint of the board.
 *
 * \param handle           an open handle.
 * \param endpointAddress  ZEL_EP_DATA_OUT, ZEL_EP_REG_OUT or ZEL_EP_IN.
 *
 * \return 1  the reset request succeeded.
 * \return 0  handle is NULL, no board open, the address is not a bulk
 *            endpoint of the board's interface (no traffic), or the request
 *            failed.
 *
 * Not guarded. */
ZEL_API uint8_t ResetUSBPipe(ZelDevHandle handle, uint32_t endpointAddress);

/* 25..30: timing, frames, GPIO, batch conversion, trigger extension */

/** ZelDevNewFrequencySet - compute and write the bit-plane timing.
 *
 * \param handle      an open handle.
 * \param grayBits    bit planes per frame g, 1 to 16; independent of the
 *                    handle's gray bits (pass the value given to
 *                    ZEL_CTL_SET_GRAY).
 * \param activeTime  frame active time in microseconds: the sum of the plane
 *                    times, which double from plane to plane.
 * \param blankTime   blank time in microseconds, 0 for none.
 *
 * With k = 2^g - 1 and m = o + 13, where the DMD offset o is 43 us when the
 * process-wide DMD type is ZEL_DMD_095 and 30 us otherwise (also before any
 * ZEL_INQ_DMD_TYPE): normal mode when activeTime >= m x k and blankTime is 0
 * or >= m; else fast-clear mode when 13.64 x k <= activeTime <= m x k and
 * blankTime >= 3 x m. Sets ZEL_CTRL_FAST_CLEAR for fast-clear mode and
 * clears it for normal, then writes the plane times (in ticks of the 48 MHz clock) to registers 110
 * down to 96 and the sequence registers 111 to 117.
 *
 * \return ZEL_OK               all 23 registers written.
 * \return ZEL_E_INVALID_HANDLE handle is NULL.
 * \return ZEL_E_GRAY           grayBits outside 1 to 16 (no traffic).
 * \return ZEL_E_FAIL           the times fit neither mode (no traffic).
 * \return ZEL_E_TRANSFER       a transfer failed; the call stops there.
 *
 * Not guarded: no other call on the handle may run meanwhile. */
ZEL_API ZelResult ZelDevNewFrequencySet(ZelDevHandle handle, uint32_t grayBits, uint32_t activeTime,
                                        uint32_t blankTime);

/** ZelDevGetFrame - read bytes back from the board memory.
 *
 * \param handle        an open handle whose DMD type has been inquired.
 * \param data          receives size bytes; on failure it may hold part of
 *                      them.
 * \param startAddress  byte address in the board memory, a multiple of 16.
 * \param size          number of bytes, a multiple of 16.
 *
 * The same steps, results and conditions as ZelDevLoadFrame, with the data
 * received on ZEL_EP_IN: the display is stopped and left stopped, and the
 * frame cursor grows by size on ZEL_OK. */
ZEL_API ZelResult ZelDevGetFrame(ZelDevHandle handle, uint8_t *data, uint32_t startAddress,
                                 uint32_t size);

/** ZelDevSetGPIO - write the GPIO output register (ZEL_REG_GPIO_OUT).
 *
 * \param handle  an open handle.
 * \param value   the u32 to write.
 *
 * \return ZEL_RAW_OK, or ZEL_RAW_FAIL when handle or value is NULL or the
 *         write failed (see ZelWriteReg). Not guarded. */
ZEL_API uint32_t ZelDevSetGPIO(ZelDevHandle handle, const uint32_t *value);

/** ZelDevGetGPIO - read the GPIO input register (ZEL_REG_GPIO_IN).
 *
 * \param handle  an open handle.
 * \param value   receives the u32; written only on ZEL_RAW_OK.
 *
 * \return ZEL_RAW_OK, or ZEL_RAW_FAIL when handle or value is NULL or the
 *         read failed (see ZelReadReg). Not guarded. */
ZEL_API uint32_t ZelDevGetGPIO(ZelDevHandle handle, uint32_t *value);

/** BatchImage2Bin - convert every image of a folder into a bit-plane file.
 *
 * \param name    a path whose folder part (before the last '/' or '\')
 *                names the folder, at most 260 characters; "dir/x.bmp" and
 *                "dir/" list dir, a name without a separator the working
 *                directory.
 * \param width   pixels per row, a multiple of 8.
 * \param height  rows, above 0.
 *
 * For each entry of the folder that GetGrayBinFormat accepts (mask 0xFF),
 * writes all 8 planes, exactly width x height bytes, to the entry's name with
 * ".bin" appended, replacing such a file. Other entries, and files that
 * cannot be written, are skipped without a report.
 *
 * \return true   the folder held at least one entry (also when nothing was
 *                converted, as for a width that is not a multiple of 8).
 * \return false  name is NULL or too long, or the folder is empty or cannot
 *                be listed. */
ZEL_API bool BatchImage2Bin(const char *name, int32_t width, int32_t height);

/** ZelDevTriggerExtSet - set the trigger extension.
 *
 * \param handle      an open handle.
 * \param delay       delay in ticks of the 48 MHz clock.
 * \param enable      1 sets bit 0 of ZEL_REG_TRIGGER_EXT_ENABLE, any other
 *                    value clears it.
 * \param pulseWidth  pulse width in ticks of the 48 MHz clock.
 * \param count       number of pulses (the adapter passes the frame count).
 *
 * Prints "  \n\n\n\n Trigger extension setting :  \n \n " on standard output
 * at every call with a handle, then reads the four registers, writes them and
 * reads them back.
 *
 * \return ZEL_OK               written.
 * \return ZEL_E_INVALID_HANDLE handle is NULL (nothing printed).
 * \return ZEL_E_TRANSFER       a transfer after the first four reads failed;
 *                              the registers written so far stay.
 *
 * Not guarded. */
ZEL_API ZelResult ZelDevTriggerExtSet(ZelDevHandle handle, uint32_t delay, uint8_t enable,
                                      uint32_t pulseWidth, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_DLL_H */
