#pragma once

#include <qwt_plot.h>

// The PWM input characteristic of the ESC settings page: the command over the
// input pulse, flat across the dead band, with guides at the ends and centre.
class PwmInputPlot : public QwtPlot
{
public:
    using QwtPlot::QwtPlot;

    // bipolar: the input runs from -1 to 1; speed: the command is in rpm up to
    // max, else in % (max 100); deadBand: a fraction of the input's range.
    void draw(bool bipolar, bool speed, double max, double deadBand);
};
