#pragma once

// What the main window uses of the DMD object and of the lamp controller,
// with the exact signatures, checked wherever this header is included: in the
// window test against the stand-ins in fakes/, in the bench test against the
// real classes. A stand-in that drifts from its real class fails to build.
// A member the window starts to use belongs in these lists.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <type_traits>

#include "dmd.h"
#include "lc8control.h"

#define WINDOW_INSTRUMENT_MEMBERS(X)                             \
  X(DMD, loadMasks, int (DMD::*)(QStringList, bool, bool))       \
  X(DMD, prepareSequence, int (DMD::*)())                        \
  X(DMD, showNextMask, int (DMD::*)(int))                        \
  X(DMD, stopSequence, int (DMD::*)())                           \
  X(DMD, abortSequence, int (DMD::*)())                          \
  X(DMD, advanceFailed, bool (DMD::*)() const)                   \
  X(DMD, signalDMDCleared, void (DMD::*)())                      \
  X(LC8Control, openPort, void (LC8Control::*)(const QString &)) \
  X(LC8Control, closePort, void (LC8Control::*)())               \
  X(LC8Control, shutterOpen, void (LC8Control::*)(int))          \
  X(LC8Control, shutterClose, void (LC8Control::*)())            \
  X(LC8Control, intensityUp, void (LC8Control::*)())             \
  X(LC8Control, intensityDown, void (LC8Control::*)())           \
  X(LC8Control, intensityStop, void (LC8Control::*)())           \
  X(LC8Control, queryIntensity, void (LC8Control::*)())          \
  X(LC8Control, signalConnected, void (LC8Control::*)())         \
  X(LC8Control, signalIntensity, void (LC8Control::*)(int))      \
  X(LC8Control, signalShutterOpen, void (LC8Control::*)())

// decltype of an overloaded name does not compile, so an overload added
// beside a listed member (which could change what the window's calls pick)
// fails as well.
#define WINDOW_INSTRUMENT_CHECK(Class, name, Type)            \
  static_assert(std::is_same_v<decltype(&Class::name), Type>, \
                #Class "::" #name " differs from what the main window uses");
WINDOW_INSTRUMENT_MEMBERS(WINDOW_INSTRUMENT_CHECK)
#undef WINDOW_INSTRUMENT_CHECK
#undef WINDOW_INSTRUMENT_MEMBERS

static_assert(std::is_constructible_v<DMD, QString, QWidget *>,
              "the main window creates DMD(identifier, parent)");
static_assert(std::is_constructible_v<LC8Control, std::nullptr_t>,
              "the main window creates LC8Control(nullptr)");
