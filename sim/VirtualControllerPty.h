#pragma once

#include "VirtualController.h"
#include "VirtualControllerConfig.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// Puts the virtual controller behind a pseudo-terminal, so that the tool (or
// any serial program) opens the slave side like an adapter's port. The model
// runs on a thread of its own in real time; with pacing on, bytes travel both
// ways at the line rate of 250000 baud 8N1.
class VirtualControllerPty
{
public:
    static constexpr int BYTE_TIME_US = 40;

    explicit VirtualControllerPty(const VirtualControllerConfig &cfg = {});
    ~VirtualControllerPty();

    VirtualControllerPty(const VirtualControllerPty &) = delete;
    VirtualControllerPty &operator=(const VirtualControllerPty &) = delete;

    bool start(QString *error = nullptr);
    // Closes the pseudo-terminal: the port vanishes as if the adapter were unplugged.
    void stop();
    bool isStarted() const { return m_master >= 0; }

    QString portPath() const { return m_path; }
    QString usbSerialNumber() const { return m_usbSerial; }
    void setPacing(bool lineRate) { m_pacing.store(lineRate); }
    bool pacing() const { return m_pacing.load(); }

    // Runs fn with the model locked; callable from any thread.
    void withModel(const std::function<void(VirtualController &)> &fn);

private:
    void run();

    std::mutex m_mutex;
    VirtualController m_model;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_pacing{true};
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    QString m_path;
    QString m_usbSerial;
};
