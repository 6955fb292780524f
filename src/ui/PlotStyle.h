#pragma once

#include <QColor>
#include <QString>
#include <qwt_plot.h>

// The look the live plot and the recording viewer share, so that a quantity
// reviewed later is drawn as it was drawn live.
namespace PlotStyle {
inline const QColor CURVE_COLOURS[2] = {QColor(55, 200, 171), QColor(55, 100, 71)};
inline constexpr double CURVE_WIDTHS[2] = {2.5, 1.5};
inline constexpr QwtPlot::Axis CURVE_AXES[2] = {QwtPlot::yLeft, QwtPlot::yRight};

// A style sheet from the resources; empty when it is missing.
QString loadStyle(const QString &name);
} // namespace PlotStyle
