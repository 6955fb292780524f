// The recording viewer on recordings of 10 minutes, 1 hour and 8 hours at
// 20 Hz (and 24 hours, the longest zrkctl records): time to read the file, time
// until the view shows it (goal for 1 hour: <= 1 s), one redraw of the whole
// recording and of a pan step (decimated to the screen's columns, against a
// plain curve holding every sample), and the memory the recording takes.
//   bench_viewer [--no-24h]
#include "RecordingView.h"
#include "base/AppPaths.h"
#include "records/RecordingFile.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_div.h>

namespace {

double rssMB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

// A motor that speeds up and slows down, with noise: what the recorder writes.
bool writeRecording(const QString &path, int samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block = "Time,Speed,Torque,Is,Vs,Power,Temp \n";
    quint32 noise = 1;
    for (int i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double wobble = double(noise >> 8) / double(1 << 24) - 0.5;
        const double speed = 3000.0 + 2500.0 * std::sin(i / 900.0) + 20.0 * wobble;
        block += QByteArray::number(1700000000000LL + 50LL * i) + ',';
        block += QByteArray::number(speed, 'g', 6) + ',';
        block += QByteArray::number(0.1 + speed / 40000.0 + 0.01 * wobble, 'g', 6) + ',';
        block += QByteArray::number(speed / 300.0 + wobble, 'g', 6) + ',';
        block += QByteArray::number(speed / 250.0, 'g', 6) + ',';
        block += QByteArray::number(speed / 20.0 + wobble * 3.0, 'g', 6) + ',';
        block += QByteArray::number(30 + i / 20000) + '\n';
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    return file.write(block) == block.size();
}

template <typename Pred> bool waitFor(Pred pred, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::usleep(200);
    }
    return true;
}

// Average milliseconds of one replot.
template <typename Step> double replotMs(QwtPlot *plot, int rounds, Step step)
{
    QElapsedTimer t;
    t.start();
    for (int r = 0; r < rounds; ++r) {
        step(r);
        plot->replot();
        plot->canvas()->repaint(); // replot only schedules the paint
    }
    return double(t.nsecsElapsed()) / 1e6 / rounds;
}

void measure(const QString &dir, const char *label, int samples)
{
    const QString path = dir + QStringLiteral("/samples_%1.csv").arg(samples);
    if (!writeRecording(path, samples)) {
        std::printf("%s: cannot write the recording\n", label);
        return;
    }
    const double fileMB = double(QFileInfo(path).size()) / 1048576.0;

    // Reading alone, and the memory the columns take.
    const double rssBefore = rssMB();
    QElapsedTimer t;
    t.start();
    double readMs = 0.0;
    double heldMB = 0.0;
    {
        RecordingFile file;
        if (!file.load(path)) {
            std::printf("%s: not read (error %d)\n", label, int(file.error()));
            return;
        }
        readMs = double(t.nsecsElapsed()) / 1e6;
        heldMB = rssMB() - rssBefore;
    }

    // Through the view, as the operator opens it: read on its thread, shown.
    RecordingView view;
    view.resize(1200, 700);
    view.show();
    QCoreApplication::processEvents();
    bool opened = false;
    QObject::connect(&view, &RecordingView::opened, [&opened] { opened = true; });
    t.restart();
    view.open(path);
    if (!waitFor([&] { return opened; }, 120000)) {
        std::printf("%s: the view did not open it\n", label);
        return;
    }
    QCoreApplication::processEvents();
    const double openMs = double(t.nsecsElapsed()) / 1e6;
    const double viewMB = rssMB() - rssBefore;

    QwtPlot *plot = view.plot();
    const double whole = replotMs(plot, 20, [](int) {});
    // Pan through the recording in steps of a tenth of a one-minute window.
    const double span = 60.0;
    const double panMs = replotMs(plot, 100, [&](int r) {
        const double x0 = std::fmod(r * span / 10.0, samples * 0.05 - span);
        plot->setAxisScale(QwtPlot::xBottom, x0, x0 + span);
    });
    view.showWholeRecording();

    // The same recording as a plain curve of every sample, for comparison.
    double plainMs = 0.0;
    {
        QwtPlot plain;
        plain.resize(plot->size());
        plain.setAutoReplot(false);
        plain.show();
        const RecordingFile *file = view.recording();
        QVector<double> x(samples);
        for (int i = 0; i < samples; ++i)
            x[i] = file->secondsAt(i);
        auto *curve = new QwtPlotCurve;
        curve->setSamples(x, file->columns().at(1).values);
        curve->setPen(QColor(55, 200, 171), 2.5);
        curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
        curve->attach(&plain);
        QCoreApplication::processEvents();
        plainMs = replotMs(&plain, samples > 100000 ? 2 : 10, [](int) {});
    }

    std::printf("%-8s %9d samples %7.1f MB file | read %7.1f ms | open in view %7.1f ms "
                "(goal 1 h <= 1000 ms: %.2f) | redraw whole %6.2f ms, pan step %6.2f ms, "
                "plain curve %8.2f ms (%.0fx) | memory: columns %.1f MB, view %.1f MB\n",
                label, samples, fileMB, readMs, openMs, openMs / 1000.0, whole, panMs, plainMs,
                plainMs / std::max(whole, 0.001), heldMB, viewMB);
    std::fflush(stdout);
    QFile::remove(path);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    const bool longest = !QCoreApplication::arguments().contains(QStringLiteral("--no-24h"));
    measure(home.path(), "10 min", 10 * 60 * 20);
    measure(home.path(), "1 h", 60 * 60 * 20);
    measure(home.path(), "8 h", 8 * 60 * 60 * 20);
    if (longest)
        measure(home.path(), "24 h", 24 * 60 * 60 * 20);
    return 0;
}
