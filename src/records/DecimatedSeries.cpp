#include "DecimatedSeries.h"

#include <algorithm>
#include <cmath>
#include <limits>

void DecimatedSeries::setData(const QVector<double> *x, const QVector<double> *y, double xOffset,
                              double xScale, bool xSorted)
{
    m_x = x;
    m_y = y;
    m_xOffset = xOffset;
    m_xScale = xScale;
    m_sorted = xSorted || !x;
    m_bounds = QRectF();
    double xMin = std::numeric_limits<double>::max();
    double xMax = std::numeric_limits<double>::lowest();
    double yMin = xMin;
    double yMax = xMax;
    bool any = false;
    const int n = size();
    for (int i = 0; i < n; ++i) {
        const double yv = m_y->at(i);
        const double xv = xAt(i);
        if (!std::isfinite(yv) || !std::isfinite(xv))
            continue;
        any = true;
        xMin = std::min(xMin, xv);
        xMax = std::max(xMax, xv);
        yMin = std::min(yMin, yv);
        yMax = std::max(yMax, yv);
    }
    if (any)
        m_bounds = QRectF(QPointF(xMin, yMin), QPointF(xMax, yMax));
}

double DecimatedSeries::xAt(int i) const
{
    return m_x ? (m_x->at(i) - m_xOffset) * m_xScale : i * m_xScale;
}

int DecimatedSeries::lowerBound(double x) const
{
    int low = 0;
    int high = size();
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (xAt(mid) < x)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

QVector<QPointF> DecimatedSeries::decimate(double x0, double x1, int columns) const
{
    QVector<QPointF> out;
    const int n = size();
    if (n == 0 || columns <= 0 || !(x1 > x0))
        return out;

    int from = 0;
    int to = n;
    if (m_sorted) {
        from = std::max(0, lowerBound(x0) - 1);
        to = std::min(n, lowerBound(std::nextafter(x1, std::numeric_limits<double>::max())) + 1);
    }
    const auto finite = [this](int i) {
        return std::isfinite(m_y->at(i)) && std::isfinite(xAt(i));
    };
    if (to - from <= 4 * columns) {
        out.reserve(to - from);
        for (int i = from; i < to; ++i) {
            if (finite(i))
                out.append(QPointF(xAt(i), m_y->at(i)));
        }
        return out;
    }

    out.reserve(4 * columns + 8);
    const double perColumn = (x1 - x0) / columns;
    int bucket = std::numeric_limits<int>::min();
    int first = -1, last = -1, low = -1, high = -1;
    const auto flush = [&] {
        if (first < 0)
            return;
        int picks[4] = {first, std::min(low, high), std::max(low, high), last};
        for (int k = 0; k < 4; ++k) {
            if (k > 0 && picks[k] == picks[k - 1])
                continue;
            out.append(QPointF(xAt(picks[k]), m_y->at(picks[k])));
        }
    };
    for (int i = from; i < to; ++i) {
        if (!finite(i))
            continue;
        const double xv = xAt(i);
        const double yv = m_y->at(i);
        int b;
        if (xv < x0)
            b = -1;
        else if (xv > x1)
            b = columns;
        else
            b = std::min(columns - 1, int((xv - x0) / perColumn));
        if (b != bucket) {
            flush();
            bucket = b;
            first = last = low = high = i;
            continue;
        }
        last = i;
        if (yv < m_y->at(low))
            low = i;
        if (yv > m_y->at(high))
            high = i;
    }
    flush();
    return out;
}

int DecimatedSeries::nearestIndex(double x) const
{
    const int n = size();
    if (n == 0)
        return -1;
    if (m_sorted) {
        const int i = lowerBound(x);
        if (i >= n)
            return n - 1;
        if (i > 0 && x - xAt(i - 1) <= xAt(i) - x)
            return i - 1;
        return i;
    }
    int best = 0;
    for (int i = 1; i < n; ++i) {
        if (std::abs(xAt(i) - x) < std::abs(xAt(best) - x))
            best = i;
    }
    return best;
}
