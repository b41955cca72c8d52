// The Mode 2 time fields keep each other consistent while the operator
// types; what they compute is a proposal that RUN checks.

#include "mode2_fields.h"
#include "trelvane.h"

using mode2::fieldText;
using mode2::readInt;

void Trelvane::slotTotalTimeEdited(const QString &text) {
  if (auto t = mode2::cycleTime(readInt(text), readInt(ui.cycle->text())))
    ui.cycleTime->setText(fieldText(*t));
}

void Trelvane::slotCycleEdited(const QString &text) {
  if (auto t = mode2::cycleTime(readInt(ui.totalTime->text()), readInt(text)))
    ui.cycleTime->setText(fieldText(*t));
}

// Runs on every change of the cycle time's text (it is read-only, so only
// the two slots above change it).
void Trelvane::slotCycleTimeChanged(const QString &text) {
  const QString half = fieldText(mode2::halfCycle(readInt(text)));
  ui.durationMask1->setText(half);
  ui.durationMask2->setText(half);
  ui.durationSequenceMask1->setText(half);
  ui.durationSequenceMask2->setText(half);
  slotUpdateDurationSequenceNumber();
}

void Trelvane::slotDurationMask1Edited(const QString &text) {
  ui.durationMask2->setText(
      fieldText(mode2::partnerTime(readInt(ui.cycleTime->text()), readInt(text))));
  slotUpdateDurationSequenceNumber();
}

void Trelvane::slotDurationMask2Edited(const QString &text) {
  ui.durationMask1->setText(
      fieldText(mode2::partnerTime(readInt(ui.cycleTime->text()), readInt(text))));
  slotUpdateDurationSequenceNumber();
}

void Trelvane::slotDurationSequenceMask1Edited(const QString &text) {
  ui.durationSequenceMask2->setText(
      fieldText(mode2::partnerTime(readInt(ui.cycleTime->text()), readInt(text))));
  slotUpdateDurationSequenceNumber();
}

void Trelvane::slotDurationSequenceMask2Edited(const QString &text) {
  ui.durationSequenceMask1->setText(
      fieldText(mode2::partnerTime(readInt(ui.cycleTime->text()), readInt(text))));
  slotUpdateDurationSequenceNumber();
}

// Only mask 1's start and end times count.
void Trelvane::slotUpdateDurationSequenceNumber() {
  if (auto n = mode2::sequenceCount(readInt(ui.durationMask1->text()),
                                    readInt(ui.durationSequenceMask1->text()),
                                    readInt(ui.durationSequenceStep->text())))
    ui.nDurationSequence->setText(fieldText(*n));
}
