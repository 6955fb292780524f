/*
 * Qt Test checks for the recording review: the view that reads a saved telemetry or tuning-pass
 * CSV and plots two chosen columns, and the main window's control page that hosts it. The helpers
 * at the top write recordings into one temporary home directory, and init points the application
 * paths there before every test. Each test calls RecordingView::open, which reports later through
 * the opened or failed signal, so a signal spy waits on it. Later tests inspect the loaded
 * columns, the cursor readout, mouse zoom, export and error handling. The last two tests drive a
 * full MainWindow, the final one against a virtual controller on a pseudo-terminal.
 */
#include "ControlPage.h"
#include "MainWindow.h"
#include "RecordingView.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "link/PortLister.h"
#include "records/StorageBackWorker.h"
#include "tuning/TestBackWorker.h"
#include "ui_MainWindow.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <qwt_plot.h>
#include <qwt_text.h>

namespace {

// A recording as the recorder writes it, 50 ms apart: speed 10 x i, torque i / 100.
QByteArray telemetryText(int n)
{
    // Rows hold an epoch time in ms, speed, torque and four fixed values. For i = 123 the row is
    // 1700000006150,1230,1.23,… so the cursor test can read known numbers back.
    QByteArray text = "Time,Speed,Torque,Is,Vs,Power,Temp \n";
    for (int i = 0; i < n; ++i)
        text += QByteArray::number(1700000000000LL + 50 * i) + ',' + QByteArray::number(10 * i) +
                ',' + QByteArray::number(i / 100.0, 'g', 6) + ",1.5,12,100,25\n";
    return text;
}

// Returns an empty string if the file cannot be opened or the write is short, so a caller's
// QVERIFY(!path.isEmpty()) catches a failed setup.
QString writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

// Speed response to a staircase of duty steps, as the tuning records it.
QVector<Test_Data_s> staircase()
{
    QVector<Test_Data_s> data;
    // Eight duty levels of 40 samples each make 320 samples. Speed is duty × 100 plus k × 0.125,
    // so step 1 starts at 1000. Temp runs −5..2 and pwm 1000..1007 across the steps. The low byte
    // of reserved is 1 + step and its high byte is 2.
    const int duties[] = {0, 10, 50, 90, 10, 30, 10, 0};
    for (int step = 0; step < 8; ++step) {
        for (int k = 0; k < 40; ++k) {
            Test_Data_s d;
            d.dutyCycle = int16_t(duties[step]);
            d.quants.speed = float(duties[step]) * 100.0f + float(k) * 0.125f;
            d.quants.torque = 0.01f * float(k);
            d.quants.is = 1.25f;
            d.quants.vdc = 24.5f;
            d.quants.vs = float(duties[step]) * 0.24f;
            d.quants.power = 30.0f;
            d.quants.rs = 0.095f;
            d.quants.flux = 0.0055f;
            d.quants.temp = int16_t(-5 + step);
            d.quants.pwm = 1000u + uint32_t(step);
            d.quants.reserved = uint16_t(0x0201 + step);
            data.append(d);
        }
    }
    return data;
}

} // namespace

// Qt Test fixture: every private slot is a test case, run in declaration order, and init runs
// before each one.
class TestUiRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void tuningPassShowsTheStaircaseDuty();
    void cursorReadsTimeAndBothValues();
    void zoomPanAndWholeRecording();
    void exportWritesTheVisiblePlot();
    void badFileChangesNothing();
    void windowOpensAFileWithoutAController();
    void liveTelemetryGoesOnWhileReviewing();

private:
    // One temporary directory for the whole fixture, so files written by earlier tests are still
    // there. File names differ per test, and a repeated name is simply overwritten.
    QTemporaryDir m_home;
};

void TestUiRecording::init()
{
    // Roots the application's files in the temporary home. The window tests expect the recordings
    // folder ZRK_Records under this path.
    AppPaths::setApplicationDirectory(m_home.path());
    // Leaves system ports out of the port list, so the only port the last test offers is the
    // virtual one it adds itself.
    PortLister::setSystemPortsIncluded(false);
}

void TestUiRecording::tuningPassShowsTheStaircaseDuty()
{
    const QVector<Test_Data_s> data = staircase();
    const QString path = writeFile(m_home.filePath(TestBackWorker::recordingFileName(2)),
                                   TestBackWorker::recordingText(data));
    QVERIFY(!path.isEmpty());
    RecordingView view;
    QSignalSpy opened(&view, &RecordingView::opened);
    view.open(path);
    // Loading happens after open returns, so the test polls the spy for up to 30 s instead of
    // reading the view immediately.
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
    const RecordingFile *file = view.recording();
    QCOMPARE(file->kind(), RecordingFile::Kind::TuningPass);
    QCOMPARE(file->sampleCount(), data.size());
    // Every column as the analysis wrote it.
    for (int i = 0; i < data.size(); ++i) {
        const ONLINE_QUANTS_S &q = data.at(i).quants;
        // Column order the view must report: reserved split into its low and high byte, then
        // torque, speed, is, vdc, vs, power, rs, flux, temp, pwm and the duty cycle last, 13 in
        // all.
        const double expected[13] = {double(q.reserved & 0xFF),
                                     double(q.reserved >> 8),
                                     double(q.torque),
                                     double(q.speed),
                                     double(q.is),
                                     double(q.vdc),
                                     double(q.vs),
                                     double(q.power),
                                     double(q.rs),
                                     double(q.flux),
                                     double(q.temp),
                                     double(q.pwm),
                                     double(data.at(i).dutyCycle)};
        for (int c = 0; c < 13; ++c) {
            // The file stores values with 6 significant digits, so the expectation takes the same
            // round trip. For example the float 0.0055f widens to a double slightly off 0.0055 and
            // comes back as 0.0055.
            const double kept = QByteArray::number(expected[c], 'g', 6).toDouble();
            QCOMPARE(file->columns().at(c).values.at(i), kept);
        }
    }
    // The speed against the staircase, on 50 ms samples.
    QCOMPARE(file->columns().at(view.chosenColumn(0)).name, QStringLiteral("Speed"));
    QCOMPARE(file->columns().at(view.chosenColumn(1)).name, QStringLiteral("Duty_Cycle"));
    QCOMPARE(view.plot()->axisTitle(QwtPlot::yRight).text(), QStringLiteral("Duty_Cycle [%]"));
    QVERIFY(view.plot()->axisEnabled(QwtPlot::yRight));
    // Time is in seconds from the first sample: 320 samples 50 ms apart put the last one at 319 ×
    // 0.05 = 15.95 s.
    QCOMPARE(view.plot()->axisInterval(QwtPlot::xBottom).maxValue(), (data.size() - 1) * 0.05);
    // 2.0 / 0.05 = 40, the first sample of step 1, whose duty is 10.
    view.setCursorTime(2.0); // sample 40: the first step to 10 %
    QCOMPARE(view.cursorIndex(), 40);
    QVERIFY2(view.cursorText().contains(QStringLiteral("Duty_Cycle 10 %")),
             qPrintable(view.cursorText()));
    QVERIFY(view.findChild<QLabel *>("labelRecordingName")
                ->text()
                .contains(TestBackWorker::recordingFileName(2)));
}

void TestUiRecording::cursorReadsTimeAndBothValues()
{
    const QString path =
        writeFile(m_home.filePath("samples_1700000000000.csv"), telemetryText(500));
    RecordingView view;
    // Shown at a fixed size so the canvas has real pixels for the mouse-move check at the end.
    view.resize(900, 500);
    view.show();
    QSignalSpy opened(&view, &RecordingView::opened);
    view.open(path);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
    // Torque left, speed right, as on the live plot.
    QCOMPARE(view.recording()->columns().at(view.chosenColumn(0)).name, QStringLiteral("Torque"));
    QCOMPARE(view.recording()->columns().at(view.chosenColumn(1)).name, QStringLiteral("Speed"));

    // 6.16 / 0.05 = 123.2, so the nearest sample is 123. That sample sits at 6.150 s with torque
    // 1.23 and speed 1230.
    view.setCursorTime(6.16); // nearest sample: 123 at 6.150 s
    QCOMPARE(view.cursorIndex(), 123);
    const QString text = view.cursorText();
    QVERIFY2(text.startsWith(QStringLiteral("6.150 s (")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Torque 1.23 Nm")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Speed 1230 rpm")), qPrintable(text));
    // The readout also carries the wall-clock time of the sample, the first timestamp plus 6150
    // ms, formatted in local time.
    QVERIFY(text.contains(
        QDateTime::fromMSecsSinceEpoch(1700000000000LL + 6150).toString("HH:mm:ss.zzz")));

    // The chooser changes what is read; "None" reads nothing for that curve.
    view.chooseColumn(0, view.recording()->columnIndex(QStringLiteral("Is")));
    QVERIFY(view.cursorText().contains(QStringLiteral("Is 1.5 A")));
    // Index −1 is the "None" choice: the right curve is dropped from the readout and its axis is
    // switched off.
    view.chooseColumn(1, -1);
    QVERIFY(!view.cursorText().contains(QStringLiteral("Speed")));
    QVERIFY(!view.plot()->axisEnabled(QwtPlot::yRight));

    // Mouse over the canvas moves the cursor too.
    QWidget *canvas = view.plot()->canvas();
    // A tenth of the canvas width on a 500-sample, about 25 s recording lands near 2.5 s, around
    // sample 50, hence the check for 0 < index < 100.
    QMouseEvent move(QEvent::MouseMove, QPointF(canvas->width() / 10, canvas->height() / 2),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QVERIFY2(view.cursorIndex() > 0 && view.cursorIndex() < 100, qPrintable(view.cursorText()));
}

void TestUiRecording::zoomPanAndWholeRecording()
{
    // 2001 samples put the last one at 2000 × 0.05 = 100 s, so the full view spans exactly 0..100.
    const QString path = writeFile(m_home.filePath("samples_4.csv"), telemetryText(2001));
    RecordingView view;
    view.resize(900, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy opened(&view, &RecordingView::opened);
    view.open(path);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
    QwtPlot *plot = view.plot();
    QWidget *canvas = plot->canvas();
    const auto shown = [plot] { return plot->axisInterval(QwtPlot::xBottom); };
    QCOMPARE(shown().minValue(), 0.0);
    QCOMPARE(shown().maxValue(), 100.0);
    const auto send = [canvas](QEvent::Type type, QPoint at, Qt::MouseButton button,
                               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Press and move report the button as held; release reports no buttons, as a real mouse
        // would.
        QMouseEvent e(type, at, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      modifiers);
        QApplication::sendEvent(canvas, &e);
    };

    // The wheel zooms the time around the mouse; the value axes stay.
    const QPoint at(canvas->width() / 4, canvas->height() / 2);
    // Time under the mouse before zooming. The wheel must keep this time at the same pixel, which
    // is compared exactly afterwards.
    const double timeAt = plot->canvasMap(QwtPlot::xBottom).invTransform(at.x());
    const QwtInterval left = plot->axisInterval(QwtPlot::yLeft);
    // One forward notch (angle delta 120). The expected visible width lies between 50 and 100 s,
    // and the left value axis must not change.
    QWheelEvent wheel(QPointF(at), QPointF(canvas->mapToGlobal(at)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
    QVERIFY2(shown().width() < 100.0 && shown().width() > 50.0,
             qPrintable(QString::number(shown().width())));
    QVERIFY(shown().minValue() < timeAt && timeAt < shown().maxValue());
    QCOMPARE(plot->canvasMap(QwtPlot::xBottom).invTransform(at.x()), timeAt);
    QCOMPARE(plot->axisInterval(QwtPlot::yLeft).minValue(), left.minValue());

    // A box drawn with the left button zooms into it.
    send(QEvent::MouseButtonPress, QPoint(100, 50), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(200, 150), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(200, 150), Qt::LeftButton);
    const double boxWidth = shown().width();
    // The box spans 100 px. The visible width before it was under 100 s, so the new width is under
    // 100 s × 100 / canvas width, with 1 s of slack.
    QVERIFY2(boxWidth < 100.0 * 100 / canvas->width() + 1.0, qPrintable(QString::number(boxWidth)));

    // Ctrl+drag moves the time by the distance dragged, the width kept.
    const double before = shown().minValue();
    // Dragging 100 px to the left with Ctrl held brings later times into view, so the minimum
    // rises while the width stays within 1e-6.
    send(QEvent::MouseButtonPress, QPoint(300, 100), Qt::LeftButton, Qt::ControlModifier);
    send(QEvent::MouseMove, QPoint(200, 100), Qt::LeftButton, Qt::ControlModifier);
    send(QEvent::MouseButtonRelease, QPoint(200, 100), Qt::LeftButton, Qt::ControlModifier);
    QVERIFY2(shown().minValue() > before, qPrintable(QString::number(shown().minValue())));
    QVERIFY(qAbs(shown().width() - boxWidth) < 1e-6);

    // A right click shows the whole recording again.
    send(QEvent::MouseButtonPress, at, Qt::RightButton);
    send(QEvent::MouseButtonRelease, at, Qt::RightButton);
    QCOMPARE(shown().minValue(), 0.0);
    QCOMPARE(shown().maxValue(), 100.0);
}

void TestUiRecording::exportWritesTheVisiblePlot()
{
    const QString path = writeFile(m_home.filePath("samples_1.csv"), telemetryText(2000));
    RecordingView view;
    QSignalSpy opened(&view, &RecordingView::opened);
    view.open(path);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);

    const QString png = m_home.filePath("plot.png");
    QString error;
    // The export format follows the file extension: .png here and .svg below, while .jpg is
    // refused.
    QVERIFY2(view.exportPlot(png, &error), qPrintable(error));
    QImage image;
    QVERIFY(image.load(png));
    QVERIFY(image.width() >= 300 && image.height() >= 200);
    // The curves are in it, in their colours.
    int curvePixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison yields 0 or 1. A pixel counts when its summed per-channel distance
            // from (55, 200, 171) is under 40, and more than 200 such pixels must appear.
            curvePixels +=
                std::abs(c.red() - 55) + std::abs(c.green() - 200) + std::abs(c.blue() - 171) < 40;
        }
    }
    QVERIFY2(curvePixels > 200, qPrintable(QString::number(curvePixels)));

    const QString svg = m_home.filePath("plot.svg");
    QVERIFY2(view.exportPlot(svg, &error), qPrintable(error));
    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    const QByteArray svgText = svgFile.readAll();
    QVERIFY(svgText.contains("<svg") && svgText.contains("</svg>"));

    // A name the export cannot serve writes nothing.
    QVERIFY(!view.exportPlot(m_home.filePath("plot.jpg"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(m_home.filePath("plot.jpg")));
    // A target inside a directory that does not exist must also fail.
    QVERIFY(!view.exportPlot(m_home.filePath("missing/plot.png"), &error));
}

void TestUiRecording::badFileChangesNothing()
{
    const QString good = writeFile(m_home.filePath("samples_2.csv"), telemetryText(100));
    const QString cut =
        writeFile(m_home.filePath("samples_3.csv"), telemetryText(100) + "1700000000000,5,0.");
    // A well-formed CSV whose header is neither recording kind, so it is refused on its content
    // rather than its shape.
    const QString other = writeFile(m_home.filePath("notes.csv"), "name,value\nx,1\n");
    RecordingView view;
    QSignalSpy opened(&view, &RecordingView::opened);
    QSignalSpy failed(&view, &RecordingView::failed);
    view.open(good);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
    // 1.0 / 0.05 = sample 20. After the two failed opens, the cursor must still be at 20.
    view.setCursorTime(1.0);

    view.open(cut);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    QCOMPARE(failed.at(0).at(0).toString(),
             QStringLiteral("samples_3.csv is truncated: line 102 is incomplete."));
    view.open(other);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 30000);
    QCOMPARE(failed.at(1).at(0).toString(),
             QStringLiteral("notes.csv is not a telemetry recording or a tuning pass file."));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(view.filePath(), good);
    QCOMPARE(view.recording()->sampleCount(), 100);
    QCOMPARE(view.cursorIndex(), 20);
    QVERIFY(view.findChild<QLabel *>("labelRecordingName")->text().contains("samples_2.csv"));

    // A newer open replaces one still being read: only the newer one reports.
    view.open(cut);
    view.open(good);
    QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 2, 30000);
    QCOMPARE(failed.count(), 2);
}

void TestUiRecording::windowOpensAFileWithoutAController()
{
    const QString path =
        writeFile(m_home.filePath("samples_1700000000000.csv"), telemetryText(300));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ControlPage *page = window.controlPage();
    auto *live = page->findChild<QPushButton *>("pushButtonPause");
    QVERIFY(live->isChecked());

    window.openRecording(path);
    // Opening a recording switches the main data area to page 3, the same page whose scroll area
    // is checked below.
    QCOMPARE(window.form()->stackedWidgetMainDataArea->currentIndex(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(page->isReviewing(), 30000);
    // Reviewing unchecks the Live toggle (pushButtonPause) and hides the live plot's quantity
    // choosers.
    QVERIFY(!live->isChecked());
    QVERIFY(!page->findChild<QComboBox *>("comboBoxTelQuant_1")->isVisible());
    QVERIFY(page->recordingView()->isVisible());
    QVERIFY(page->findChild<QLabel *>("labelRecordingName")
                ->text()
                .contains("samples_1700000000000.csv"));

    // On a small screen the drive's Stop stays in view while reviewing, as when live.
    window.resize(1024, 600);
    // Waits until the resize has taken effect, then processes events so the layout settles before
    // positions are measured.
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), QSize(1024, 600), 30000);
    QApplication::processEvents();
    QScrollArea *area = window.pageScrollArea(3);
    auto *stop = page->findChild<QWidget *>(QStringLiteral("pushButtonStop"));
    // Stop's whole rectangle, mapped into the scroll area's viewport, must lie inside the visible
    // part.
    QVERIFY(area->viewport()->rect().contains(
        QRect(stop->mapTo(area->viewport(), QPoint(0, 0)), stop->size())));

    // A file that is not a recording says so and leaves the review as it was.
    window.openRecording(writeFile(m_home.filePath("other.csv"), "x\n"));
    QMessageBox *box = nullptr;
    // The refusal is shown in a message box found by its object name, polled because it appears
    // after the asynchronous read.
    QTRY_VERIFY((box = window.findChild<QMessageBox *>("infoMessageBox")) && box->isVisible());
    QVERIFY(box->text().contains("other.csv is not a telemetry recording"));
    box->close();
    QVERIFY(page->isReviewing());
    QCOMPARE(page->recordingView()->filePath(), path);

    // "Live" goes back to the live plot and its choosers.
    live->click();
    QVERIFY(!page->isReviewing());
    QVERIFY(live->isChecked());
    QVERIFY(page->findChild<QComboBox *>("comboBoxTelQuant_1")->isVisible());

    // The page's own button asks without blocking, in the recordings folder.
    page->findChild<QPushButton *>("pushButtonOpenRecording")->click();
    // The dialog is kept by the page rather than run modally, so the test can inspect its
    // directory and then reject it.
    QFileDialog *dialog = page->openDialog();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(QDir(dialog->directory()).absolutePath(),
             QDir(m_home.filePath("ZRK_Records")).absolutePath());
    dialog->reject();
}

void TestUiRecording::liveTelemetryGoesOnWhileReviewing()
{
    const QString path = writeFile(m_home.filePath("old.csv"), telemetryText(300));
    {
        // Scoped so the QSettings object is destroyed, writing the value out, before the window is
        // created and reads the storage setting.
        QSettings settings(AppPaths::settingsFile(), QSettings::IniFormat);
        settings.setValue(QLatin1String(StorageBackWorker::SETTING_KEY), true);
    }
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // Makes the virtual controller visible to the port list, together with its USB serial number,
    // so the window can connect to it.
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());
    MainWindow window;
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.form()->pushButtonStateConnection->text(),
                              QStringLiteral("Connected"), 30000);

    // Opening the recording brings up the control page, which offers to run.
    window.openRecording(path);
    QMessageBox *run = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (run = window.findChild<QMessageBox *>("runDeviceBox")) && run->isVisible(), 30000);
    // Accepting the run prompt starts the drive; the test then waits for DEVICE_RUNNING before
    // checking the review.
    run->button(QMessageBox::Yes)->click();
    QTRY_COMPARE_WITH_TIMEOUT(window.appBase()->getDeviceConnectionState(), DEVICE_RUNNING, 30000);
    ControlPage *page = window.controlPage();
    QTRY_VERIFY_WITH_TIMEOUT(page->isReviewing(), 30000);

    // The values stay live and the recorder writes its first block meanwhile.
    auto *vdc = page->findChild<QLineEdit *>("lineEditVdc");
    // A filled Vdc field shows that live values keep arriving while the page is reviewing.
    QTRY_VERIFY_WITH_TIMEOUT(!vdc->text().isEmpty(), 30000);
    const QDir records(m_home.filePath("ZRK_Records"));
    // The recorder's first block can take long to be written, hence the 90 s wait.
    QTRY_VERIFY_WITH_TIMEOUT(
        !records.entryList({QStringLiteral("samples_*.csv")}, QDir::Files).isEmpty(), 90000);
    QVERIFY(page->isReviewing());
    QCOMPARE(page->recordingView()->filePath(), path);

    // And the live plot picks up where it is.
    const int redraws = page->redrawCount();
    page->findChild<QPushButton *>("pushButtonPause")->click();
    QVERIFY(!page->isReviewing());
    QTRY_VERIFY_WITH_TIMEOUT(page->redrawCount() > redraws + 2, 30000);
    // Removes the virtual port from the port list again once the checks have passed.
    PortLister::clearExtraPorts();
}

// Creates the application and runs the fixture. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestUiRecording)
#include "tst_ui_recording.moc"
