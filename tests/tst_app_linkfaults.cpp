#include "AppFixture.h"
#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "base/AppPaths.h"
#include "device/Device.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "params/ParamsHelper.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

// The coordinator with every worker, on the test thread with its tick
// stopped, against the virtual controller: one lost answer must not leave
// any other worker waiting.
class TestAppLinkFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void lostPollAnswerEndsEveryQueuedRequest();

private:
};

void TestAppLinkFaults::initTestCase()
{
    PortLister::setSystemPortsIncluded(false);
}

void TestAppLinkFaults::cleanup()
{
    PortLister::clearExtraPorts();
}

void TestAppLinkFaults::lostPollAnswerEndsEveryQueuedRequest()
{
    const VirtualControllerConfig cfg;
    AppFixture rig(cfg);
    VirtualControllerPty &pty = rig.controller();
    AppBase &app = rig.app();
    ComHelper *com = &rig.com();
    Device *device = &rig.device();
    QSignalSpy overflows(com, &ComHelper::watchDogOverflowObj);
    const auto awaiting = [com] {
        return com->watchDog().isActive() && com->inFlightMessage().waitForAnswer;
    };
    const auto tickUntil = [&](const std::function<bool()> &done, int maxTicks) {
        return rig.tickUntil(done, maxTicks);
    };
    const auto found = [&] {
        return app.getDeviceConnectionState() == DEVICE_CONNECTED && device->pendingItems() == 0;
    };

    QVERIFY(rig.connectController());
    app.changeProcess(1);
    QCOMPARE(app.process(), int(AppBase::PROC_ESC_SETTINGS));

    // The answer to the next idle poll is lost on the line.
    pty.withModel([](VirtualController &m) {
        m.config().dropAnswersTo = ADB_Protocol::MSG_STATUS;
        m.config().dropAnswerCount = 1;
    });
    QVERIFY(tickUntil(
        [&] { return com->inFlightMessage().msgId == ADB_Protocol::MSG_STATUS && awaiting(); },
        20));
    QTRY_COMPARE(com->pendingEcho(), 0);

    // Queued behind it: a settings write, a read and the reset request (an image
    // that would be refused sends nothing).
    {
        QFile image(QDir(rig.home()).filePath("image.bin"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        QVERIFY(image.write(FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 4096)) > 0);
    }
    app.getSetHelper()->setMotionParamsDirectly(device->motionParams());
    device->updateMotorHours();
    app.startFwUpdate(QDir(rig.home()).filePath("image.bin"));
    // Both are told, each with its own box.
    rig.expectMessageBox(QStringLiteral("Settings were not sent to the device"));
    rig.expectMessageBox(QStringLiteral("An update problem has occurred. Error 0x100"));
    QCOMPARE(com->queuedMessages(), 3);
    QVERIFY(app.getSetHelper()->isRunning());
    QVERIFY(app.getUpdateFwHelper()->updateFwRunning());
    overflows.clear();

    app.handleTimeout();
    app.handleTimeout();
    QStringList told;
    for (const QList<QVariant> &args : qAsConst(overflows))
        told << QStringLiteral("%1 %2")
                    .arg(args.at(0).value<uint8_t>(), 0, 16)
                    .arg(args.at(1).toString());
    QCOMPARE(told,
             (QStringList{"23 PingHelper", "45 ParamsHelper", "48 Device", "80 UpdateFwHelper"}));

    // Neither page stays locked.
    QVERIFY(!app.getSetHelper()->isRunning());
    QVERIFY(!app.getUpdateFwHelper()->updateFwRunning());
    QVERIFY(!app.processLocked());
    app.changeProcess(1);
    QVERIFY(!app.processLocked());

    // The controller still answers: it is (found again and) fully read.
    QVERIFY(tickUntil(found, 400));
    QVERIFY(!app.getSetHelper()->isRunning());
}

QTEST_GUILESS_MAIN(TestAppLinkFaults)
#include "tst_app_linkfaults.moc"
