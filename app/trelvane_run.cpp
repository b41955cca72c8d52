// The exposure run: RUN and STOP, the parameter checks, and the Mode 2 cycle
// driven by the lamp's shutter confirmation and the end of each display.

#include <QApplication>
#include <QStringList>
#include <cstdio>

#include "dmd.h"
#include "lc8control.h"
#include "mode2_fields.h"
#include "tangostage.h"
#include "trelvane.h"

namespace {

double toMm(int nm) {
  return double(nm) / kNmPerMm;
}

// Reads a field into a member; false when its text is not an int.
bool readInto(const QLineEdit *field, int *member) {
  const auto v = mode2::parseInt(field->text());
  if (!v) return false;
  *member = *v;
  return true;
}

}  // namespace

// The press decides what the click means: its release may come after the
// button has changed, when a run ended during a blocking move. A press on
// "RUN" within the double-click interval after the button turned from
// "STOP" (by a STOP or at a run's natural end) was aimed at STOP and landed
// just after the change: it starts nothing.
void Trelvane::runBtnPressed() {
  if (ui.runBtn->text() != tr("RUN"))
    m_runPress = RunClick::Stop;
  else if (m_sinceRunShown.isValid() &&
           m_sinceRunShown.elapsed() < QApplication::doubleClickInterval())
    m_runPress = RunClick::Nothing;
  else
    m_runPress = RunClick::Run;
}

void Trelvane::slotRunBtnClicked() {
  if (!m_runPress) runBtnPressed();  // a click with no press seen first
  const RunClick pressedAs = *m_runPress;
  m_runPress.reset();
  // A click made while the run's return move blocked this thread was made on
  // "STOP": the run it meant to stop is ending, so it starts nothing.
  if (m_endingRun) return;
  m_runMode = ui.tabWidget->currentIndex();
  const bool run = ui.runBtn->text() == tr("RUN");
  // A click whose press meant something else than the button means now
  // does nothing: a STOP pressed before the run ended and released after it.
  if (pressedAs != (run ? RunClick::Run : RunClick::Stop)) return;
  if (run) {
    bool ok = false;
    if (m_runMode == Mode1)
      ok = readMode1Parameters();
    else if (m_runMode == Mode2)
      ok = readMode2Parameters();
    if (!ok) return;
    ui.tabWidget->setEnabled(false);
    setRunBtnText(tr("STOP"));
    m_runState = RunState::WaitingForShutter;
    m_lc8Control->shutterOpen(0);
  } else {
    stopRun();
  }
}

void Trelvane::done(int result) {
  // While the run's end takes the clicks of its return move, the shutter is
  // closed already and the end goes on to stop the display.
  if (m_runState != RunState::Idle && !m_endingRun) stopRun();
  QDialog::done(result);
}

// The stage stays where it is; a display timer still pending reports
// nothing, and a report already queued finds the run idle.
void Trelvane::stopRun() {
  m_lc8Control->shutterClose();
  m_dmd->abortSequence();
  ui.tabWidget->setEnabled(true);
  setRunBtnText(tr("RUN"));
  m_runState = RunState::Idle;
}

// Painted at once: the slot that changes the text may go on blocking (the
// display's stop), and the button must not read "STOP" while it means RUN.
void Trelvane::setRunBtnText(const QString &text) {
  const bool toRun = text == tr("RUN") && ui.runBtn->text() != text;
  ui.runBtn->setText(text);
  ui.runBtn->repaint();
  if (toRun) m_sinceRunShown.start();
}

// An advance that failed on a board that had taken the frames leaves a stale
// frame up while the stage would go on moving under the open shutter: the
// run ends as STOP ends it. A board that never opened or downloaded is not
// noticed here; the run then keeps its timing with nothing shown.
bool Trelvane::stopIfDisplayFailed() {
  if (!m_dmd->advanceFailed()) return false;
  std::fputs("Trelvane: the DMD failed to advance its display; the run was stopped.\n", stderr);
  std::fflush(stderr);
  stopRun();
  return true;
}

// The list is only checked: a Mode 1 run holds the shutter open until STOP.
bool Trelvane::readMode1Parameters() {
  if (ui.tableWidget->rowCount() == 0) return false;
  bool ok = false;
  m_repeatCount = ui.repeatNum->text().toInt(&ok, 10);
  return ok && m_repeatCount > 0;
}

bool Trelvane::readMode2Parameters() {
  if (m_mask1Path.isEmpty() || m_mask2Path.isEmpty()) return false;
  if (!readInto(ui.cycleTime, &m_cycleTime) || m_cycleTime <= 0) return false;
  if (!readInto(ui.cycle, &m_cycles) || m_cycles <= 0) return false;
  if (!readInto(ui.durationMask1, &m_durationMask1) || m_durationMask1 < 0) return false;
  if (!readInto(ui.durationMask2, &m_durationMask2) || m_durationMask2 < 0) return false;
  if (!readInto(ui.shiftX, &m_shiftX)) return false;
  if (!readInto(ui.shiftY, &m_shiftY)) return false;
  m_durationSequence = ui.durationSequenceCheck->isChecked();
  if (!m_durationSequence) return true;
  if (!readInto(ui.durationSequenceStep, &m_durationStep) || m_durationStep <= 0) return false;
  if (!readInto(ui.nDurationSequence, &m_sequenceCount)) return false;
  if (!readInto(ui.durationSequenceMask1, &m_durationSequenceMask1) || m_durationSequenceMask1 < 0)
    return false;
  if (!readInto(ui.durationSequenceMask2, &m_durationSequenceMask2) || m_durationSequenceMask2 < 0)
    return false;
  if (!readInto(ui.interSequenceShiftX, &m_interSequenceShiftX)) return false;
  if (!readInto(ui.interSequenceShiftY, &m_interSequenceShiftY)) return false;
  // Mask 1's time moves from its start towards its end value.
  if (m_durationSequenceMask1 < m_durationMask1) m_durationStep = -m_durationStep;
  return true;
}

void Trelvane::slotUVShutterOpened() {
  if (m_runState != RunState::WaitingForShutter) return;  // late or repeated
  m_runState = RunState::Exposing;
  if (m_runMode != Mode2) return;

  m_cycleCount = 0;
  m_sequenceIndex = 1;
  m_currentMask = 1;
  m_stage->setPos(0, 0, 0, 0);  // the run returns here at its end
  m_dmd->loadMasks(QStringList{m_mask1Path, m_mask2Path}, ui.maskNSFlip->isChecked(),
                   ui.maskWEFlip->isChecked());
  m_dmd->prepareSequence();
  m_dmd->showNextMask(m_durationMask1);
  stopIfDisplayFailed();
}

// The display is on the black frame when this arrives. Each move waits for
// the stage, so the next mask shows at the new position.
void Trelvane::slotDMDCleared() {
  if (m_runState != RunState::Exposing || m_runMode != Mode2) return;
  if (stopIfDisplayFailed()) return;  // the advance to the black frame

  if (m_cycleCount < m_cycles) {
    if (m_currentMask == 1) {
      ++m_cycleCount;
      m_currentMask = 2;
      m_stage->moveRel(-toMm(m_shiftX), -toMm(m_shiftY), 0, 0, 1);
      m_dmd->showNextMask(m_durationMask2);
    } else {
      m_currentMask = 1;
      m_stage->moveRel(toMm(m_shiftX), toMm(m_shiftY), 0, 0, 1);
      m_dmd->showNextMask(m_durationMask1);
    }
    stopIfDisplayFailed();
  } else if (m_durationSequence && m_sequenceIndex < m_sequenceCount) {
    // The next sequence starts from the mask-2 position of the last one.
    m_cycleCount = 0;
    m_currentMask = 1;
    ++m_sequenceIndex;
    m_durationMask1 = mode2::wrapAdd(m_durationMask1, m_durationStep);
    m_durationMask2 = mode2::wrapSub(m_durationMask2, m_durationStep);
    m_stage->moveRel(-toMm(m_interSequenceShiftX), -toMm(m_interSequenceShiftY), 0, 0, 1);
    m_dmd->showNextMask(m_durationMask1);
    stopIfDisplayFailed();
  } else {
    m_lc8Control->shutterClose();
    m_stage->moveAbs(0, 0, 0, 0, 1);
    // The move blocked this thread with the button reading "STOP": clicks
    // made meanwhile are taken now, before it reads "RUN", and start nothing.
    m_endingRun = true;
    QCoreApplication::processEvents();
    m_endingRun = false;
    ui.tabWidget->setEnabled(true);
    setRunBtnText(tr("RUN"));
    m_dmd->stopSequence();
    m_runState = RunState::Idle;
  }
}
