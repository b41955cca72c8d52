#pragma once

#include <QDialog>
#include <QString>

#include "ui_itemdlg.h"

// One Mode 1 list item: an exposure (time and mask) or a move (X and Y in
// nanometres, or the origin). The caller fills it when editing, runs it with
// exec() and reads it back only when exec() returned Accepted.
class ItemDlg : public QDialog {
  Q_OBJECT

 public:
  explicit ItemDlg(QWidget *parent = nullptr);
  ~ItemDlg() override;

  int itemType();
  double exposureTime();
  QString maskName();
  void moveTarget(bool *origin, double *x, double *y);

  void setExposureTime(double ms);
  void setMaskName(QString path);
  void setMoveTarget(bool origin, double x, double y);
  void removeTab(int index);

 private slots:
  void slotOpenMaskBtnClicked();

 private:
  Ui_ItemDlg ui;
};
