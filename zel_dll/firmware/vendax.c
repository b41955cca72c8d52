/* VendAX: the EEPROM helper firmware of the EZ-USB FX2 on the DMD controller
 * board. The library loads it into the chip's RAM (request 0xA0 with the CPU
 * held in reset), releases the CPU, and then uses two vendor requests on
 * endpoint 0 to program and read back the boot EEPROM on the chip's I2C bus:
 *
 *   0x40 0xA9 wValue=EEPROM address, wLength<=4096, data: write the bytes
 *   0xC0 0xA2 wValue=EEPROM address, wLength<=4096: read the bytes
 *
 * The loader writes with 0xA9 and verifies with 0xA2, so both requests (in
 * either direction) address the same chip: the boot EEPROM, which holds a
 * full boot image and is therefore the 16-bit addressed one at I2C address
 * 0x51.
 *
 * The firmware takes over request handling (RENUM) without leaving the bus,
 * so the host keeps its open device and may send the EEPROM requests right
 * after the CPU release. From then on it also answers the standard requests
 * itself; SET_ADDRESS stays with the chip's USB core.
 *
 * Build with SDCC for the mcs51 target (see build-vendax). Every register
 * address below is taken from the chip's register map. */

#include <stdint.h>

/* ---- registers in the external data space */
__xdata __at(0xE600) volatile uint8_t CPUCS;
__xdata __at(0xE65D) volatile uint8_t USBIRQ;
__xdata __at(0xE678) volatile uint8_t I2CS;
__xdata __at(0xE679) volatile uint8_t I2DAT;
__xdata __at(0xE67A) volatile uint8_t I2CTL;
__xdata __at(0xE680) volatile uint8_t USBCS;
__xdata __at(0xE68A) volatile uint8_t EP0BCH;
__xdata __at(0xE68B) volatile uint8_t EP0BCL;
__xdata __at(0xE6A0) volatile uint8_t EP0CS;
__xdata __at(0xE6B8) volatile uint8_t SETUPDAT[8];
__xdata __at(0xE740) volatile uint8_t EP0BUF[64];

/* CPUCS */
#define CLKSPD_MASK 0x18
#define CLKSPD_48MHZ 0x10
/* USBIRQ */
#define USBIRQ_SUDAV 0x01
#define USBIRQ_URES 0x10
/* USBCS */
#define USBCS_RENUM 0x02
/* EP0CS */
#define EP0CS_STALL 0x01
#define EP0CS_BUSY 0x02
#define EP0CS_HSNAK 0x80
/* I2CS */
#define I2CS_DONE 0x01
#define I2CS_ACK 0x02
#define I2CS_BERR 0x04
#define I2CS_LASTRD 0x20
#define I2CS_STOP 0x40
#define I2CS_START 0x80

#define EP0_PACKET 64
/* I2C address 0x51 with the direction bit. */
#define EEPROM_WRITE_ADDRESS ((uint8_t)0xA2)
#define EEPROM_READ_ADDRESS ((uint8_t)0xA3)
/* Page writes stay inside 16-byte pages: every 16-bit addressed serial
 * EEPROM has pages of at least that size. */
#define EEPROM_PAGE 16
/* Address polls while the chip finishes a write cycle (about 100 us each at
 * 100 kHz; a write cycle takes at most 10 ms). */
#define EEPROM_READY_POLLS 1000

#define REQUEST_EEPROM_LARGE 0xA9
#define REQUEST_EEPROM_SMALL 0xA2

/* Standard request codes and descriptor types. */
#define GET_STATUS 0x00
#define CLEAR_FEATURE 0x01
#define SET_FEATURE 0x03
#define GET_DESCRIPTOR 0x06
#define GET_CONFIGURATION 0x08
#define SET_CONFIGURATION 0x09
#define GET_INTERFACE 0x0A
#define SET_INTERFACE 0x0B
#define DESCRIPTOR_DEVICE 0x01
#define DESCRIPTOR_CONFIGURATION 0x02
#define DESCRIPTOR_STRING 0x03
#define DESCRIPTOR_QUALIFIER 0x06
#define DESCRIPTOR_OTHER_SPEED 0x07

/* The identity of the bare chip, so that the host's driver binding does not
 * change while the helper runs. */
/* clang-format off */
static __code const uint8_t deviceDescriptor[18] = {
    18, DESCRIPTOR_DEVICE, 0x00, 0x02, /* USB 2.0 */
    0xFF, 0xFF, 0xFF,                  /* vendor class */
    EP0_PACKET, 0xB4, 0x04,            /* vendor 0x04B4 */
    0x13, 0x86,                        /* product 0x8613 */
    0x00, 0x00,                        /* release */
    1, 2, 0,                           /* manufacturer, product, no serial */
    1};                                /* configurations */
/* clang-format on */

static __code const uint8_t qualifierDescriptor[10] = {
    10, DESCRIPTOR_QUALIFIER, 0x00, 0x02, 0xFF, 0xFF, 0xFF, EP0_PACKET, 1, 0};

/* One configuration with one interface and no endpoint but endpoint 0; the
 * same at both speeds. The type byte is patched for the other-speed form. */
#define CONFIGURATION_LENGTH 18
/* clang-format off */
static __code const uint8_t configurationDescriptor[CONFIGURATION_LENGTH] = {
    9, DESCRIPTOR_CONFIGURATION, CONFIGURATION_LENGTH, 0, 1, /* interfaces */
    1, 0, 0x80, 50,                                          /* bus powered, 100 mA */
    9, 0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
/* clang-format on */

static __code const uint8_t languageString[4] = {4, DESCRIPTOR_STRING, 0x09, 0x04};
static __code const uint8_t manufacturerString[18] = {
    18, DESCRIPTOR_STRING, 'T', 0, 'r', 0, 'e', 0, 'l', 0, 'v', 0, 'a', 0, 'n', 0, 'e', 0};
static __code const uint8_t productString[14] = {
    14, DESCRIPTOR_STRING, 'V', 0, 'e', 0, 'n', 0, 'd', 0, 'A', 0, 'X', 0};

static uint8_t configuration;
static uint16_t setupLength;

/* ---- I2C master */

static void i2cWaitStopDone(void) {
  while (I2CS & I2CS_STOP) {
  }
}

static uint8_t i2cWaitDone(void) {
  while (!(I2CS & I2CS_DONE)) {
  }
  return !(I2CS & I2CS_BERR);
}

/* Sends one byte; true when the peer acknowledged it. */
static uint8_t i2cSend(uint8_t b) {
  I2DAT = b;
  return i2cWaitDone() && (I2CS & I2CS_ACK);
}

static void i2cStop(void) {
  I2CS |= I2CS_STOP;
  i2cWaitStopDone();
}

/* START and the address byte; true when the chip acknowledged. */
static uint8_t i2cStart(uint8_t addressByte) {
  i2cWaitStopDone();
  I2CS |= I2CS_START;
  return i2cSend(addressByte);
}

/* START, the device address for writing and the 16-bit memory address. */
static uint8_t eepromAddress(uint16_t address) {
  return i2cStart(EEPROM_WRITE_ADDRESS) && i2cSend((uint8_t)(address >> 8)) &&
         i2cSend((uint8_t)address);
}

/* The chip ignores its address until its internal write cycle has ended. */
static uint8_t eepromWaitReady(void) {
  uint16_t polls;
  for (polls = 0; polls < EEPROM_READY_POLLS; ++polls) {
    uint8_t ready = i2cStart(EEPROM_WRITE_ADDRESS);
    i2cStop();
    if (ready) return 1;
  }
  return 0;
}

static uint8_t eepromWrite(uint16_t address, volatile __xdata uint8_t *data, uint8_t n) {
  while (n) {
    uint8_t room = EEPROM_PAGE - (address & (EEPROM_PAGE - 1));
    uint8_t part = n < room ? n : room;
    uint8_t i;
    uint8_t ok = eepromAddress(address);
    for (i = 0; ok && i < part; ++i) ok = i2cSend(data[i]);
    i2cStop();
    if (!ok || !eepromWaitReady()) return 0;
    address += part;
    data += part;
    n -= part;
  }
  return 1;
}

/* Random read of n (1 to 64) bytes: address write, repeated START, reads;
 * LASTRD before the last byte makes the master withhold its acknowledge. */
static uint8_t eepromRead(uint16_t address, volatile __xdata uint8_t *data, uint8_t n) {
  uint8_t i;
  if (!eepromAddress(address)) {
    i2cStop();
    return 0;
  }
  I2CS |= I2CS_START;
  if (!i2cSend(EEPROM_READ_ADDRESS)) {
    i2cStop();
    return 0;
  }
  if (n == 1) I2CS |= I2CS_LASTRD;
  (void)I2DAT; /* this read clocks in the first byte */
  for (i = 0; i < n; ++i) {
    if (!i2cWaitDone()) {
      i2cStop();
      return 0;
    }
    if (i == n - 1)
      I2CS |= I2CS_STOP;
    else if (i == n - 2)
      I2CS |= I2CS_LASTRD;
    data[i] = I2DAT;
  }
  i2cWaitStopDone();
  return 1;
}

/* ---- endpoint 0 */

static void ep0WaitIdle(void) {
  while (EP0CS & EP0CS_BUSY) {
  }
}

/* IN data stage of n bytes (cut to wLength), from a descriptor or, when
 * source is null, from the EEPROM at eeprom. A short final packet, or an
 * empty one after a full packet, tells the host the data ends early. */
static uint8_t sendIn(__code const uint8_t *source, uint16_t n, uint16_t eeprom) {
  uint16_t sent = 0;
  if (n > setupLength) n = setupLength;
  for (;;) {
    uint8_t chunk = (n - sent) > EP0_PACKET ? EP0_PACKET : (uint8_t)(n - sent);
    uint8_t i;
    ep0WaitIdle();
    if (source) {
      for (i = 0; i < chunk; ++i) EP0BUF[i] = source[sent + i];
    } else if (chunk && !eepromRead(eeprom + sent, EP0BUF, chunk)) {
      return 0;
    }
    EP0BCH = 0;
    EP0BCL = chunk;
    sent += chunk;
    if (chunk < EP0_PACKET || sent == setupLength) return 1;
  }
}

/* OUT data stage into the EEPROM, packet by packet. */
static uint8_t receiveIntoEeprom(uint16_t address) {
  uint16_t remaining = setupLength;
  while (remaining) {
    uint8_t n;
    EP0BCL = 0; /* arms endpoint 0 for the next packet */
    ep0WaitIdle();
    n = EP0BCL;
    if (n == 0) return 0;
    if (n > remaining) n = (uint8_t)remaining;
    if (!eepromWrite(address, EP0BUF, n)) return 0;
    address += n;
    remaining -= n;
  }
  return 1;
}

static uint8_t sendByte(uint8_t b0, uint8_t count) {
  ep0WaitIdle();
  EP0BUF[0] = b0;
  EP0BUF[1] = 0;
  EP0BCH = 0;
  EP0BCL = count < setupLength ? count : (uint8_t)setupLength;
  return 1;
}

static uint8_t getDescriptor(void) {
  switch (SETUPDAT[3]) {
    case DESCRIPTOR_DEVICE:
      return sendIn(deviceDescriptor, sizeof deviceDescriptor, 0);
    case DESCRIPTOR_QUALIFIER:
      return sendIn(qualifierDescriptor, sizeof qualifierDescriptor, 0);
    case DESCRIPTOR_CONFIGURATION:
      return sendIn(configurationDescriptor, CONFIGURATION_LENGTH, 0);
    case DESCRIPTOR_OTHER_SPEED: {
      /* the same configuration under the other-speed type */
      uint8_t i;
      uint8_t n = setupLength < CONFIGURATION_LENGTH ? (uint8_t)setupLength : CONFIGURATION_LENGTH;
      ep0WaitIdle();
      for (i = 0; i < n; ++i) EP0BUF[i] = configurationDescriptor[i];
      if (n > 1) EP0BUF[1] = DESCRIPTOR_OTHER_SPEED;
      EP0BCH = 0;
      EP0BCL = n;
      return 1;
    }
    case DESCRIPTOR_STRING:
      switch (SETUPDAT[2]) {
        case 0:
          return sendIn(languageString, sizeof languageString, 0);
        case 1:
          return sendIn(manufacturerString, sizeof manufacturerString, 0);
        case 2:
          return sendIn(productString, sizeof productString, 0);
      }
      return 0;
  }
  return 0;
}

static uint8_t standardRequest(void) {
  switch (SETUPDAT[1]) {
    case GET_STATUS:
      return sendByte(0, 2);
    case CLEAR_FEATURE:
    case SET_FEATURE:
      return 1; /* no remote wake-up, no endpoint to halt */
    case GET_DESCRIPTOR:
      return getDescriptor();
    case GET_CONFIGURATION:
      return sendByte(configuration, 1);
    case SET_CONFIGURATION:
      if (SETUPDAT[2] > 1) return 0;
      configuration = SETUPDAT[2];
      return 1;
    case GET_INTERFACE:
      return sendByte(0, 1);
    case SET_INTERFACE:
      return SETUPDAT[2] == 0 && SETUPDAT[4] == 0;
  }
  return 0;
}

static uint8_t vendorRequest(void) {
  uint16_t address = SETUPDAT[2] | ((uint16_t)SETUPDAT[3] << 8);
  if (SETUPDAT[1] != REQUEST_EEPROM_LARGE && SETUPDAT[1] != REQUEST_EEPROM_SMALL) return 0;
  if (SETUPDAT[0] & 0x80) return sendIn(0, setupLength, address);
  return receiveIntoEeprom(address);
}

static void handleSetup(void) {
  uint8_t ok = 0;
  setupLength = SETUPDAT[6] | ((uint16_t)SETUPDAT[7] << 8);
  switch (SETUPDAT[0] & 0x60) {
    case 0x00:
      ok = standardRequest();
      break;
    case 0x40:
      ok = vendorRequest();
      break;
  }
  if (!ok) EP0CS |= EP0CS_STALL;
  EP0CS |= EP0CS_HSNAK; /* ends the status stage */
}

void main(void) {
  CPUCS = (CPUCS & ~CLKSPD_MASK) | CLKSPD_48MHZ;
  I2CTL = 0;     /* 100 kHz suits every EEPROM */
  USBIRQ = 0xFF; /* clear what the core flagged before */
  USBCS |= USBCS_RENUM;
  /* Nothing runs besides endpoint 0, so the loop watches the setup flag. */
  for (;;) {
    if (USBIRQ & USBIRQ_URES) {
      USBIRQ = USBIRQ_URES;
      configuration = 0;
    }
    if (USBIRQ & USBIRQ_SUDAV) {
      USBIRQ = USBIRQ_SUDAV;
      handleSetup();
    }
  }
}
