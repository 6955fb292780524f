#pragma once

#include <QPointF>
#include <QRectF>
#include <QVector>

// One quantity of a recording against time, reduced for drawing: for a visible
// time range and a number of pixel columns it gives at most four points per
// column (first, smallest, largest, last), so that a line through them looks
// exactly like a line through every sample. The full data stays where it is;
// the series only points at it. Samples that are not finite are left out.
class DecimatedSeries
{
public:
    // x of sample i: (x[i] - xOffset) * xScale, or i * xScale when x is null.
    // The vectors must outlive the series.
    void setData(const QVector<double> *x, const QVector<double> *y, double xOffset, double xScale,
                 bool xSorted);

    int size() const { return m_y ? m_y->size() : 0; }
    double xAt(int i) const;
    double yAt(int i) const { return m_y->at(i); }
    // Finite samples only; an empty rectangle when there are none.
    QRectF boundingRect() const { return m_bounds; }

    // The points to draw for [x0, x1] on `columns` pixel columns, with the
    // nearest sample outside each edge so the line runs on to the border.
    QVector<QPointF> decimate(double x0, double x1, int columns) const;

    // The sample whose x is nearest to x (-1 when empty).
    int nearestIndex(double x) const;

private:
    // Summary of BLOCK samples in a row: first, last, smallest and largest
    // finite sample (first -1: none).
    static constexpr int BLOCK = 64;
    struct Block
    {
        int first = -1, last = -1, low = -1, high = -1;
    };

    int lowerBound(double x) const;

    const QVector<double> *m_x = nullptr;
    const QVector<double> *m_y = nullptr;
    double m_xOffset = 0.0;
    double m_xScale = 1.0;
    bool m_sorted = true;
    QRectF m_bounds;
    QVector<Block> m_blocks; // sorted series only
};
