/*
 * Redraws the PWM input characteristic from scratch on each call: it clears the old items, sets
 * the axes, then attaches one curve and one dashed guide per input end and centre.
 */
#include "PwmInputPlot.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QVector>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_text.h>

void PwmInputPlot::draw(bool bipolar, bool speed, double max, double deadBand)
{
    const double d = deadBand;

    // Detaching with autoDelete true frees the previous curve and markers, so repeated calls do
    // not pile up items.
    detachItems(QwtPlotItem::Rtti_PlotItem, true);
    QFont font(QStringLiteral("Ubuntu-Medium"), 8);
    QwtText yTitle(speed ? QStringLiteral("rpm") : QStringLiteral("%"));
    yTitle.setFont(font);
    setAxisTitle(QwtPlot::yLeft, yTitle);
    setAxisFont(QwtPlot::yLeft, font);
    setAxisFont(QwtPlot::xBottom, font);
    // A max of zero or less would leave an empty range, so the top falls back to 1.
    setAxisScale(QwtPlot::yLeft, bipolar ? -max : 0.0, max > 0 ? max : 1.0);
    setAxisScale(QwtPlot::xBottom, bipolar ? -1.1 : -0.1, 1.1);

    QVector<QPointF> points;
    QVector<double> guides;
    if (bipolar) {
        // Example: bipolar, max 100, dead band 0.1 gives 0 from -0.1 to 0.1, a step to ±10 there,
        // a rise to ±100 at ±1, and a short flat tail past each end.
        points = {{-1.0001, -max}, {-1, -max},   {-d, -d * max}, {-d, 0},
                  {d, 0},          {d, d * max}, {1, max},       {1.0001, max}};
        guides = {-1.0, 0.0, 1.0};
    } else {
        points = {{-0.0001, 0}, {0, 0}, {d, 0}, {d, d * max}, {1, max}, {1.0001, max}};
        guides = {0.0, 1.0};
    }
    auto *curve = new QwtPlotCurve(QStringLiteral("Pixel Count"));
    curve->setPen(QColor(55, 200, 171), 2.5);
    curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    curve->setSamples(points);
    curve->attach(this);
    for (double x : guides) {
        auto *marker = new QwtPlotMarker;
        marker->setLineStyle(QwtPlotMarker::VLine);
        marker->setLinePen(QColor(160, 172, 192), 1.0, Qt::DashLine);
        marker->setXValue(x);
        marker->attach(this);
    }
    replot();
}
