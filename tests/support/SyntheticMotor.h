#pragma once

#include <QVector>
#include <cmath>
#include <cstdint>
#include <functional>

// A motor made of speed profiles, for the tuning tests: every change of the
// commanded duty starts a profile from the current speed to target(duty).
// profile(k) is the share of the change covered k samples after the change
// (k = 0 is the sample that carries the new duty and still the old speed).
class SyntheticMotor
{
public:
    using Profile = std::function<double(int k)>;
    // Which profile a change uses: by the duty it leaves and the duty it enters.
    using Chooser = std::function<Profile(int16_t from, int16_t to)>;

    explicit SyntheticMotor(Chooser chooser, std::function<double(int16_t)> target = linear)
        : m_chooser(std::move(chooser)), m_target(std::move(target))
    {
    }

    static double linear(int16_t duty) { return 100.0 * duty; }

    // A first-order response, speeds rounded to whole rpm as telemetry carries them.
    static double clean(int k) { return k == 0 ? 0.0 : 1.0 - std::pow(0.5, k); }
    // Overshoots, swings back once and settles.
    static double ringing(int k)
    {
        static const double shape[] = {0.0, 0.4, 0.9, 1.15, 1.2, 1.1};
        return k < 6 ? shape[k] : 1.0;
    }
    static double still(int) { return 0.0; }

    float next(int16_t duty)
    {
        if (duty != m_duty) {
            m_from = m_speed;
            m_to = m_target(duty);
            m_profile = m_chooser(m_duty, duty);
            m_duty = duty;
            m_k = 0;
        }
        if (m_profile)
            m_speed = std::round(m_from + (m_to - m_from) * m_profile(m_k));
        ++m_k;
        return float(m_speed);
    }

private:
    Chooser m_chooser;
    std::function<double(int16_t)> m_target;
    Profile m_profile;
    int16_t m_duty = 0;
    double m_speed = 0.0;
    double m_from = 0.0;
    double m_to = 0.0;
    int m_k = 0;
};

// The duty of every sample a staircase pass records: 10 at 0 %, stepLen each
// at 10, 50, 90, 10, 30, 10 %, 5 at 0 %.
inline QVector<int16_t> staircaseDuties(int stepLen)
{
    QVector<int16_t> duties(10, 0);
    for (int16_t level : {10, 50, 90, 10, 30, 10})
        duties += QVector<int16_t>(stepLen, level);
    duties += QVector<int16_t>(5, 0);
    return duties;
}
