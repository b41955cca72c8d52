#pragma once

// Helpers for tests that drive the main window: widgets by object name,
// edits and mask choices as the operator makes them, and the simulated
// stage's call log.

#include <QFileDialog>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cmath>
#include <functional>
#include <utility>

#include "modal.h"
#include "tango_sim.h"

template <class T>
T *widget(QWidget *window, const char *name) {
  T *w = window->findChild<T *>(name);
  if (!w) qFatal("no widget %s", name);
  return w;
}

// One edit by the operator (a paste over the whole text): textEdited fires
// once with the new text.
inline void edit(QLineEdit *field, const QString &text) {
  field->selectAll();
  if (text.isEmpty())
    field->del();
  else
    field->insert(text);
}

// Chooses the two masks through the window's file dialogs, as the operator
// does.
inline void chooseMaskFiles(QWidget *window, const QString &mask1, const QString &mask2) {
  for (auto [button, path] : {std::pair{"maskBtn1", mask1}, std::pair{"maskBtn2", mask2}}) {
    onNextModal<QFileDialog>([path = path](QFileDialog *fd) { chooseFile(fd, path); });
    widget<QPushButton>(window, button)->click();
  }
}

// The stand-in stage library's records, reached through the library that
// TangoStage loaded.
class StageLog {
 public:
  StageLog() : m_lib("Tango_DLL") {
    m_count = reinterpret_cast<TangoSimCallCountFn>(m_lib.resolve("TangoSim_CallCount"));
    m_get = reinterpret_cast<TangoSimGetCallFn>(m_lib.resolve("TangoSim_GetCall"));
    m_clear = reinterpret_cast<TangoSimClearLogFn>(m_lib.resolve("TangoSim_ClearLog"));
    m_setHook = reinterpret_cast<TangoSimSetCallHookFn>(m_lib.resolve("TangoSim_SetCallHook"));
    if (!m_count || !m_get || !m_clear || !m_setHook)
      qFatal("the simulated stage library is not loaded");
  }
  ~StageLog() { onCall(nullptr); }
  StageLog(const StageLog &) = delete;
  StageLog &operator=(const StageLog &) = delete;
  int count() const { return m_count(); }
  TangoSimCall call(int index) const {
    TangoSimCall c{};
    m_get(index, &c);
    return c;
  }
  void clear() const { m_clear(); }
  // Runs f with the entry point's name as each stage call is entered, before
  // it acts; an empty f removes it.
  void onCall(std::function<void(const char *)> f) {
    m_setHook(nullptr, nullptr);
    m_onCall = std::move(f);
    if (m_onCall)
      m_setHook([](const char *name, void *self) { static_cast<StageLog *>(self)->m_onCall(name); },
                this);
  }
  // Calls from index on, as "LSX_MoveRel -> x,y" with the position in nm.
  QStringList since(int index) const {
    QStringList out;
    for (int i = index; i < count(); ++i) {
      const TangoSimCall c = call(i);
      out << QString("%1 -> %2").arg(c.name).arg(position(c));
    }
    return out;
  }
  // Where the stage stands after the latest call, in nm.
  QString where() const { return count() ? position(call(count() - 1)) : QString("?"); }

  static QString position(const TangoSimCall &c) {
    return QString("%1,%2").arg(std::llround(c.x * 1e6)).arg(std::llround(c.y * 1e6));
  }

 private:
  QLibrary m_lib;
  TangoSimCallCountFn m_count = nullptr;
  TangoSimGetCallFn m_get = nullptr;
  TangoSimClearLogFn m_clear = nullptr;
  TangoSimSetCallHookFn m_setHook = nullptr;
  std::function<void(const char *)> m_onCall;
};
