/* Extra interface of the simulated stage library (libTango_DLL.so built from
 * sim/stage): the results it gives and the log of every call it received,
 * for tests. A real Tango_DLL has none of this. */
#ifndef TANGO_SIM_H
#define TANGO_SIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the simulated entry points (0 is success). */
#define TANGO_SIM_OK 0
#define TANGO_SIM_E_INSTANCE 4001      /* no controller instance with this id */
#define TANGO_SIM_E_NOT_CONNECTED 4002 /* the instance has no open connection */
#define TANGO_SIM_E_ARGUMENT 4003      /* null port, non-finite or out-of-range value */

/* Speed of every move in mm/s, read once when the library is first used. */
#define TANGO_SIM_SPEED_ENV "TANGO_SIM_SPEED_MM_S"
#define TANGO_SIM_DEFAULT_SPEED_MM_S 5.0

/* One call as the library saw it. Times are steady-clock (CLOCK_MONOTONIC)
 * nanoseconds, comparable with std::chrono::steady_clock in the caller. */
typedef struct TangoSimCall {
  char name[40];         /* entry point, e.g. "LSX_MoveRel" */
  int32_t lsid;          /* instance id passed (LSX_CreateLSID: the id it wrote) */
  int32_t result;        /* what the call returned */
  int64_t calledNs;      /* when the call came in */
  int64_t returnedNs;    /* when it returned */
  int64_t motionStartNs; /* a move that started: when the stage began moving */
  int64_t motionEndNs;   /* ... and when it arrives; both 0 for any other call */
  double x, y, z, a;     /* the instance's commanded position after the call (mm) */
} TangoSimCall;

/* Number of records held (the latest TANGO_SIM_LOG_CAPACITY calls). */
#define TANGO_SIM_LOG_CAPACITY 4096
typedef int32_t (*TangoSimCallCountFn)(void);
int32_t TangoSim_CallCount(void);
/* Copies record index (0 is the oldest held); 0 on success, -1 out of range. */
typedef int32_t (*TangoSimGetCallFn)(int32_t index, TangoSimCall *out);
int32_t TangoSim_GetCall(int32_t index, TangoSimCall *out);
typedef void (*TangoSimClearLogFn)(void);
void TangoSim_ClearLog(void);

/* Called on the caller's thread as each entry point is entered, before it
 * does anything, with the entry point's name: a test can see what other
 * instruments hold at the moment a move is asked for. Null removes it. Setting
 * waits for a hook that is running; a hook must not call LSX_* itself. */
typedef void (*TangoSimCallHook)(const char *name, void *user);
typedef void (*TangoSimSetCallHookFn)(TangoSimCallHook hook, void *user);
void TangoSim_SetCallHook(TangoSimCallHook hook, void *user);

#ifdef __cplusplus
}
#endif

#endif /* TANGO_SIM_H */
