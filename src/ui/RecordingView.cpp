/*
 * Shows a recording file on a Qwt plot for review. A background thread loads the file, and two
 * choosers then pick which columns are drawn against time on the left and right axes. Each curve
 * reads its column through a DecimatedSeries that points into the loaded file's vectors, so
 * takeRecording clears every series before it replaces the file. A separate time series maps the
 * pointer's time to the nearest sample for the readout under the bar. Box zoom, panning, wheel
 * zoom around the mouse and a right click for the whole recording sit on the canvas, and the plot
 * can be exported as PNG or SVG.
 */
#include "RecordingView.h"
#include "PlotStyle.h"

#include "records/DecimatedSeries.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QSvgGenerator>
#include <QThread>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <qwt_clipper.h>
#include <qwt_painter.h>
#include <qwt_picker_machine.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_plot_picker.h>
#include <qwt_plot_renderer.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <algorithm>
#include <cmath>

namespace {

using PlotStyle::CURVE_AXES;
using PlotStyle::CURVE_COLOURS;
using PlotStyle::CURVE_WIDTHS;
using PlotStyle::loadStyle;

// A label for the choosers and axis titles: the name alone, or for example "Speed [rpm]" when a
// unit is set.
QString columnLabel(const RecordingFile::Column &c)
{
    return c.unit.isEmpty() ? c.name : c.name + QStringLiteral(" [") + c.unit + QStringLiteral("]");
}

// The wheel zooms the time around the mouse, not around the middle.
class TimeMagnifier : public QwtPlotMagnifier
{
public:
    explicit TimeMagnifier(QWidget *canvas) : QwtPlotMagnifier(canvas)
    {
        // Only the time axis is scaled, and no mouse button drags a zoom, so the wheel is the
        // magnifier's only input.
        setAxisEnabled(QwtPlot::yLeft, false);
        setAxisEnabled(QwtPlot::yRight, false);
        setMouseButton(Qt::NoButton);
        // Turning the wheel away from you zooms in.
        setWheelFactor(1.0 / 0.9);
    }

protected:
    // Taken here, so that the page's scroll area does not scroll as well.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Only wheel events on the watched canvas, and only while the magnifier is enabled, are
        // consumed here; all other events go to the base filter.
        if (object == parentWidget() && event->type() == QEvent::Wheel && isEnabled()) {
            widgetWheelEvent(static_cast<QWheelEvent *>(event));
            return true;
        }
        return QwtPlotMagnifier::eventFilter(object, event);
    }
    void widgetWheelEvent(QWheelEvent *event) override
    {
        // The mouse x in canvas pixels is kept only while the base handler runs, which calls
        // rescale; resetting it to -1 afterwards makes any other rescale zoom around the middle.
        m_anchor = event->position().x();
        QwtPlotMagnifier::widgetWheelEvent(event);
        m_anchor = -1.0;
    }
    void rescale(double factor) override
    {
        QwtPlot *p = plot();
        // Only the factor's magnitude is used, and a factor of exactly 1 returns without a replot.
        factor = std::abs(factor);
        if (!p || factor == 1.0)
            return;
        const QwtScaleMap map = p->canvasMap(QwtPlot::xBottom);
        // The fixed point is the time under the mouse when it is known, else the middle of the
        // visible range.
        const double centre =
            m_anchor >= 0.0 ? map.invTransform(m_anchor) : (map.s1() + map.s2()) / 2.0;
        // Both ends scale their distance to the centre by the factor, so the centre stays put: a
        // view of 0 to 10 s, the mouse at 2 s and factor 0.9 give 0.2 to 9.2 s.
        p->setAxisScale(QwtPlot::xBottom, centre + (map.s1() - centre) * factor,
                        centre + (map.s2() - centre) * factor);
        p->replot();
    }

private:
    // Pixel x of the wheel event being handled, -1 when none.
    double m_anchor = -1.0;
};

} // namespace

// A quantity drawn from its decimated series: every paint reduces the visible
// range to the pixel columns it is painted on (the screen, or an export).
class RecordingCurve : public QwtPlotItem
{
public:
    RecordingCurve()
    {
        // AutoScale lets the plot take boundingRect into its autoscaled axes; z 20 places the
        // curves above items with a lower z.
        setItemAttribute(AutoScale, true);
        setRenderHint(RenderAntialiased, true);
        setZ(20);
    }
    int rtti() const override { return Rtti_PlotUserItem; }
    DecimatedSeries &series() { return m_series; }
    void setPen(const QPen &pen) { m_pen = pen; }
    QRectF boundingRect() const override
    {
        const QRectF r = m_series.boundingRect();
        // An empty series or a null rectangle falls back to the base item's rectangle.
        return m_series.size() > 0 && !r.isNull() ? r : QwtPlotItem::boundingRect();
    }
    void draw(QPainter *painter, const QwtScaleMap &xMap, const QwtScaleMap &yMap,
              const QRectF &canvasRect) const override
    {
        if (m_series.size() == 0)
            return;
        // One column of points per pixel of the target width, at least one: a canvas 800.4 pixels
        // wide asks for 801. The min and max of s1 and s2 cover an inverted time scale.
        const int columns = std::max(1, int(std::ceil(canvasRect.width())));
        const QVector<QPointF> points = m_series.decimate(std::min(xMap.s1(), xMap.s2()),
                                                          std::max(xMap.s1(), xMap.s2()), columns);
        QPolygonF line;
        line.reserve(points.size());
        for (const QPointF &p : points)
            line.append(QPointF(xMap.transform(p.x()), yMap.transform(p.y())));
        // Clipping to the canvas widened by the pen width plus 2 pixels keeps the polygon short
        // while lines that cross the border still reach past it.
        const double margin = m_pen.widthF() + 2.0;
        line =
            QwtClipper::clipPolygonF(canvasRect.adjusted(-margin, -margin, margin, margin), line);
        painter->save();
        painter->setPen(m_pen);
        painter->setRenderHint(QPainter::Antialiasing, testRenderHint(RenderAntialiased));
        // A single point left after decimation and clipping is drawn as a dot instead of a
        // polyline.
        if (line.size() == 1)
            QwtPainter::drawPoint(painter, line.first());
        else
            QwtPainter::drawPolyline(painter, line);
        painter->restore();
    }

private:
    // Reads the file's column vectors in place, so it must be cleared before that file is
    // released.
    DecimatedSeries m_series;
    QPen m_pen;
};

// One background load: the path, the cancel flag handed to the loader and the file it fills. It is
// shared between the thread's lambda and the finished handler, so it stays alive whichever ends
// last.
struct RecordingView::Load
{
    QString path;
    std::atomic_bool cancel{false};
    std::unique_ptr<RecordingFile> file = std::make_unique<RecordingFile>();
};

RecordingView::RecordingView(QWidget *parent) : QWidget(parent)
{
    // The choosers, the file's name and the buttons share one row, which the
    // control page takes into its own bar: review mode must fit the height of
    // the live plot, so that the drive controls stay in view on a small screen.
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("recordingBar"));
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    // Index 0 drives the left-axis curve and 1 the right; the lambda captures c so a change
    // rebuilds only its own curve and autoscales only that curve's axis.
    for (int c = 0; c < 2; ++c) {
        m_choosers[c] = new QComboBox;
        m_choosers[c]->setObjectName(c == 0 ? QStringLiteral("comboBoxRecordingQuant_1")
                                            : QStringLiteral("comboBoxRecordingQuant_2"));
        m_choosers[c]->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        bar->addWidget(m_choosers[c]);
        connect(m_choosers[c], QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, c] {
                    setupCurve(c);
                    m_plot->setAxisAutoScale(CURVE_AXES[c], true);
                    m_plot->replot();
                    updateCursorText();
                });
    }
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("labelRecordingName"));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Cut at the row's end; the tool tip holds the whole path.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_title, 1);
    m_wholeButton = new QPushButton;
    m_wholeButton->setObjectName(QStringLiteral("pushButtonWholeRecording"));
    m_tr.add(m_wholeButton, QT_TR_NOOP("Whole recording"));
    m_exportButton = new QPushButton;
    m_exportButton->setObjectName(QStringLiteral("pushButtonExportPlot"));
    m_tr.add(m_exportButton, QT_TR_NOOP("Export plot…"));
    bar->addWidget(m_wholeButton);
    bar->addWidget(m_exportButton);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_bar);
    m_readout = new QLabel;
    m_readout->setObjectName(QStringLiteral("labelRecordingCursor"));
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_layout->addWidget(m_readout);
    connect(m_wholeButton, &QPushButton::clicked, this, &RecordingView::showWholeRecording);
    connect(m_exportButton, &QPushButton::clicked, this, &RecordingView::askExportFile);

    m_plot = new QwtPlot;
    m_plot->setObjectName(QStringLiteral("qwtPlotRecording"));
    m_plot->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_plot->setStyleSheet(loadStyle(QStringLiteral("blue.css")));
    // Replots are done by hand after each batch of changes, not after every axis or item change.
    m_plot->setAutoReplot(false);
    m_plot->setMinimumHeight(110); // with the readout's row: the live plot's 140
    m_plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("s"));
    // Floating lets the time axis end at the data instead of widening to the next major tick.
    m_plot->axisScaleEngine(QwtPlot::xBottom)->setAttribute(QwtScaleEngine::Floating, true);
    for (int c = 0; c < 2; ++c) {
        m_curves[c] = new RecordingCurve;
        m_curves[c]->setPen(QPen(CURVE_COLOURS[c], CURVE_WIDTHS[c]));
        m_curves[c]->setAxes(QwtPlot::xBottom, CURVE_AXES[c]);
        m_curves[c]->attach(m_plot);
    }
    m_layout->addWidget(m_plot, 1);

    QWidget *canvas = m_plot->canvas();
    canvas->setMouseTracking(true);
    m_tr.add(canvas,
             QT_TR_NOOP("Drag: zoom into a box. Wheel: zoom the time. Middle or Ctrl+drag: move. "
                        "Right click: the whole recording."),
             "toolTip");
    for (int c = 0; c < 2; ++c) {
        // One zoomer per y axis, so a box zoom rescales the left and right axes together; only the
        // first draws the rubber band, so a single rectangle shows.
        m_zoomers[c] = new QwtPlotZoomer(QwtPlot::xBottom, CURVE_AXES[c], canvas, false);
        m_zoomers[c]->setTrackerMode(QwtPicker::AlwaysOff);
        // The middle button moves the plot; a right click shows it all (eventFilter).
        m_zoomers[c]->setMousePattern(QwtEventPattern::MouseSelect2, Qt::NoButton);
        m_zoomers[c]->setMousePattern(QwtEventPattern::MouseSelect3, Qt::NoButton);
        m_zoomers[c]->setMousePattern(QwtEventPattern::MouseSelect6, Qt::NoButton);
    }
    m_zoomers[1]->setRubberBand(QwtPicker::NoRubberBand);
    // The view's eventFilter watches the canvas for the right click.
    canvas->installEventFilter(this);
    // The same move is offered with the middle button and with Ctrl plus the left button.
    auto *panner = new QwtPlotPanner(canvas);
    panner->setMouseButton(Qt::MiddleButton);
    auto *ctrlPanner = new QwtPlotPanner(canvas);
    ctrlPanner->setMouseButton(Qt::LeftButton, Qt::ControlModifier);
    // Parented to the canvas, which owns and deletes it.
    new TimeMagnifier(canvas);
    // The cursor line is the picker's overlay: following the mouse redraws no curve.
    auto *picker = new QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::VLineRubberBand,
                                     QwtPicker::AlwaysOff, canvas);
    // The tracker machine reports the mouse on every move without a click, so the readout follows
    // the pointer.
    picker->setStateMachine(new QwtPickerTrackerMachine);
    picker->setRubberBandPen(QPen(QColor(200, 60, 60), 1.0, Qt::DashLine));
    const auto follow = [this](const QPointF &p) { setCursorTime(p.x()); };
    connect(picker, QOverload<const QPointF &>::of(&QwtPlotPicker::moved), this, follow);
    // appended comes when the mouse enters a selection and moved on each move after it; both set
    // the cursor time.
    connect(picker, QOverload<const QPointF &>::of(&QwtPlotPicker::appended), this, follow);

    // With no file yet the title is cleared and the readout left empty.
    updateTitle();
    updateCursorText();
}

RecordingView::~RecordingView()
{
    // The newest load is told to stop; then every loader thread still listed is waited for and
    // deleted, so none is left running once the view is gone.
    if (m_load)
        m_load->cancel = true;
    // Every older load was canceled when a newer one began; each stops within a block.
    for (QThread *thread : qAsConst(m_loaders)) {
        thread->wait();
        delete thread;
    }
}

void RecordingView::open(const QString &path)
{
    if (m_load)
        m_load->cancel = true;
    // A new Load per call: the older one keeps its own file and flag, so its thread ends on its
    // own while m_load names only the newest.
    auto load = std::make_shared<Load>();
    load->path = path;
    m_load = load;
    // The lambda holds the shared Load, so the file outlives this view's reference until the
    // thread is done.
    QThread *thread = QThread::create([load] { load->file->load(load->path, &load->cancel); });
    thread->setObjectName(QStringLiteral("zrk-recording"));
    // Listed until its finished handler runs, so that the destructor can wait for it.
    m_loaders.append(thread);
    // With this as context the handler runs on the view's thread; it unlists the thread, schedules
    // its deletion and hands the load on.
    connect(thread, &QThread::finished, this, [this, thread, load] {
        m_loaders.removeOne(thread);
        thread->deleteLater();
        loadFinished(load);
    });
    thread->start(QThread::LowPriority);
}

bool RecordingView::eventFilter(QObject *watched, QEvent *event)
{
    // After a pan or the wheel the zoomers' first view is not the whole
    // recording any more: a right click goes there whatever changed the view.
    if (watched == m_plot->canvas() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::RightButton) {
        showWholeRecording();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Removes the bar from this view's layout and returns it for another layout to take in.
QWidget *RecordingView::takeBar()
{
    m_layout->removeWidget(m_bar);
    return m_bar;
}

bool RecordingView::isLoading() const
{
    // True from open until the newest load's finished handler has run.
    return m_load != nullptr;
}

// Only the newest load is used; on success its file moves into the view, on failure a message is
// emitted unless the error has no text.
void RecordingView::loadFinished(const std::shared_ptr<Load> &load)
{
    if (load != m_load)
        return; // a newer open took its place
    m_load.reset();
    if (load->file->error() == RecordingFile::Error::None) {
        takeRecording(std::move(load->file), load->path);
        Q_EMIT opened(load->path);
        return;
    }
    const QString message = errorText(*load->file, load->path);
    if (!message.isEmpty())
        Q_EMIT failed(message);
}

// Messages name only the file, not its folder; no error and a canceled load give an empty text,
// which loadFinished takes as nothing to report.
QString RecordingView::errorText(const RecordingFile &file, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    switch (file.error()) {
    case RecordingFile::Error::None:
    case RecordingFile::Error::Canceled:
        return QString();
    case RecordingFile::Error::CannotOpen:
        return tr("%1 cannot be opened: %2").arg(name, file.errorDetail());
    case RecordingFile::Error::NotARecording:
        return tr("%1 is not a telemetry recording or a tuning pass file.").arg(name);
    case RecordingFile::Error::Damaged:
        return tr("%1 is damaged: line %2 cannot be read.").arg(name).arg(file.errorLine());
    case RecordingFile::Error::Truncated:
        return tr("%1 is truncated: line %2 is incomplete.").arg(name).arg(file.errorLine());
    case RecordingFile::Error::NoSamples:
        return tr("%1 holds no samples.").arg(name);
    case RecordingFile::Error::TooLarge:
        // The limit is shown in whole millions.
        return tr("%1 is too large to open: at most %2 million values (samples times columns) "
                  "can be shown.")
            .arg(name)
            .arg(RecordingFile::MAX_VALUES / 1000000);
    }
    return QString();
}

void RecordingView::takeRecording(std::unique_ptr<RecordingFile> file, const QString &path)
{
    // The series point into the old file's columns: let go of them first.
    for (RecordingCurve *curve : m_curves)
        curve->series().setData(nullptr, nullptr, 0.0, 1.0, true);
    m_timeSeries.setData(nullptr, nullptr, 0.0, 1.0, true);
    m_file = std::move(file);
    m_path = path;
    // Every quantity shares the time axis; the first column serves as values.
    const QVector<double> &first = m_file->columns().first().values;
    // With a time column, the times are milliseconds since the epoch, so the series gets the first
    // time and the factor 0.001 to give seconds: 1000, 1500, 2500 ms map to 0, 0.5 and 1.5 s.
    // Without one, sample i sits at i times TUNING_SAMPLE_SECONDS.
    if (m_file->timeColumn() >= 0)
        m_timeSeries.setData(&first, &first, first.first(), 0.001, m_file->timeSorted());
    else
        m_timeSeries.setData(nullptr, &first, 0.0, RecordingFile::TUNING_SAMPLE_SECONDS, true);
    // The old index may not exist in the new file, so the cursor is cleared until the mouse moves
    // again.
    m_cursor = -1;
    // The choosers come first, since showWholeRecording reads each curve's bounding rectangle and
    // the readout reads the chosen columns.
    fillChoosers();
    updateTitle();
    showWholeRecording();
    updateCursorText();
}

void RecordingView::fillChoosers()
{
    // As on the live plot: torque left and speed right; a tuning pass shows
    // the speed against the staircase duty.
    const bool tuning = m_file->kind() == RecordingFile::Kind::TuningPass;
    // A default that the chooser does not offer falls back to index 0, None, through findData and
    // the max below.
    const int defaults[2] = {
        m_file->columnIndex(tuning ? QStringLiteral("Speed") : QStringLiteral("Torque")),
        m_file->columnIndex(tuning ? QStringLiteral("Duty_Cycle") : QStringLiteral("Speed"))};
    for (int c = 0; c < 2; ++c) {
        // Signals are blocked while refilling, so the chooser's lambda does not replot for each
        // item; setupCurve is called once by hand instead.
        const QSignalBlocker block(m_choosers[c]);
        m_choosers[c]->clear();
        // Item data holds the column index; None carries -1, which setupCurve and the readout take
        // as no curve.
        m_choosers[c]->addItem(tr("None"), -1);
        for (int col : m_file->quantityColumns())
            m_choosers[c]->addItem(columnLabel(m_file->columns().at(col)), col);
        m_choosers[c]->setCurrentIndex(std::max(0, m_choosers[c]->findData(defaults[c])));
        setupCurve(c);
    }
}

int RecordingView::chosenColumn(int curve) const
{
    const QVariant data = m_choosers[curve]->currentData();
    // An empty chooser has no current item and so gives -1 as well.
    return data.isValid() ? data.toInt() : -1;
}

void RecordingView::chooseColumn(int curve, int column)
{
    // A column not offered selects None; the change signal rebuilds the curve unless that index is
    // already current.
    m_choosers[curve]->setCurrentIndex(std::max(0, m_choosers[curve]->findData(column)));
}

// Points curve c at its chosen column, or clears it and hides its axis; the axis title and scale
// take the curve's colour so each axis shows which line it belongs to.
void RecordingView::setupCurve(int c)
{
    const int column = m_file ? chosenColumn(c) : -1;
    const QwtPlot::Axis axis = CURVE_AXES[c];
    if (column < 0) {
        m_curves[c]->series().setData(nullptr, nullptr, 0.0, 1.0, true);
        m_plot->enableAxis(axis, false);
        return;
    }
    const RecordingFile::Column &values = m_file->columns().at(column);
    // Time is mapped as in takeRecording, in seconds from the first sample, so the cursor's index
    // lines up with the curve's points.
    if (m_file->timeColumn() >= 0) {
        const QVector<double> &time = m_file->columns().at(m_file->timeColumn()).values;
        m_curves[c]->series().setData(&time, &values.values, time.first(), 0.001,
                                      m_file->timeSorted());
    } else {
        m_curves[c]->series().setData(nullptr, &values.values, 0.0,
                                      RecordingFile::TUNING_SAMPLE_SECONDS, true);
    }
    // Notifies the plot of the new data so the next replot autoscales with the new bounding
    // rectangle.
    m_curves[c]->itemChanged();
    QwtText title(columnLabel(values));
    title.setColor(CURVE_COLOURS[c]);
    m_plot->setAxisTitle(axis, title);
    m_plot->enableAxis(axis, true);
    QwtScaleWidget *scale = m_plot->axisWidget(axis);
    QPalette palette = scale->palette();
    palette.setColor(QPalette::WindowText, CURVE_COLOURS[c]);
    palette.setColor(QPalette::Text, CURVE_COLOURS[c]);
    scale->setPalette(palette);
}

void RecordingView::showWholeRecording()
{
    // The range starts as 0 to 0, so it always includes zero; it grows to the first and last
    // sample times and to each non-empty curve's bounding rectangle. Min and max also cover a file
    // whose last time is earlier than its first.
    double first = 0.0;
    double last = 0.0;
    if (m_file) {
        for (int i : {0, m_file->sampleCount() - 1}) {
            first = std::min(first, m_file->secondsAt(i));
            last = std::max(last, m_file->secondsAt(i));
        }
        for (RecordingCurve *curve : m_curves) {
            const QRectF r = curve->boundingRect();
            if (curve->series().size() > 0 && r.isValid()) {
                first = std::min(first, r.left());
                last = std::max(last, r.right());
            }
        }
    }
    // A zero-length range, such as with no file, becomes 0 to 1 s so the axis keeps a span.
    m_plot->setAxisScale(QwtPlot::xBottom, first, last > first ? last : first + 1.0);
    m_plot->setAxisAutoScale(QwtPlot::yLeft, true);
    m_plot->setAxisAutoScale(QwtPlot::yRight, true);
    m_plot->replot();
    // setZoomBase(false) takes the current scales without a replot, so zooming all the way back
    // returns to this view.
    for (QwtPlotZoomer *zoomer : m_zoomers)
        zoomer->setZoomBase(false);
}

void RecordingView::setCursorTime(double seconds)
{
    if (!m_file)
        return;
    // Maps the pointer's time in seconds to the nearest sample index.
    m_cursor = m_timeSeries.nearestIndex(seconds);
    updateCursorText();
}

QString RecordingView::cursorText() const
{
    return m_readout->text();
}

void RecordingView::updateCursorText()
{
    // No cursor or an index outside the file shows a hint; with no file the readout is empty.
    if (!m_file || m_cursor < 0 || m_cursor >= m_file->sampleCount()) {
        m_readout->setText(m_file ? tr("Point at the plot to read the values") : QString());
        return;
    }
    QStringList parts;
    // Example readout: "1.250 s (date and time)   Torque 0.5 Nm   Speed 1200 rpm", parts joined by
    // three spaces.
    QString time = QString::number(m_file->secondsAt(m_cursor), 'f', 3) + QStringLiteral(" s");
    if (m_file->timeColumn() >= 0) {
        // Time column values are milliseconds since the epoch, shown in local time with
        // milliseconds.
        const qint64 ms = qint64(m_file->columns().at(m_file->timeColumn()).values.at(m_cursor));
        time +=
            QStringLiteral(" (") +
            QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
            QStringLiteral(")");
    }
    parts << time;
    for (int c = 0; c < 2; ++c) {
        const int column = chosenColumn(c);
        if (column < 0)
            continue;
        const RecordingFile::Column &col = m_file->columns().at(column);
        QString value =
            col.name + QStringLiteral(" ") + QString::number(col.values.at(m_cursor), 'g', 6);
        if (!col.unit.isEmpty())
            value += QStringLiteral(" ") + col.unit;
        parts << value;
    }
    m_readout->setText(parts.join(QStringLiteral("   ")));
}

void RecordingView::updateTitle()
{
    if (!m_file) {
        m_title->clear();
        return;
    }
    // The label shows rich text, so the file name and the detail are both HTML-escaped.
    const QString name = QFileInfo(m_path).fileName().toHtmlEscaped();
    const QLocale locale;
    const QString samples = locale.toString(m_file->sampleCount());
    // The length shown is the time of the last sample.
    const QString seconds = locale.toString(m_file->secondsAt(m_file->sampleCount() - 1), 'f', 1);
    QString detail;
    if (m_file->kind() == RecordingFile::Kind::TuningPass) {
        detail = tr("tuning pass: %1 samples, %2 s").arg(samples, seconds);
    } else {
        // A telemetry recording's start is the first value of its first column, read as
        // milliseconds since the epoch.
        const qint64 ms = qint64(m_file->columns().first().values.first());
        detail = tr("telemetry recording: %1 samples, %2 s from %3")
                     .arg(samples, seconds,
                          QDateTime::fromMSecsSinceEpoch(ms).toString(
                              QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    m_title->setText(QStringLiteral("<b>%1</b>  %2").arg(name, detail.toHtmlEscaped()));
    m_title->setToolTip(QDir::toNativeSeparators(m_path));
}

void RecordingView::askExportFile()
{
    if (!m_file)
        return;
    // The suggestion is the recording's folder and base name with .png: a file run.csv proposes
    // run.png beside it.
    const QFileInfo info(m_path);
    auto *dialog = new QFileDialog(
        this, tr("Export plot"),
        info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".png")),
        tr("PNG image (*.png);;SVG drawing (*.svg)"));
    dialog->setObjectName(QStringLiteral("exportPlotDialog"));
    // The dialog deletes itself on close and is shown with open, so this returns at once;
    // fileSelected carries the chosen name to exportPlot.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    // Changing the filter changes the suffix added to a name typed without one.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString &filter) {
        dialog->setDefaultSuffix(filter.contains(QLatin1String("*.svg")) ? QStringLiteral("svg")
                                                                         : QStringLiteral("png"));
    });
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &fileName) {
        QString error;
        if (exportPlot(fileName, &error))
            Q_EMIT infoRequested(tr("Plot saved to %1").arg(fileName), false);
        else
            Q_EMIT infoRequested(tr("The plot cannot be saved to %1: %2").arg(fileName, error),
                                 true);
    });
    m_exportDialog = dialog;
    dialog->open();
}

bool RecordingView::exportPlot(const QString &fileName, QString *error)
{
    // Only the suffix picks the format; any other name is refused before drawing.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        if (error)
            *error = tr("choose a name ending in .png or .svg");
        return false;
    }
    // What is on screen; a plot never shown is drawn at a usual size.
    QSize size = m_plot->size();
    // A plot under 300 by 200 pixels is rendered at 1000 by 600.
    if (size.width() < 300 || size.height() < 200)
        size = QSize(1000, 600);
    QwtPlotRenderer renderer;
    // The drawing goes to memory first, so the file is opened only once there is data to write.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (suffix == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(size);
        generator.setViewBox(QRect(QPoint(0, 0), size));
        generator.setTitle(QFileInfo(m_path).fileName());
        QPainter painter(&generator);
        renderer.render(m_plot, &painter, QRectF(QPointF(0, 0), size));
    } else {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            renderer.render(m_plot, &painter, QRectF(QPointF(0, 0), size));
        }
        image.save(&buffer, "PNG");
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(fileName);
    if (buffer.data().isEmpty() || !file.open(QIODevice::WriteOnly) ||
        file.write(buffer.data()) != buffer.data().size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void RecordingView::retranslate()
{
    m_tr.retranslate();
    // Only item 0, None, is translated text; the other items are column labels from the file.
    for (QComboBox *chooser : m_choosers) {
        if (chooser->count() > 0)
            chooser->setItemText(0, tr("None"));
    }
    // Title and readout hold translated text, so both are rebuilt.
    updateTitle();
    updateCursorText();
}
