#pragma once

// Drives modal dialogs from a test: exec() blocks the test, so the action on
// the dialog is queued before and runs inside the dialog's own event loop.

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "test_time.h"

// Runs action on the next visible modal widget of type T other than notThis.
// Polls the event loop (no spinning); after timeoutMs it closes every modal
// widget so that a missing dialog fails the test instead of hanging it.
template <class T>
void onNextModal(std::function<void(T *)> action, QWidget *notThis = nullptr,
                 int timeoutMs = testtime::guardMs(10000)) {
  auto *timer = new QTimer(qApp);
  timer->setObjectName("onNextModal");
  auto waited = std::make_shared<int>(0);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, qApp, [=]() {
    QWidget *w = QApplication::activeModalWidget();
    T *dialog = qobject_cast<T *>(w);
    if (dialog && dialog != notThis && dialog->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(dialog);
      return;
    }
    *waited += timer->interval();
    if (*waited >= timeoutMs) {
      timer->stop();
      timer->deleteLater();
      qWarning("onNextModal: no modal dialog of the expected type appeared");
      for (int i = 0; i < 8 && QApplication::activeModalWidget(); ++i)
        QApplication::activeModalWidget()->close();
    }
  });
  timer->start();
}

// Drops actions whose dialog never came, so that they cannot act on a later
// test's dialog; returns how many there were.
inline int cancelPendingModals() {
  int n = 0;
  for (QTimer *t : qApp->findChildren<QTimer *>("onNextModal", Qt::FindDirectChildrenOnly)) {
    if (!t->isActive()) continue;
    t->stop();
    t->deleteLater();
    ++n;
  }
  return n;
}

// Chooses path in a file dialog and accepts it. The dialog fills its file
// model on a worker thread and may reset the typed selection when a folder
// finishes loading, so a lone accept() can be ignored on a busy machine; the
// choice is repeated until the dialog has closed (rejected after timeoutMs,
// so that the test fails instead of hanging).
inline void chooseFile(QFileDialog *fd, const QString &path,
                       int timeoutMs = testtime::guardMs(10000)) {
  auto *timer = new QTimer(fd);
  auto waited = std::make_shared<int>(0);
  timer->setInterval(20);
  auto attempt = [=]() {
    if (!fd->isVisible()) {
      timer->stop();
      return;
    }
    if (*waited >= timeoutMs) {
      timer->stop();
      qWarning("chooseFile: the dialog did not accept %s", qPrintable(path));
      fd->reject();
      return;
    }
    *waited += timer->interval();
    fd->selectFile(path);
    static_cast<QDialog *>(fd)->accept();
  };
  QObject::connect(timer, &QTimer::timeout, fd, attempt);
  timer->start();
  attempt();
}
