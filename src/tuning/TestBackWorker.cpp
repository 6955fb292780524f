/*
 * Judges one tuning pass from its recorded speed and duty cycle and derives the gain for the next
 * pass. buildSeries derives a central speed difference, the duty changes, the turning points of
 * the speed's slope and the indices where the duty changed. analyse cuts the recording into
 * intervals between successive duty changes and runs findPeaks, settlingWindow, settledSpeed,
 * countOscillation and overshootError on each in that order, each reading what the earlier ones
 * stored. It then averages error and settling length into a gain estimate and picks a verdict and
 * a change of Ki. calculateControllerParams drives a pass: diagnostics script first, then analysis
 * and signal, then the recording file.
 */
#include "TestBackWorker.h"

#include "base/Log.h"

#include <QDir>
#include <QFile>
#include <cfloat>
#include <cmath>

namespace {

float absf(float v)
{
    return std::fabs(v);
}

// A sign change of the speed's slope, but not two still samples in a row.
bool slopeTurns(float previous, float current)
{
    // A product <= 0 catches a sign change or a single zero: 3 then -2 and 0 then 5 both turn, but
    // 0 then 0 does not.
    return previous * current <= 0.0f && !(previous == 0.0f && current == 0.0f);
}

struct Series
{
    int n = 0;
    QVector<float> speed;
    QVector<float> dv;
    QVector<int16_t> dw;
    QVector<int32_t> turns;
    QVector<int32_t> dutySteps;

    int clampIndex(int i) const { return i < 0 ? 0 : (i >= n ? n - 1 : i); }
    // |dv| of samples past the end counts as still.
    bool quiet(int from, int count, float thr) const
    {
        for (int k = from; k < from + count && k < n; ++k) {
            if (absf(dv[k]) > thr)
                return false;
        }
        return true;
    }
};

Series buildSeries(const QVector<Test_Data_s> &data)
{
    Series s;
    s.n = data.size();
    const int n = s.n;
    s.speed.resize(n);
    s.dv.resize(n);
    s.dw.resize(n);
    for (int i = 0; i < n; ++i)
        s.speed[i] = data[i].quants.speed;
    for (int i = 0; i < n; ++i) {
        // dv is the sum of the forward and backward differences, which is speed[i+1] - speed[i-1]
        // inside the series and a one-sided difference at each end: speeds 10, 14, 20 give dv 4,
        // 10, 6.
        const float forward = i + 1 < n ? s.speed[i + 1] - s.speed[i] : 0.0f;
        const float backward = i > 0 ? s.speed[i] - s.speed[i - 1] : 0.0f;
        s.dv[i] = forward + backward;
        s.dw[i] = i > 0 ? int16_t(data[i].dutyCycle - data[i - 1].dutyCycle) : int16_t(0);
    }
    // Sample 0 always counts as a turning point, so nextTurn finds a segment for every index
    // before the last turn.
    if (n > 0)
        s.turns.append(0);
    for (int i = 1; i < n; ++i) {
        if (slopeTurns(s.dv[i - 1], s.dv[i]))
            s.turns.append(i);
    }
    for (int i = 0; i < n; ++i) {
        if (s.dw[i] != 0)
            s.dutySteps.append(i);
    }
    return s;
}

// The turning point that follows sample i, or -1: turns[j+1] for the first j
// with turns[j] <= i < turns[j+1].
int nextTurn(const Series &s, int i)
{
    // Linear search; returns -1 for any i at or after the last turning point.
    for (int j = 0; j + 1 < s.turns.size(); ++j) {
        if (s.turns[j] <= i && i < s.turns[j + 1])
            return s.turns[j + 1];
    }
    return -1;
}

void findPeaks(const Series &s, TestBackWorker::Interval_s &iv)
{
    const QVector<float> &dv = s.dv;
    iv.mainPeak = s.clampIndex(1);
    bool inLobe = false;
    int r = 0;
    float m = 0.0f;
    for (int i = iv.start; i < iv.end; ++i) {
        // A lobe opens at the first sample with |dv| >= PEAK_THRESHOLD, and while it is open r
        // tracks its largest |dv|.
        if (!inLobe) {
            if (absf(dv[i]) >= TestBackWorker::PEAK_THRESHOLD) {
                inLobe = true;
                r = i;
                m = absf(dv[i]);
            }
        } else if (i > 0 && slopeTurns(dv[i - 1], dv[i])) {
            iv.peaks.append(r);
            if (absf(dv[r]) > absf(dv[iv.mainPeak]))
                iv.mainPeak = r;
            r = i;
            m = absf(dv[i]);
            inLobe = absf(dv[i]) >= TestBackWorker::PEAK_THRESHOLD;
        } else if (absf(dv[i]) > m) {
            r = i;
            m = absf(dv[i]);
        }
    }
    // The motor may already be accelerating at sample 1 of the recording, so
    // that no peak of this interval beats it: the interval's own largest peak
    // then leads, as it would have from rest.
    if (!iv.peaks.isEmpty() && !iv.peaks.contains(iv.mainPeak)) {
        int best = iv.peaks.first();
        for (int p : iv.peaks) {
            if (absf(dv[p]) > absf(dv[best]))
                best = p;
        }
        iv.mainPeak = best;
    }
}

void settlingWindow(const Series &s, TestBackWorker::Interval_s &iv, float thr)
{
    float w = 0.0f;
    // peaks are ascending and, after findPeaks, contain mainPeak, so after is not empty by the
    // time a later peak is reached.
    for (int p : iv.peaks) {
        if (p < iv.mainPeak) {
            iv.before.append(p);
        } else if (p == iv.mainPeak) {
            w = thr;
            // The settling point t is the first sample from the main peak on whose next four
            // samples are all quiet. It is capped at the next turning point and stays at the main
            // peak when no turn follows.
            int z = nextTurn(s, iv.mainPeak);
            if (z < 0)
                z = iv.mainPeak;
            int t;
            if (z <= iv.mainPeak) {
                t = z;
            } else {
                t = iv.mainPeak;
                while (t < z && !s.quiet(t + 1, 4, thr))
                    ++t;
            }
            t = s.clampIndex(t);
            // The window for later peaks is 1.5 times the settling length: start 100 and t = 110
            // give settleLen 10 and w = 15.
            w = float(t - iv.start) * 1.5f;
            iv.settleLen = t - iv.start;
            iv.after.append(p);
            iv.settleIdx = t;
        } else if (float(iv.after.last()) + w < float(p)) {
            iv.late.append(p);
        } else {
            iv.after.append(p);
            w = w * 0.5f + 1.0f;
            iv.settleIdx = s.clampIndex(p + int(std::ceil(w * 0.5f)));
        }
    }
}

void settledSpeed(const Series &s, TestBackWorker::Interval_s &iv)
{
    // Takes the mean speed from the settling index to the interval's end; when that index is at or
    // past the end, it takes the single sample there.
    const int from = s.clampIndex(iv.settleIdx);
    if (from < iv.end) {
        float sum = 0.0f;
        for (int i = from; i < iv.end; ++i)
            sum += s.speed[i];
        iv.finalSpeed = sum / float(iv.end - from);
    } else {
        iv.finalSpeed = s.speed[from];
    }
    iv.gain = iv.finalSpeed / float(iv.level);
}

void countOscillation(const Series &s, TestBackWorker::Interval_s &iv, float thr)
{
    iv.valid = 0;
    iv.unstable = 0;
    // The settled speed's magnitude: a reversed or stopped motor would
    // otherwise have a negative tolerance that every late peak exceeds.
    const float tol = float(std::fabs(double(iv.finalSpeed)) / 0.0075);
    // An after-peak is valid when its |dv| exceeds thr and also exceeds the next after-peak's |dv|
    // cut to an integer; the last one compares against 0. With thr 10 and |dv| 40, 25, 30, valid
    // is 2: 40 > 25 counts, 25 > 30 does not and 30 > 0 does.
    for (int x = 0; x < iv.after.size(); ++x) {
        const int a = iv.after[x];
        if (absf(s.dv[a]) <= thr)
            continue;
        const int lim = x + 1 == iv.after.size() ? 0 : int(absf(s.dv[iv.after[x + 1]]));
        if (absf(s.dv[a]) > float(lim)) {
            iv.validPeaks.append(a);
            ++iv.valid;
        }
    }
    // A late peak is unstable when the speed at it, or at the sample before it, lies at least tol
    // away from the settled speed.
    for (int y : iv.late) {
        const int previous = s.clampIndex(y - 1);
        if (absf(s.speed[y] - iv.finalSpeed) >= tol ||
            absf(s.speed[previous] - iv.finalSpeed) >= tol) {
            iv.unstablePeaks.append(y);
            ++iv.unstable;
        }
    }
}

void overshootError(const Series &s, TestBackWorker::Interval_s &iv, float thr)
{
    iv.err = 0.0f;
    // t becomes the first sample after e that begins four quiet samples, capped at the next
    // turning point after e.
    for (int e : iv.validPeaks) {
        int t = e;
        const int turn = nextTurn(s, e);
        if (turn >= 0)
            t = turn;
        if (t > e) {
            int u = e + 1;
            while (u < t && !s.quiet(u, 4, thr))
                ++u;
            t = u;
        }
        t = s.clampIndex(t);
        const int before = s.clampIndex(t - 1);
        int extreme = t;
        // A rising peak takes whichever of t - 1 and t has the larger speed magnitude, and a
        // falling one the smaller.
        if (s.dv[e] > 0.0f) {
            if (absf(s.speed[before]) > absf(s.speed[t]))
                extreme = before;
        } else if (absf(s.speed[before]) < absf(s.speed[t])) {
            extreme = before;
        }
        // Relative deviation from the settled speed: 1100 against 1000 adds 0.1.
        iv.err += absf((s.speed[extreme] - iv.finalSpeed) / iv.finalSpeed);
    }
}

int32_t truncScaled(uint16_t ki, double factor)
{
    // Truncates toward zero: Ki 1234 with factor -0.1 gives -123.
    return int32_t(std::trunc(double(ki) * factor));
}

QString joinCounts(const QVector<TestBackWorker::Interval_s> &intervals, bool valid)
{
    QString text;
    for (const TestBackWorker::Interval_s &iv : intervals)
        text += QString::number(valid ? iv.valid : iv.unstable) + QLatin1Char(' ');
    return text;
}

void appendFloat(QByteArray &out, float v)
{
    out += QByteArray::number(double(v), 'g', 6);
}

} // namespace

TestBackWorker::TestBackWorker(const QString &diagnosticsDirectory, QObject *parent)
    : QObject(parent), m_diagnosticsDirectory(diagnosticsDirectory)
{
}

TestBackWorker::Analysis TestBackWorker::analyse(const QVector<Test_Data_s> &data,
                                                 const Test_Evalute_s &evaluate)
{
    Analysis a;
    a.result = evaluate;
    const Series s = buildSeries(data);

    int32_t level = 0;
    // Each interval runs from one duty change to the next, so the last change opens none and fewer
    // than two changes give no interval at all.
    for (int k = 0; k + 1 < s.dutySteps.size(); ++k) {
        Interval_s iv;
        iv.start = s.dutySteps[k];
        iv.end = s.dutySteps[k + 1];
        iv.step = s.dw[iv.start];
        // level is the running sum of steps, relative to the duty before the first change: steps
        // +10, +10, -20 give levels 10, 20, 0.
        level += iv.step;
        iv.level = level;
        iv.index = k;
        a.intervals.append(iv);
    }

    for (Interval_s &iv : a.intervals) {
        // The quiet threshold grows with the level: level 50 gives 7.5.
        const float thr = float(double(iv.level) / 10.0 + 2.5);
        findPeaks(s, iv);
        if (!iv.peaks.isEmpty())
            settlingWindow(s, iv, thr);
        settledSpeed(s, iv);
        countOscillation(s, iv, thr);
        overshootError(s, iv, thr);
    }

    const int n = a.intervals.size();
    float errSum = 0.0f;
    int32_t settleSum = 0;
    for (const Interval_s &iv : a.intervals) {
        errSum += iv.err;
        settleSum += iv.settleLen;
    }
    a.avgErr = errSum / float(n);
    a.avgSettle = float(settleSum) / float(n);
    if (n > 0) {
        float gainSum = 0.0f;
        uint8_t count = 0;
        int idxHigh = 0;
        // gain10 is the mean gain of the intervals at the first interval's level. idxHigh is the
        // last interval at level 76 or more, or 0 when there is none.
        for (int k = 0; k < n; ++k) {
            if (a.intervals[k].level == a.intervals[0].level) {
                gainSum += a.intervals[k].gain;
                ++count;
            }
            if (a.intervals[k].level >= 76)
                idxHigh = k;
        }
        const float gain10 = gainSum / float(count);
        a.gainRatio = a.intervals[idxHigh].gain / gain10;
    }

    const uint16_t Ki = evaluate.Ki;
    // Trace with Ki 1000, avgSettle 10 and avgErr 0.1: E is about 2.35e-5, below avgErr, so B =
    // -ln(0.1 - E + 1e-7) / 10, about 0.2303. A is about 0.4642, KiF about 0.3472, proposed 347
    // and computedDelta -653.
    const float E = float(0.5186103 * std::exp(-(double(Ki) / 1000.0) * double(a.avgSettle)));
    float B;
    if (E - a.avgErr > 0.0f)
        B = -std::log(E - a.avgErr) / a.avgSettle;
    else
        B = float(-std::log(double(a.avgErr - E) + 1e-7) / double(a.avgSettle));
    const float A = float(4.641714821637907 / double(a.avgSettle));
    a.KiF = (A + B) * 0.5f;
    // A motor that never moved gives no settling time and so no finite gain:
    // the gain then stays as it was instead of turning into garbage.
    const float proposed = std::trunc(a.KiF * 1000.0f);
    a.computedDelta =
        std::isfinite(proposed) && std::fabs(proposed) < 1e9f ? int32_t(proposed) - int32_t(Ki) : 0;

    // The verdict.
    int validSum = 0;
    int unstableSum = 0;
    int32_t maxLen = 0;
    bool anyRising = false;
    bool allHigh = true;
    bool zeroValid = false;
    // The scan stops at the first interval without a valid peak, so the sums then cover only the
    // intervals before it. maxLen is the longest distance from an interval's start to its settling
    // index.
    for (const Interval_s &iv : a.intervals) {
        if (iv.valid == 0) {
            zeroValid = true;
            break;
        }
        validSum += iv.valid;
        unstableSum += iv.unstable;
        maxLen = std::max(maxLen, iv.settleIdx - iv.start);
        // Only intervals with several valid peaks decide anyRising and allHigh; allHigh stays true
        // when there are no such intervals.
        if (iv.valid > 1) {
            if (iv.step >= 0)
                anyRising = true;
            if (iv.level < 75)
                allHigh = false;
        }
    }

    int8_t verdict = 0;
    Test_Evalute_s &r = a.result;
    if (zeroValid) {
        verdict = -1;
        // An interval without a valid peak applies the computed change, and the step length and
        // repeat count are carried over unchanged.
        r.kiDelta = a.computedDelta;
    } else {
        // A step of no length would never end: the next pass keeps this one's.
        const uint16_t newLen = uint16_t(int32_t(std::trunc(2.0 * double(maxLen))));
        r.stepLen = newLen > 0 ? newLen : evaluate.stepLen;
        if (n == 0) {
            // Fewer than two duty changes: nothing was measured.
            verdict = -1;
            r.kiDelta = 0;
            r.repeatCount = 0;
        } else if (validSum == n) {
            if (unstableSum == 0) {
                verdict = 0;
                r.kiDelta = 0;
                r.repeatCount = 0;
            } else {
                verdict = 1;
                r.kiDelta = truncScaled(Ki, -0.1);
            }
        } else if (allHigh) {
            verdict = 1;
            r.kiDelta = truncScaled(Ki, validSum > n + 2 ? -0.1 : -0.05);
        } else if (anyRising) {
            verdict = 1;
            r.kiDelta = a.computedDelta;
            r.repeatCount = 0;
        } else if (evaluate.repeatCount == 0) {
            verdict = 3;
            r.kiDelta = truncScaled(Ki, -0.1);
            r.repeatCount = 1;
        } else if (evaluate.repeatCount <= 3) {
            verdict = 1;
            r.kiDelta = evaluate.kiDelta;
            r.repeatCount = uint8_t(evaluate.repeatCount + 1);
        } else {
            verdict = -1;
            r.kiDelta = a.computedDelta;
            r.repeatCount = uint8_t(evaluate.repeatCount + 1);
        }
    }
    // Without intervals there is no gain to compare: no no-load mark.
    if (n > 0 && a.gainRatio < 0.99f)
        verdict = int8_t(verdict * 11);
    // Held within the gain's 16 bits: a wrapped negative gain would be a huge one.
    const int32_t newKi = std::min<int32_t>(std::max<int32_t>(int32_t(Ki) + r.kiDelta, 0), 0xFFFF);
    // kiDelta is recomputed as the change actually applied: Ki 100 with a delta of -653 ends at 0
    // with kiDelta -100.
    r.kiDelta = newKi - int32_t(Ki);
    r.Ki = uint16_t(newKi);
    a.verdict = verdict;
    return a;
}

void TestBackWorker::calculateControllerParams(QVector<Test_Data_s> data, Test_Evalute_s evaluate)
{
    // The script is written before updateControl replaces evaluateData with the next pass's state,
    // so it carries the Ki this pass ran with.
    testData = std::move(data);
    evaluateData = evaluate;
    evaluateDataNow();
    updateControl();
    saveDataToFile();
}

void TestBackWorker::updateControl()
{
    const Analysis a = analyse(testData, evaluateData);
    zrkLog("TEST_BACK_WORKER:") << "Valid :" + joinCounts(a.intervals, true);
    zrkLog("TEST_BACK_WORKER:") << "Stable:" + joinCounts(a.intervals, false);
    zrkLog("TEST_BACK_WORKER:") << "Error:" << a.avgErr;
    zrkLog("TEST_BACK_WORKER:") << "Time:" << a.avgSettle;
    zrkLog("TEST_BACK_WORKER:") << "Result:" << a.KiF;
    zrkLog("TEST_BACK_WORKER:") << "Old Ki:" << evaluateData.Ki;
    zrkLog("TEST_BACK_WORKER:") << "Step len:" << a.result.stepLen;
    zrkLog("TEST_BACK_WORKER:") << "New:" << a.result.Ki;
    evaluateData = a.result;
    Q_EMIT controllerParamsCalcuclated(a.result, a.verdict, a.avgErr);
}

QVector<int> TestBackWorker::secondDifferenceCounts(const QVector<Test_Data_s> &data)
{
    const Series s = buildSeries(data);
    const int n = s.n;
    QVector<float> d2v(n, 0.0f);
    float previousDiff = 0.0f;
    // d2v[i] is the change of the one-step difference. d2v[1] is just speed[1] - speed[0], because
    // the difference before it is taken as 0.
    for (int i = 1; i < n; ++i) {
        const float diff = s.speed[i] - s.speed[i - 1];
        d2v[i] = diff - previousDiff;
        previousDiff = diff;
    }
    QVector<int> peaks;
    bool inLobe = false;
    int r = 0;
    // A lobe opens where |d2v| > 20 and keeps its largest sample. A strict sign change closes it,
    // and the same sample may open the next lobe; a lobe still open at the end is not counted.
    for (int i = 1; i < n; ++i) {
        if (inLobe && d2v[i - 1] * d2v[i] < 0.0f) {
            peaks.append(r);
            inLobe = false;
        }
        if (!inLobe && absf(d2v[i]) > 20.0f) {
            inLobe = true;
            r = i;
        } else if (inLobe && absf(d2v[i]) > absf(d2v[r])) {
            r = i;
        }
    }
    QVector<int> counts;
    // One count per duty change covers the peaks strictly between it and the next change. The last
    // change runs to n - 1, so every change gets a count, unlike the intervals in analyse.
    for (int k = 0; k < s.dutySteps.size(); ++k) {
        const int from = s.dutySteps[k];
        const int to = k + 1 < s.dutySteps.size() ? s.dutySteps[k + 1] : n - 1;
        int count = 0;
        for (int p : peaks) {
            if (p > from && p < to)
                ++count;
        }
        counts.append(count);
    }
    return counts;
}

QByteArray TestBackWorker::scriptText(const QVector<Test_Data_s> &data, uint16_t Ki)
{
    const int n = data.size();
    QByteArray out;
    auto speed = [&data](int i) { return data[i].quants.speed; };

    // Each vector is written as name=[...]; in script syntax, with a 0 in place of sample 0 and
    // another after the last sample, giving n + 1 entries.
    out += "dv=[0,";
    for (int i = 1; i < n; ++i) {
        appendFloat(out, speed(i) - speed(i - 1));
        out += ',';
    }
    out += "0];\n";

    out += "d2v=[0,";
    float previous = 0.0f;
    for (int i = 1; i < n; ++i) {
        const float diff = speed(i) - speed(i - 1);
        appendFloat(out, diff - previous);
        out += ',';
        previous = diff;
    }
    out += "0];\n";

    out += "dw=[0,";
    for (int i = 1; i < n; ++i) {
        out += QByteArray::number(int16_t(data[i].dutyCycle - data[i - 1].dutyCycle));
        out += ',';
    }
    out += "0];\n";

    out += "v=[0,";
    for (int i = 1; i < n; ++i) {
        appendFloat(out, speed(i));
        out += ',';
    }
    out += "0];\n";

    out += "w=[0,";
    for (int i = 1; i < n; ++i) {
        out += QByteArray::number(data[i].dutyCycle);
        out += ',';
    }
    out += "0];\n";

    // Each speed is followed by four points evenly spaced toward the next speed, so n samples give
    // 5n - 4 values before the closing 0.
    out += "anti=[";
    for (int i = 0; i < n; ++i) {
        appendFloat(out, speed(i));
        out += ',';
        if (i + 1 < n) {
            for (int k = 1; k <= 4; ++k) {
                appendFloat(out, speed(i) + (speed(i + 1) - speed(i)) * float(k) / 5.0f);
                out += ',';
            }
        }
    }
    out += "0];";

    // min and max are the smallest and largest one-step speed changes; minSp and maxSp are the
    // speeds at which those changes occurred.
    float minDiff = FLT_MAX;
    float maxDiff = FLT_MIN;
    float minSpeed = 0.0f;
    float maxSpeed = 0.0f;
    for (int i = 1; i < n; ++i) {
        const float diff = speed(i) - speed(i - 1);
        if (diff < minDiff) {
            minDiff = diff;
            minSpeed = speed(i);
        }
        if (diff > maxDiff) {
            maxDiff = diff;
            maxSpeed = speed(i);
        }
    }
    auto assign = [&out](const char *name, const QByteArray &value) {
        out += name;
        out += '=';
        out += value;
        out += ";\n";
    };
    assign("min", QByteArray::number(double(minDiff), 'g', 6));
    assign("max", QByteArray::number(double(maxDiff), 'g', 6));
    assign("minSp", QByteArray::number(double(minSpeed), 'g', 6));
    assign("maxSp", QByteArray::number(double(maxSpeed), 'g', 6));
    assign("real_duty", QByteArray::number(Ki));
    return out;
}

QByteArray TestBackWorker::recordingText(const QVector<Test_Data_s> &data)
{
    // The header equals RecordingFile::tuningHeader() followed by CR LF, which that reader strips,
    // so these files read back as tuning passes.
    QByteArray out("EstState,CtrlState,Torque,Speed,Is,Vbus,Vs,Power,Rs,Flux,Temp,PWm_in_us,"
                   "Duty_Cycle\r\n");
    for (const Test_Data_s &d : data) {
        const ONLINE_QUANTS_S &q = d.quants;
        // The low byte of reserved goes to EstState and the high byte to CtrlState.
        out += QByteArray::number(uint(q.reserved & 0xFF));
        out += ',';
        out += QByteArray::number(uint(q.reserved >> 8));
        for (float v : {q.torque, q.speed, q.is, q.vdc, q.vs, q.power, q.rs, q.flux}) {
            out += ',';
            appendFloat(out, v);
        }
        out += ',';
        out += QByteArray::number(q.temp);
        out += ',';
        out += QByteArray::number(q.pwm);
        out += ',';
        out += QByteArray::number(d.dutyCycle);
        out += "\r\n";
    }
    return out;
}

QString TestBackWorker::scriptFileName(int pass)
{
    return QStringLiteral("tuning_pass_%1.m").arg(pass);
}

QString TestBackWorker::recordingFileName(int pass)
{
    return QStringLiteral("tuning_pass_%1.csv").arg(pass);
}

QString TestBackWorker::diagnosticPath(const QString &name) const
{
    return QDir(m_diagnosticsDirectory).absoluteFilePath(name);
}

void TestBackWorker::evaluateDataNow()
{
    QString counts;
    for (int c : secondDifferenceCounts(testData))
        counts += QString::number(c) + QStringLiteral(", ");
    zrkLog("TEST_BACK_WORKER:") << "Counts =" << counts;
    // The counts are always logged, but the script file is written only when a diagnostics
    // directory is set, replacing any earlier file for the same pass.
    if (m_diagnosticsDirectory.isEmpty())
        return;
    QFile file(diagnosticPath(scriptFileName(evaluateData.iteration + 1)));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(scriptText(testData, evaluateData.Ki));
}

void TestBackWorker::saveDataToFile()
{
    if (m_diagnosticsDirectory.isEmpty())
        return;
    // evaluateData now holds the next pass's state; the pass just judged is
    // numbered from the iteration it ran with, which the analysis does not change.
    const QString path = diagnosticPath(recordingFileName(evaluateData.iteration + 1));
    zrkLog("TEST_BACK_WORKER:") << "Write to file";
    zrkLog("TEST_BACK_WORKER:") << "Log file name:" << path;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(recordingText(testData));
}
