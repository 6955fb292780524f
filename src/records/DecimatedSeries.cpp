/*
 * Holds pointers to caller-owned x and y vectors and reduces them for drawing. setData must run
 * first: it finds the finite bounding box and, for sorted series of at least 1024 samples,
 * summarises each full 64-sample block. decimate binary-searches the visible range, groups
 * consecutive samples by pixel column and emits each group's first, lowest, highest and last
 * sample. Wherever a whole block falls in one column, the block's summary stands in for its
 * samples.
 */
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

    m_blocks.clear();
    // A trailing partial block gets no summary, so decimate walks those samples one at a time.
    if (!m_sorted || n < 16 * BLOCK)
        return;
    m_blocks.reserve(n / BLOCK);
    for (int start = 0; start + BLOCK <= n; start += BLOCK) {
        Block block;
        for (int i = start; i < start + BLOCK; ++i) {
            const double yv = m_y->at(i);
            if (!std::isfinite(yv) || !std::isfinite(xAt(i)))
                continue;
            // first < 0 means no finite sample yet; low and high are indices, compared by their y.
            if (block.first < 0) {
                block.first = block.low = block.high = i;
            } else {
                if (yv < m_y->at(block.low))
                    block.low = i;
                if (yv > m_y->at(block.high))
                    block.high = i;
            }
            block.last = i;
        }
        m_blocks.append(block);
    }
}

double DecimatedSeries::xAt(int i) const
{
    return m_x ? (m_x->at(i) - m_xOffset) * m_xScale : i * m_xScale;
}

// Returns the first index whose x is not below x, or size() when there is none; this needs sorted
// x.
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
        // One sample past each edge is kept: x = 0..5 with x0 = 1.5 and x1 = 3 gives from = 2 - 1
        // = 1 and to = 4 + 1 = 5, so x = 1 to 4 are used.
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
    // Picks go out in index order and repeats of the previous pick are skipped, so a one-sample
    // group yields one point.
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
    // Samples left of x0 get bucket -1 and samples right of x1 get bucket columns, which keeps
    // them apart from the visible columns; x equal to x1 is clamped into the last column.
    const auto bucketOf = [&](double xv) {
        if (xv < x0)
            return -1;
        if (xv > x1)
            return columns;
        return std::min(columns - 1, int((xv - x0) / perColumn));
    };
    // A matching bucket merges into the open group, while a new bucket flushes it. In unsorted
    // data, a bucket that recurs later starts a fresh group.
    const auto take = [&](int b, int bFirst, int bLast, int bLow, int bHigh) {
        if (b != bucket) {
            flush();
            bucket = b;
            first = bFirst;
            last = bLast;
            low = bLow;
            high = bHigh;
            return;
        }
        last = bLast;
        if (m_y->at(bLow) < m_y->at(low))
            low = bLow;
        if (m_y->at(bHigh) > m_y->at(high))
            high = bHigh;
    };
    // Many samples a column: whole blocks that fall in one column count by
    // their summary, so the whole of a long recording costs little more than
    // a screenful.
    const bool byBlocks = !m_blocks.isEmpty() && (to - from) / columns >= 4 * BLOCK;
    for (int i = from; i < to;) {
        // A block counts only when it starts at i, lies inside [from, to) and its first and last x
        // share a bucket; on sorted x all its samples then share it.
        if (byBlocks && i % BLOCK == 0 && i + BLOCK <= to) {
            const Block &block = m_blocks.at(i / BLOCK);
            const int b = bucketOf(xAt(i));
            if (b == bucketOf(xAt(i + BLOCK - 1))) {
                if (block.first >= 0)
                    take(b, block.first, block.last, block.low, block.high);
                i += BLOCK;
                continue;
            }
        }
        if (finite(i))
            take(bucketOf(xAt(i)), i, i, i, i);
        ++i;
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
        // Ties go to the earlier sample: x values 0 and 10 with x = 5 give i = 1 and return 0.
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
