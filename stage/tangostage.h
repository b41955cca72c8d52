// TangoStage: the program's access to the XY stage through the vendor library
// Tango_DLL, loaded by name at run time. Every table position gets a forwarder
// that passes the controller instance id first; a position the library does
// not provide answers -1 and calls nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "tango_entry_points.h"

class QLibrary;

class TangoStage {
 public:
  enum StageStatus : int32_t {
    StatusOk = 0,             // loaded, every tested entry point found
    StatusLoadFailed = -1,    // not loaded; nothing looked up
    StatusEntryMissing = -2,  // loaded, but a tested entry point is missing
  };

  TangoStage();
  ~TangoStage();
  TangoStage(const TangoStage &) = delete;
  TangoStage &operator=(const TangoStage &) = delete;

  // One forwarder per table position 1..228, in table order.
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds) \
  int forwarder(TANGO_PARAMS_##arity kinds);
#define TANGO_UNNAMED(position, forwarder, arity, kinds) int forwarder(TANGO_PARAMS_##arity kinds);
#include "tango_entry_points.def"

 private:
  friend class TangoStageTestPeer;
  using EntryPoint = void (*)();

  template <typename Function, typename... Args>
  int forward(int position, Args... args) const;

  StageStatus m_status;
  std::unique_ptr<QLibrary> m_library;
  int32_t m_lsid;
  std::array<EntryPoint, tango::kTablePositions> m_entryPoints;
};
