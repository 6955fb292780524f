/*
 * Runs a whole application against a virtual controller, inside a temporary home directory.
 * Settings can be written to its INI file before the application object is built. The
 * application's timer is stopped, so time moves only through tick(). Each tick waits for the link
 * to settle, runs one timeout, and then waits for the readiness check or for a new answer.
 * Message-box texts are recorded as they are raised; at destruction they are matched against the
 * expected ones, and the running test fails on any mismatch.
 */
#include "AppFixture.h"

#include "TestSupport.h"
#include "base/AppPaths.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "motors/IdHelper.h"

#include <QSettings>
#include <QtTest>

AppFixture::AppFixture(const VirtualControllerConfig &cfg, bool pacing, const QVariantMap &settings)
    : m_sim(cfg)
{
    m_sim.setPacing(pacing);
    // The settings file, and any other file under the application directory, goes into the
    // temporary home.
    AppPaths::setApplicationDirectory(m_home.path());
    if (!settings.isEmpty()) {
        QSettings ini(AppPaths::settingsFile(), QSettings::IniFormat);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            ini.setValue(it.key(), it.value());
    }
    // Only extra ports are listed; startController adds the simulator's port.
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
    m_app = std::make_unique<AppBase>();
    // With the timer stopped, only tick() advances the application.
    m_app->stopTimer();
    // Counts answers from the link; tick() uses the count to see whether a new one arrived.
    m_answers =
        std::make_unique<QSignalSpy>(m_app->getComHelper(), &ComHelper::processAdbMessageObj);
    listenForMessageBoxes();
}

void AppFixture::listenForMessageBoxes()
{
    // The window shows these as message boxes: every worker's through the
    // coordinator's one signal, and the backup's and identification's own.
    AppBase *app = m_app.get();
    const auto box = [this](const QString &text) { m_boxes.append(text); };
    // Only texts flagged as message boxes are recorded.
    QObject::connect(app, &AppBase::sendTextForInfo, app, [box](const QString &msg, bool isMsgBox) {
        if (isMsgBox)
            box(msg);
    });
    SettingsBackup *backup = app->getSettingsBackup();
    // A backup notice counts only when it reports a failure.
    QObject::connect(backup, &SettingsBackup::backupInfo, app,
                     [box](const QString &text, bool failed) {
                         if (failed)
                             box(text);
                     });
    QObject::connect(backup, &SettingsBackup::restoreFinished, app,
                     [box](bool, const QString &text) { box(text); });
    QObject::connect(backup, &SettingsBackup::restoreNotice, app, box);
    QObject::connect(app->getIdHelper(), &IdHelper::correctionLimited, app, box);
}

void AppFixture::expectMessageBox(const QString &text)
{
    // The text is escaped and anchored, so it matches only a box with exactly that text.
    m_expectedBoxes.emplace_back(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(text)));
}

void AppFixture::expectMessageBox(const QRegularExpression &pattern)
{
    m_expectedBoxes.push_back(pattern);
}

// Each recorded box is tried against every pattern. A box that matches several patterns marks them
// all as seen, and a box that matches none is unexpected. Patterns never seen are missing. The
// result is empty when there are no faults; otherwise both kinds are joined with "; ".
QString AppFixture::messageBoxFaults() const
{
    QStringList unexpected;
    std::vector<bool> seen(m_expectedBoxes.size(), false);
    for (const QString &box : m_boxes) {
        bool matched = false;
        for (size_t i = 0; i < m_expectedBoxes.size(); ++i) {
            if (m_expectedBoxes[i].match(box).hasMatch()) {
                seen[i] = true;
                matched = true;
            }
        }
        if (!matched)
            unexpected.append(box);
    }
    QStringList missing;
    for (size_t i = 0; i < m_expectedBoxes.size(); ++i) {
        if (!seen[i])
            missing.append(m_expectedBoxes[i].pattern());
    }
    QStringList faults;
    if (!unexpected.isEmpty())
        faults.append("message box not expected: \"" + unexpected.join("\", \"") + '"');
    if (!missing.isEmpty())
        faults.append("expected message box not raised: " + missing.join(", "));
    return faults.join("; ");
}

void AppFixture::checkMessageBoxes()
{
    // The check runs at most once.
    if (m_boxesChecked)
        return;
    m_boxesChecked = true;
    // A test that already failed says nothing more; outside a test function
    // there is nobody to fail.
    if (!QTest::currentTestFunction() || QTest::currentTestFailed())
        return;
    const QString faults = messageBoxFaults();
    if (!faults.isEmpty())
        QTest::qFail(faults.toUtf8().constData(), __FILE__, __LINE__);
}

void AppFixture::shutDown()
{
    // The spy watches the application's link helper, so it is dropped before the application.
    m_answers.reset();
    m_app.reset();
}

AppFixture::~AppFixture()
{
    // Shuts the application down first, then checks the boxes, then clears the ports and the
    // directory override.
    shutDown();
    checkMessageBoxes();
    PortLister::clearExtraPorts();
    AppPaths::setApplicationDirectory(QString());
}

ComHelper &AppFixture::com()
{
    return *m_app->getComHelper();
}
PingHelper &AppFixture::ping()
{
    return *m_app->getPingHelper();
}
ParamsHelper &AppFixture::params()
{
    return *m_app->getSetHelper();
}
UpdateFwHelper &AppFixture::firmware()
{
    return *m_app->getUpdateFwHelper();
}

bool AppFixture::startController(QString *error)
{
    QString why;
    // The simulator's reason goes to the caller and also to the warning log.
    if (!m_sim.start(&why)) {
        if (error)
            *error = why;
        qWarning() << "virtual controller:" << why;
        return false;
    }
    // Registering the port with its serial number makes the port lister report it.
    PortLister::addExtraPort(m_sim.portPath(), m_sim.usbSerialNumber());
    return true;
}

bool AppFixture::connectController(int maxTicks)
{
    if (!m_sim.isStarted() && !startController())
        return false;
    // A selection is started only from the init or idle state, so a selection already in progress
    // is not restarted.
    if (com().state() == ComHelper::COM_INIT || com().state() == ComHelper::COM_IDLE)
        com().startPortSelection();
    // Connected means the device model is connected and has no items left pending.
    return tickUntil(
        [this] { return device().state() == DEVICE_CONNECTED && device().pendingItems() == 0; },
        maxTicks);
}

bool AppFixture::awaitingAnswer()
{
    // Busy only when the watchdog runs for a message that expects an answer.
    return com().watchDog().isActive() && com().inFlightMessage().waitForAnswer;
}

bool AppFixture::settle(int timeoutMs)
{
    return TestSupport::waitFor([this] { return !awaitingAnswer(); }, timeoutMs);
}

bool AppFixture::tick()
{
    // Requests of the device model reach the link queued, between ticks.
    (void)settle();
    const int before = m_answers->count();
    m_app->handleTimeout();
    // The readiness check runs on its own thread; the tick waits up to 10 s for it and returns
    // false if it never ends.
    if (com().state() == ComHelper::COM_CHECK_READY)
        return TestSupport::waitFor([this] { return com().state() != ComHelper::COM_CHECK_READY; },
                                    10000);
    // If a request went out, the tick waits up to 1 s for a new answer. A missing answer does not
    // fail the tick.
    if (com().watchDog().isActive())
        (void)TestSupport::waitFor([&] { return m_answers->count() > before; }, 1000);
    return true;
}

bool AppFixture::tickUntil(const std::function<bool()> &done, int maxTicks)
{
    return TestSupport::tickUntil(
        done, [this] { return tick(); }, maxTicks);
}
