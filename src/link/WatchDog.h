#pragma once

#include <QObject>
#include <cstdint>

// Answer timeout counted in coordinator ticks (50 ms); it has no timer of its
// own, the owner calls update() once per tick.
class WatchDog : public QObject
{
    Q_OBJECT

public:
    static constexpr unsigned int TICK_MS = 50;

    explicit WatchDog(QObject *parent = nullptr);

    void start();
    void stop(uint8_t reason);
    // Whole ticks; 50..99 ms still give two ticks so that a write just before
    // a tick is not cut off by it. Applies to the running count as well.
    void setInterval(unsigned int ms);
    bool isActive() const { return m_active; }

    uint32_t limit() const { return m_limit; }
    uint32_t count() const { return m_count; }
    uint8_t lastStopReason() const { return m_lastStopReason; }

public Q_SLOTS:
    void update();

Q_SIGNALS:
    void expired();

private:
    uint32_t m_count = 0;
    uint32_t m_limit = 0xFFFFFFFFu;
    bool m_active = false;
    uint8_t m_lastStopReason = 0;
};
