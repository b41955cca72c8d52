/* zel_dll: driver library for the ZEL DMD controller board (EZ-USB FX2 + FPGA
 * + board memory). Plain C interface; every export is listed with its ordinal
 * in zel_dll.def and made visible by exports.map. */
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
/* The handle's USB device object, taken by the raw register and data calls. */
typedef struct ZelUsbDevice ZelUsbDevice;

typedef uint32_t ZelResult;

#define ZEL_OK ((ZelResult)0x00000000u)
#define ZEL_E_NO_DEVICE ((ZelResult)0x80000001u)
#define ZEL_E_INVALID_HANDLE ((ZelResult)0x80000005u)
#define ZEL_E_BUSY ((ZelResult)0x80000006u)
#define ZEL_E_UNSUPPORTED ((ZelResult)0x80000008u)
#define ZEL_E_TRANSFER ((ZelResult)0x80000009u)
#define ZEL_E_NO_MEMORY ((ZelResult)0x8000000Au)
#define ZEL_E_TIMING ((ZelResult)0x8000000Cu)
#define ZEL_E_LAYOUT ((ZelResult)0x8000000Du)
#define ZEL_E_GRAY ((ZelResult)0x8000000Eu)
#define ZEL_E_VERIFY ((ZelResult)0x8000000Fu)
#define ZEL_E_TRUNCATED ((ZelResult)0x8000001Fu) /* the adapter's, never the library's */
#define ZEL_E_I2C_BUSY ((ZelResult)0x80000020u)
#define ZEL_E_I2C_FAILED ((ZelResult)0x80000021u)
#define ZEL_E_FAIL ((ZelResult)0x8000FFFFu)

/* Result of the raw register, data and GPIO calls. */
#define ZEL_RAW_OK 0u
#define ZEL_RAW_FAIL 0xFFFFFFFFu

typedef enum ZelDmdType {
  ZEL_DMD_095 = 1, /* 1920 x 1080 mirrors */
  ZEL_DMD_07 = 2,  /* 1024 x 768 */
  ZEL_DMD_055 = 3, /* 1024 x 768 */
  ZEL_DMD_NONE = 255
} ZelDmdType;

/* Board registers, addressed by number in register packets. */
typedef enum ZelRegister {
  ZEL_REG_FPGA_VERSION = 0x00,
  ZEL_REG_CONTROL = 0x01,
  ZEL_REG_DMD_TYPE = 0x02,
  ZEL_REG_GPIO_IN = 0x03,
  ZEL_REG_GPIO_OUT = 0x04,
  ZEL_REG_LOAD_ADDR = 0x10,
  ZEL_REG_LOAD_SIZE = 0x11,
  ZEL_REG_12 = 0x12,
  ZEL_REG_DISPLAY_START = 0x13,
  ZEL_REG_DISPLAY_LENGTH = 0x14,
  ZEL_REG_ACTIVE_TIME = 0x20,
  ZEL_REG_GRAY = 0x21,
  ZEL_REG_BLANK_TIME = 0x22,
  ZEL_REG_TRIGGER_MODE = 0x30,
  ZEL_REG_TRIGGER_SINGLE = 0x31,
  ZEL_REG_TRANSFER_START = 0x32,
  ZEL_REG_TRIGGER_EXT_DELAY = 0x34,
  ZEL_REG_TRIGGER_EXT_ENABLE = 0x35,
  ZEL_REG_TRIGGER_EXT_WIDTH = 0x36,
  ZEL_REG_TRIGGER_EXT_COUNT = 0x37,
  ZEL_REG_PWM_DUTY = 0x40,
  ZEL_REG_LED = 0x41,
  ZEL_REG_I2C_CTRL = 0x50,
  ZEL_REG_I2C_STATUS = 0x51,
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

typedef enum ZelControlCode {
  ZEL_CTL_RESET_DMD_ALIAS = 1, /* same command as ZEL_CTL_RESET_DMD */
  ZEL_CTL_WRITE_CONTROL_BIT30 = 8,
  ZEL_CTL_STOP_DMD = 9,
  ZEL_CTL_START_DMD = 10,
  ZEL_CTL_RESET_DMD = 11,
  ZEL_CTL_RESET_DEVICE = 13,
  ZEL_CTL_SET_FREQUENCY = 14,
  ZEL_CTL_SET_GRAY = 15,
  ZEL_CTL_SET_FRAME_CURSOR = 17,
  ZEL_CTL_SET_TRIGGER_MODE = 18,
  ZEL_CTL_TRIGGER_SINGLE = 19,
  ZEL_CTL_WRITE_REG12 = 20,
  ZEL_CTL_SET_NS_FLIP = 21,
  ZEL_CTL_SET_COMPARE_DATA = 22,
  ZEL_CTL_SET_PWM_DUTY = 24,
  ZEL_CTL_SET_DISPLAY_START = 25,
  ZEL_CTL_SET_DISPLAY_LENGTH = 26,
  ZEL_CTL_SET_LED = 27,
  ZEL_CTL_I2C_CTRL = 28,
  ZEL_CTL_I2C_WRITE = 29,
  ZEL_CTL_I2C_READ = 30,
  ZEL_CTL_SET_ACTIVE_TIME = 31,
  ZEL_CTL_SET_BLANK_TIME = 32,
  ZEL_CTL_GET_PWM_DUTY = 33,
  ZEL_CTL_GET_ACTIVE_TIME = 34,
  ZEL_CTL_SET_CONTROL_FIELD5 = 35
} ZelControlCode;

typedef enum ZelInquireCode {
  ZEL_INQ_DMD_STARTED = 0,
  ZEL_INQ_CONST_2 = 2,
  ZEL_INQ_CONST_3 = 3,
  ZEL_INQ_CONST_4 = 4,
  ZEL_INQ_DMD_TYPE = 5,
  ZEL_INQ_FPGA_VERSION = 6,
  ZEL_INQ_CONST_7 = 7,
  ZEL_INQ_FRAME_CURSOR = 17,
  ZEL_INQ_STATUS = 23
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
ZEL_API ZelResult ZelDevAlloc(uint32_t index, ZelDevHandle *handleOut, uint8_t *bFWBeDown);
ZEL_API ZelResult ZelDevInit(ZelDevHandle handle, const DevInitSetting *settings);
ZEL_API ZelResult ZelDevControl(ZelDevHandle handle, uint32_t code, uint32_t *param);
ZEL_API ZelResult ZelDevInquire(ZelDevHandle handle, uint32_t code, uint32_t *value);
ZEL_API ZelResult ZelDevFree(ZelDevHandle handle);
ZEL_API ZelResult ZelDevLoadFrame(ZelDevHandle handle, const uint8_t *data, uint32_t startAddress,
                                  uint32_t size);
ZEL_API ZelResult ZelDevBlockClear(ZelDevHandle handle, uint32_t a, uint32_t b);
ZEL_API uint32_t ZelWriteReg(ZelUsbDevice *device, uint32_t reg, const uint32_t *value);
ZEL_API uint32_t ZelReadReg(ZelUsbDevice *device, uint32_t reg, uint32_t *value);
ZEL_API uint32_t ZelWriteData(ZelUsbDevice *device, uint32_t length, const void *data);

/* 11..18: images */
ZEL_API uint8_t *pixel2bin(const uint8_t *pixels, int32_t width, int32_t height, uint8_t bitMask,
                           uint8_t *out);
ZEL_API uint8_t *bin2pixel(const uint8_t *planes, int32_t width, int32_t height, uint8_t bitMask,
                           uint8_t *out);
ZEL_API uint8_t *GetGrayPixelFormat(const char *fileName, int32_t width, int32_t height,
                                    uint8_t *out);
ZEL_API bool GetRGBPixelFormat(const char *fileName, int32_t width, int32_t height, uint8_t *red,
                               uint8_t *green, uint8_t *blue);
ZEL_API uint8_t *GetGrayBinFormat(const char *fileName, int32_t width, int32_t height,
                                  uint8_t bitMask, uint8_t *out);
ZEL_API bool GetRGBBinFormat(const char *fileName, int32_t width, int32_t height, uint8_t bitMask,
                             uint8_t *red, uint8_t *green, uint8_t *blue);
ZEL_API bool ImageAddSerialNumber(const char *fileName, int32_t width, int32_t height,
                                  int32_t count);
ZEL_API int32_t TestMe(void);

/* 19..24: firmware, reopen, state */
ZEL_API int32_t ZelDownloadFirmWare(ZelDevHandle handle, uint8_t mode);
ZEL_API uint8_t DevReAlloc(ZelDevHandle handle);
ZEL_API uint8_t ZelIfDevOpenned(ZelDevHandle handle);
ZEL_API ZelResult ZelDevRReg(ZelDevHandle handle, uint32_t reg, uint32_t *value);
ZEL_API void GetFWversion(uint8_t *out30);
ZEL_API uint8_t ResetUSBPipe(ZelDevHandle handle, uint32_t endpointAddress);

/* 25..30: timing, frames, GPIO, batch conversion, trigger extension */
ZEL_API ZelResult ZelDevNewFrequencySet(ZelDevHandle handle, uint32_t grayBits, uint32_t activeTime,
                                        uint32_t blankTime);
ZEL_API ZelResult ZelDevGetFrame(ZelDevHandle handle, uint8_t *data, uint32_t startAddress,
                                 uint32_t size);
ZEL_API uint32_t ZelDevSetGPIO(ZelDevHandle handle, const uint32_t *value);
ZEL_API uint32_t ZelDevGetGPIO(ZelDevHandle handle, uint32_t *value);
ZEL_API bool BatchImage2Bin(const char *name, int32_t width, int32_t height);
ZEL_API ZelResult ZelDevTriggerExtSet(ZelDevHandle handle, uint32_t delay, uint8_t enable,
                                      uint32_t pulseWidth, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* ZEL_DLL_H */
