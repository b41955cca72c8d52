/*
 * Dialog for one list item, exposure or move. The current tab gives its kind. Its fields hold the
 * time, mask path or target as text: setters fill them before exec() and getters read them back. A
 * mask path also redraws the preview.
 */
#include "itemdlg.h"

#include <QFileDialog>

#include "mask_preview.h"

ItemDlg::ItemDlg(QWidget *parent) : QDialog(parent, Qt::WindowFlags()) {
  ui.setupUi(this);
  connect(ui.okBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui.cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ui.openMaskBtn_2, &QPushButton::clicked, this, &ItemDlg::slotOpenMaskBtnClicked);
  // The preview shows the built-in all-black image until a mask is set.
  ui.maskLabel->setPixmap(maskPreview(QStringLiteral(":/Trelvane/allblack.bmp")));
}

ItemDlg::~ItemDlg() = default;

int ItemDlg::itemType() {
  // After removeTab(0), the move tab is index 0.
  return ui.tabWidget->currentIndex();
}

double ItemDlg::exposureTime() {
  // Text that is not a number reads as 0.
  return ui.exposureTime_2->text().toDouble();
}

QString ItemDlg::maskName() {
  return ui.maskName_2->text();
}

void ItemDlg::moveTarget(bool *origin, double *x, double *y) {
  *origin = ui.moveOrigin->isChecked();
  // When origin is checked, *x and *y keep the caller's values.
  if (!*origin) {
    *x = ui.moveX->text().toDouble();
    *y = ui.moveY->text().toDouble();
  }
}

void ItemDlg::setExposureTime(double ms) {
  ui.exposureTime_2->setText(QString("%1").arg(ms));
}

void ItemDlg::setMaskName(QString path) {
  ui.maskName_2->setText(path);
  ui.maskLabel->setPixmap(maskPreview(path));
}

void ItemDlg::setMoveTarget(bool origin, double x, double y) {
  if (origin) {
    ui.moveOrigin->setChecked(true);
    ui.moveX->setText(QStringLiteral("0"));
    ui.moveY->setText(QStringLiteral("0"));
  } else {
    ui.moveXY->setChecked(true);
    ui.moveX->setText(QString("%1").arg(x));
    ui.moveY->setText(QString("%1").arg(y));
  }
}

void ItemDlg::removeTab(int index) {
  ui.tabWidget->removeTab(index);
}

void ItemDlg::slotOpenMaskBtnClicked() {
  const QString path =
      QFileDialog::getOpenFileName(this, tr("Open File"), QString(), tr("Images (*.bmp)"));
  // A cancelled dialog gives an empty path; the name and preview stay unchanged.
  if (path.isEmpty()) return;
  setMaskName(path);
}
