#pragma once

#include "TrTexts.h"
#include "device/DeviceTypes.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPolygonF>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class RecordingView;
class QComboBox;
class QLabel;
class QLineEdit;

class QPushButton;
class QSlider;
class QSpinBox;
class QwtPlot;
class QwtPlotCurve;

// Page 3: live telemetry as numbers and a two-curve plot, the duty-cycle drive
// (by hand or by a random toggling sequence), the controller tuning and the
// telemetry recording switch. Requests leave as signals; the window hands them
// to the coordinator thread in order.
class ControlPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PLOT_POINTS = 50;
    static constexpr int REDRAW_MS = 100; // at most 10 redraws a second
    static constexpr int SAMPLE_MS = 50;
    static constexpr int TOGGLING_START_MS = 1500;
    static constexpr int TOGGLING_STEP_MS = 100;

    explicit ControlPage(QWidget *parent = nullptr);

    void retranslate();
    // Drive box unchecked, duty 0, any toggling sequence ended.
    void driveOff();

    // The sample field a chooser index shows (0 "None": nothing).
    static double quantity(const ONLINE_QUANTS_S &sample, int index);
    // The duty request for a drive position: 0 inside the dead band.
    static int16_t requestFor(int value, int deadBand);
    // The toggling sequence's next position from the current one: within 11..89.
    static int nextToggle(int current, quint32 seed);
    // The smallest span the plot gives a quantity's axis (0: auto-scaled freely),
    // so that noise at standstill is drawn flat rather than zoomed into.
    static double minimumSpan(int quantity);

    const QPolygonF &points(int curve) const { return m_points[curve]; }
    QwtPlotCurve *curve(int curve) const { return m_curves[curve]; }
    QwtPlot *plot() const { return m_plot; }
    int redrawCount() const { return m_redraws; }
    bool isTogglingActive() const { return m_toggling; }
    QMessageBox *choiceBox() const { return m_choiceBox; }

    // Review mode: a recording read from a file takes the live plot's place
    // until "Live" is pressed. A file that cannot be read changes nothing.
    void openRecording(const QString &fileName);
    void showLive();
    bool isReviewing() const;
    RecordingView *recordingView() const { return m_recordingView; }
    QFileDialog *openDialog() const { return m_openDialog; }

Q_SIGNALS:
    void dutyCycleRequested(int16_t dutyCycle, bool enable);
    void startTestRequested();
    void stopTestRequested();
    void controllerChosen(int8_t result);
    void stopRunningRequested();
    void recordingRequested(bool on);
    void infoRequested(QString msg, bool isMsgBox);

public Q_SLOTS:
    void on_telemetryUpdated(ONLINE_QUANTS_S sample, quint32 sampleCount);
    void on_comboBoxTelQuant_1_currentIndexChanged(int index);
    void on_comboBoxTelQuant_2_currentIndexChanged(int index);
    void on_horizontalSliderDutyCycle_valueChanged(int value);
    void on_spinBoxDutyCycle_editingFinished();
    void on_checkBoxDutyCycle_stateChanged(int state);
    void on_pushButtonToggling_clicked();
    void on_changeSequence();
    void on_pushButtonTuning_clicked();
    void on_pushButtonStop_clicked();
    void on_pushButtonStopRunning_clicked();
    void on_resetControl(QString msg, uint8_t code);
    void on_testFinished();
    void on_typeOfController(bool emptyMotor);
    void on_recordingState(bool recording, QString filePath);
    void on_pushButtonOpenRecording_clicked();

private:
    void buildUi();
    void buildPlot();
    void setupAxis(int curve, int quantity);
    void appendPoint(int curve, double x);
    void redraw();
    void scaleAxis(int curve);
    void sendDuty(int value);
    void setDriveControlsEnabled(bool on);
    void showReview(bool on);

    TrTexts m_tr{"ControlPage"};
    QLineEdit *m_fields[10] = {};
    QwtPlot *m_plot = nullptr;
    QwtPlotCurve *m_curves[2] = {};
    QPolygonF m_points[2];
    QComboBox *m_choosers[2] = {};
    QPushButton *m_pause = nullptr;
    QCheckBox *m_control = nullptr;
    QSlider *m_slider = nullptr;
    QSpinBox *m_dutySpin = nullptr;
    QSpinBox *m_deadBand = nullptr;
    QPushButton *m_togglingButton = nullptr;
    QPushButton *m_tuningButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_stopRunningButton = nullptr;
    QCheckBox *m_record = nullptr;
    QLabel *m_recordState = nullptr;
    QPointer<QMessageBox> m_choiceBox;
    QPushButton *m_openButton = nullptr;
    QWidget *m_reviewBar = nullptr;
    bool m_reviewing = false;
    RecordingView *m_recordingView = nullptr;
    QPointer<QFileDialog> m_openDialog;

    QTimer m_redrawTimer;
    QTimer m_sequenceTimer;
    bool m_toggling = false;
    bool m_haveSample = false;
    ONLINE_QUANTS_S m_newest{};
    quint32 m_sampleCount = 0;
    int m_redraws = 0;
    bool m_recording = false;
    QString m_recordPath;
};
