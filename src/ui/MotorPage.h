#pragma once

#include "MotorLibraryView.h"
#include "TrTexts.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class AppBase;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QToolButton;

// Page 2: the motor library (MotorLibraryView) and the identification
// wizard (eight stacked pages). Talks to the controller through IdHelper and
// to the library through the coordinator's wrappers, both on the GUI thread.
class MotorPage : public QWidget
{
    Q_OBJECT

public:
    enum WizardPage {
        PAGE_PARAMS = 0,
        PAGE_ATTENTION = 1,
        PAGE_NO_LOAD = 2,
        PAGE_STEPS = 3,
        PAGE_START = 4,
        PAGE_RUNNING = 5,
        PAGE_FINISH = 6,
        PAGE_ERROR = 7,
    };
    static constexpr int PROGRESS_TICK_MS = 500;
    static constexpr int PREDICT_NOTE_MS = 5000;

    explicit MotorPage(QWidget *parent = nullptr);

    // Connects the page to the coordinator's helpers and the device model.
    void attach(AppBase *appBase);
    // Selects the named motor in the library and sets it on the controller,
    // as the set button does.
    void setMotorByName(const QString &name);
    void retranslate();

    void refreshMotorComboBox(QString selectName);
    bool saveMotorToDb();
    bool startCorrection();
    // The motor of the current row (column 0), empty when no cell is current.
    QString currentMotorName() const;
    QStackedWidget *wizard() const { return m_stack; }
    // Replaces the library's file dialogs of export and import.
    using FileChooser = MotorLibraryView::FileChooser;
    void setFileChooser(FileChooser chooser);

Q_SIGNALS:
    void infoRequested(QString msg, bool isMsgBox);

public Q_SLOTS:
    void on_pushSetIdentifyMotor_clicked();
    void on_checkBoxNoLoadCurrent_stateChanged(int state);
    void on_checkBoxStart_stateChanged();
    void on_pushButtonBackIdent_clicked();
    void on_pushButtonCancelIdent_clicked();
    void on_pushButtonAcceptIdent_clicked();
    void on_pushButtonStateId_clicked();
    void on_stackedWidgetMotorParams_currentChanged(int index);
    void on_lineEditMotorName_textChanged(const QString &text);
    void on_changeIdState(QString actualState, QString nextState, QString buttonLabel,
                          QStringList features, QStringList errors, uint32_t timeInMs);
    // A phase by number, its texts in the language shown now and after a change.
    void showPhase(int phase, uint32_t timeInMs);
    void on_identificationfinish();
    void on_setPageIdent(uint8_t index);
    void on_showPredictError();
    void on_hidePredictError();
    void on_updateIdProgress();

private:
    void buildUi();
    QWidget *buildParamsPage();
    // Device-state guard before acting on the controller; true to proceed.
    bool deviceReady(const char *bootloaderText);
    void info(const QString &text);
    void setPhaseTexts(int phase);
    void setPhaseTexts(const QString &actualState, const QString &nextState,
                       const QString &buttonLabel, const QStringList &features,
                       const QStringList &errors);
    void showIdentifiedValues();

    QPointer<AppBase> m_app;
    MotorLibraryView *m_library = nullptr;
    QStackedWidget *m_stack = nullptr;
    QDoubleSpinBox *m_maxCurrent = nullptr;
    QCheckBox *m_noLoadCheck = nullptr;
    QDoubleSpinBox *m_noLoadCurrent = nullptr;
    QSpinBox *m_cells = nullptr;
    QDoubleSpinBox *m_kv = nullptr;
    QSpinBox *m_polePairs = nullptr;
    QCheckBox *m_attention = nullptr;
    QCheckBox *m_noLoad = nullptr;
    QCheckBox *m_steps = nullptr;
    QLabel *m_actualState = nullptr;
    QLabel *m_nextState = nullptr;
    QLabel *m_featureAndError = nullptr;
    QPushButton *m_stateButton = nullptr;
    QTextEdit *m_predicted = nullptr;
    QProgressBar *m_progress = nullptr;
    QLineEdit *m_motorName = nullptr;
    QLabel *m_identifiedValues = nullptr;
    QTextEdit *m_errorRepeat = nullptr;
    QTextEdit *m_errorCorrection = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_accept = nullptr;
    QTimer *m_progressTimer = nullptr;
    QTimer *m_predictTimer = nullptr;
    int m_phase = -1; // the phase shown on the running page, -1 none
    TrTexts m_tr{"MotorPage"};
};
