// The Mode 1 item list: one row per item, its values in the data roles of
// the "Parameters" cell. The list is only edited here; nothing executes it.

#include <QTableWidgetItem>

#include "itemdlg.h"
#include "trelvane.h"

namespace {

constexpr int kValueRole = Qt::UserRole;       // exposure time, or x
constexpr int kSecondRole = Qt::UserRole + 1;  // mask path, or y

// Cells are not edited in place, so a double-click reaches the edit slot.
QTableWidgetItem *newCell(const QString &text) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

// The "Parameters" cell of an exposure: no mask chosen shows as "blank".
void showExposure(QTableWidgetItem *params, double t, QString mask) {
  if (mask.isEmpty()) mask = Trelvane::tr("blank");
  params->setText(Trelvane::tr("%1ms / %2").arg(t).arg(mask));
  params->setData(kValueRole, t);
  params->setData(kSecondRole, mask);
}

// The "Parameters" cell of a move; a move to the origin shows only its name.
void showMove(QTableWidgetItem *params, bool origin, double x, double y) {
  if (origin) {
    params->setText(Trelvane::tr("Origin"));
    return;
  }
  params->setText(Trelvane::tr("X=%1nm, Y=%2nm").arg(x).arg(y));
  params->setData(kValueRole, x);
  params->setData(kSecondRole, y);
}

}  // namespace

void Trelvane::slotListAddBtnClicked() {
  ItemDlg dlg;
  if (dlg.exec() != QDialog::Accepted) return;

  QTableWidgetItem *action = nullptr;
  QTableWidgetItem *params = newCell(QString());
  if (dlg.itemType() == 0) {
    action = newCell(tr("Exposure"));
    showExposure(params, dlg.exposureTime(), dlg.maskName());
  } else {
    bool origin = false;
    double x = 0, y = 0;
    dlg.moveTarget(&origin, &x, &y);
    action = newCell(tr("Move"));
    showMove(params, origin, x, y);
  }
  const int row = ui.tableWidget->rowCount();
  ui.tableWidget->setRowCount(row + 1);
  ui.tableWidget->setItem(row, 0, action);
  ui.tableWidget->setItem(row, 1, params);
}

void Trelvane::slotListDelBtnClicked() {
  const int row = ui.tableWidget->currentRow();
  if (row >= 0) ui.tableWidget->removeRow(row);
}

void Trelvane::slotListClearBtnClicked() {
  ui.tableWidget->clearContents();
  ui.tableWidget->setRowCount(0);
}

// Either cell edits the whole row; the edit cannot change the row's kind.
void Trelvane::slotTableDoubleClicked(int row, int column) {
  Q_UNUSED(column);
  QTableWidgetItem *action = ui.tableWidget->item(row, 0);
  QTableWidgetItem *params = ui.tableWidget->item(row, 1);
  if (!action || !params) return;

  ItemDlg dlg;
  if (action->text() == tr("Exposure")) {
    dlg.removeTab(1);
    dlg.setExposureTime(params->data(kValueRole).toDouble());
    const QString mask = params->data(kSecondRole).toString();
    if (mask != tr("blank")) dlg.setMaskName(mask);
    if (dlg.exec() != QDialog::Accepted) return;
    showExposure(params, dlg.exposureTime(), dlg.maskName());
  } else if (action->text() == tr("Move")) {
    dlg.removeTab(0);
    bool origin = params->text() == tr("Origin");
    double x = 0, y = 0;
    if (!origin) {
      x = params->data(kValueRole).toDouble();
      y = params->data(kSecondRole).toDouble();
    }
    dlg.setMoveTarget(origin, x, y);
    if (dlg.exec() != QDialog::Accepted) return;
    dlg.moveTarget(&origin, &x, &y);
    showMove(params, origin, x, y);
  }
}
