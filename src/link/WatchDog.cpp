/*
 * Counts ticks fed by update() while armed, and emits expired() once when the count reaches the
 * limit, disarming itself.
 */
#include "WatchDog.h"

WatchDog::WatchDog(QObject *parent) : QObject(parent) {}

void WatchDog::start()
{
    m_count = 0;
    m_active = true;
}

void WatchDog::stop(uint8_t reason)
{
    m_active = false;
    m_lastStopReason = reason;
}

void WatchDog::setInterval(unsigned int ms)
{
    // Below 50 ms the limit is 0, so the first update after start expires.
    m_limit = ms / TICK_MS;
    if (m_limit == 1)
        m_limit = 2;
}

void WatchDog::update()
{
    if (!m_active)
        return;
    ++m_count;
    if (m_count >= m_limit) {
        m_active = false;
        Q_EMIT expired();
    }
}
