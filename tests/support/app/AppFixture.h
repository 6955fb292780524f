#pragma once

#include "VirtualControllerConfig.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

class ComHelper;
class ParamsHelper;
class PingHelper;
class UpdateFwHelper;

// The real coordinator against the virtual controller on a pseudo-terminal, with
// a temporary home. The coordinator lives on the test thread with its timer
// stopped: time moves only by tick(), and between ticks the line's bytes flow
// until what was written has its answer.
//
// Every message box the coordinator raises for the operator is recorded. A test
// that expects one says so with expectMessageBox(); when the fixture ends, a box
// nobody expected, or an expected box that never came, fails the test.
class AppFixture
{
public:
    // settings are written to the home's "zrkman.ini" before the coordinator starts.
    explicit AppFixture(const VirtualControllerConfig &cfg = {}, bool pacing = false,
                        const QVariantMap &settings = {});
    ~AppFixture();

    // Starts the virtual controller and offers its port as an adapter's.
    bool startController(QString *error = nullptr);
    // Ticks until the controller is found and its settings read.
    bool connectController(int maxTicks = 400);

    // One coordinator tick, then the line settles: a request written is answered,
    // or the tick's worth of real time passes.
    bool tick();
    bool tickUntil(const std::function<bool()> &done, int maxTicks = 200);
    // Waits (without ticking) until no request is awaiting its answer.
    bool settle(int timeoutMs = 5000);

    // Shuts the coordinator down as closing the tool does (writers flush); the home stays.
    void shutDown();

    AppBase &app() { return *m_app; }
    ComHelper &com();
    PingHelper &ping();
    ParamsHelper &params();
    UpdateFwHelper &firmware();
    Device &device() { return *m_app->getDevice(); }
    VirtualControllerPty &controller() { return m_sim; }
    QString home() const { return m_home.path(); }

    // Every answer the link handed to a worker: (receiver, ADB_MSG).
    QSignalSpy &answers() { return *m_answers; }

    // Declares a message box the test expects: its exact text, or a pattern.
    void expectMessageBox(const QString &text);
    void expectMessageBox(const QRegularExpression &pattern);
    // The texts of the message boxes raised so far, oldest first.
    const QStringList &messageBoxes() const { return m_boxes; }
    // What is wrong so far: boxes not expected, expected boxes not raised; empty when none.
    QString messageBoxFaults() const;
    // Fails the running test on those; runs once, at the latest when the fixture ends.
    void checkMessageBoxes();

private:
    bool awaitingAnswer();
    void listenForMessageBoxes();

    QTemporaryDir m_home;
    VirtualControllerPty m_sim;
    std::unique_ptr<AppBase> m_app;
    std::unique_ptr<QSignalSpy> m_answers;
    QStringList m_boxes;
    std::vector<QRegularExpression> m_expectedBoxes;
    bool m_boxesChecked = false;
};
