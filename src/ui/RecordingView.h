#pragma once

#include "TrTexts.h"
#include "records/DecimatedSeries.h"
#include "records/RecordingFile.h"

#include <QFileDialog>
#include <QPointer>
#include <QVector>
#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QVBoxLayout;
class QPushButton;
class QThread;
class QwtPlot;
class QwtPlotZoomer;
class RecordingCurve;

// The control page's review mode: one recording (telemetry or a tuning pass)
// drawn whole on a time axis, two quantities chosen as on the live plot, zoom
// (box and wheel), pan (middle or Ctrl+drag), a cursor reading the time and
// both values, and export of the visible plot. Files are read on a thread of
// their own; a file that cannot be read leaves the view as it was.
class RecordingView : public QWidget
{
    Q_OBJECT

public:
    explicit RecordingView(QWidget *parent = nullptr);
    ~RecordingView() override;

    // Starts reading; ends in opened() or failed(). A newer open cancels an older one.
    void open(const QString &path);
    bool isLoading() const;

    bool hasRecording() const { return m_file != nullptr; }
    const RecordingFile *recording() const { return m_file.get(); }
    QString filePath() const { return m_path; }

    // The column a chooser shows (-1: none).
    int chosenColumn(int curve) const;
    void chooseColumn(int curve, int column);

    // Puts the cursor on the sample nearest to the time (s from the start).
    void setCursorTime(double seconds);
    int cursorIndex() const { return m_cursor; }
    QString cursorText() const;

    void showWholeRecording();
    // PNG or SVG by the file's suffix; false and a reason when nothing was written.
    bool exportPlot(const QString &fileName, QString *error = nullptr);
    QFileDialog *exportDialog() const { return m_exportDialog; }

    QwtPlot *plot() const { return m_plot; }
    // The row of choosers, name and buttons, for a page to place in its own bar.
    QWidget *takeBar();
    void retranslate();

    // The operator's text for a file that did not open (empty when canceled).
    static QString errorText(const RecordingFile &file, const QString &path);

Q_SIGNALS:
    void opened(QString path);
    void failed(QString message);
    void infoRequested(QString msg, bool isMsgBox);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Load;
    void loadFinished(const std::shared_ptr<Load> &load);
    void takeRecording(std::unique_ptr<RecordingFile> file, const QString &path);
    void fillChoosers();
    void setupCurve(int curve);
    void updateTitle();
    void updateCursorText();
    void askExportFile();

    TrTexts m_tr{"RecordingView"};
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_bar = nullptr;
    QLabel *m_title = nullptr;
    QComboBox *m_choosers[2] = {};
    QPushButton *m_wholeButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QwtPlot *m_plot = nullptr;
    RecordingCurve *m_curves[2] = {};
    QwtPlotZoomer *m_zoomers[2] = {};
    QLabel *m_readout = nullptr;
    QPointer<QFileDialog> m_exportDialog;

    std::unique_ptr<RecordingFile> m_file;
    QString m_path;
    DecimatedSeries m_timeSeries; // finds the sample under the cursor
    int m_cursor = -1;
    std::shared_ptr<Load> m_load; // the newest; older ones are canceled
    QVector<QThread *> m_loaders;
};
