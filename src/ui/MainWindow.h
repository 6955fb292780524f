#pragma once

#include "app/AppBase.h"

#include <QList>
#include <QMainWindow>
#include <QThread>

namespace Ui {
class MainWindow;
}
class QToolButton;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    AppBase *appBase() { return &m_appBase; }
    Ui::MainWindow *form() { return ui; }

Q_SIGNALS:
    void stopTimer();

public Q_SLOTS:
    void on_showInfo(QString msg, bool isMsgBox);
    void on_updateProcess();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onNavigationClicked(int page);
    void syncNavigationButtons();

    Ui::MainWindow *ui = nullptr;
    AppBase m_appBase;
    QThread m_appThread;
    QList<QToolButton *> m_navigationButtons;
};
