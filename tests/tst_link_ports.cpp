/*
 * Drives ComHelper's port-selection state machine tick by tick through LinkFixture, with ports
 * registered in PortLister as extra entries. These are plain files, which exist but fail the
 * readiness check, and PtyPair slaves, which pass it and open. startPortSelection moves from
 * COM_INIT or COM_IDLE to COM_SELECT. The next tick then either takes a single port whose serial
 * number begins with upper-case AE, asks the operator, or falls idle when nothing is listed. A
 * chosen port goes through COM_CHECK_READY, whose result arrives via waitForReadiness, on to
 * COM_OPEN_PORT and COM_CONNECTED, or back to COM_SELECT; calls from other threads wait for the
 * next tick.
 */
#include "LinkFixture.h"
#include "PtyPair.h"
#include "link/ComBackWorker.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"

#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

namespace {

// A port path that exists, is not a terminal and so fails the readiness check.
QString makePlainFile(const QTemporaryDir &dir, const QString &name)
{
    // Opening WriteOnly truncates, so calling this again with the same name recreates the same
    // file.
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("not a tty");
    return path;
}

// Reads the port list carried as the first argument of the index-th emission caught by spy.
QList<PortRecord> portsOf(const QSignalSpy &spy, int index)
{
    return qvariant_cast<QList<PortRecord>>(spy.at(index).at(0));
}

// A file that even root may not open for writing: procfs checks the mode
// bits of its sysctl files for every user.
const char *const DENIED_PATH = "/proc/sys/kernel/osrelease";

} // namespace

// One test object runs every slot, so m_dir and the files in it last for the whole run; each test
// gives its files names of its own.
class TestLinkPorts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extraPortsFollowTheirPath();
    void choice_data();
    void choice();
    void noPortThenPortAppears();
    void operatorAnswers();
    void startOnlyFromInitOrIdle();
    void adapterOpensWithoutQuestion();
    void openPortVanishes_data();
    void openPortVanishes();
    void readinessFalseRetries();
    void failureToldOnce_data();
    void failureToldOnce();
    void failureToldAgainAfterOperatorChoice();
    void failureText_data();
    void failureText();
    void callsFromAnotherThread();

private:
    QTemporaryDir m_dir;
};

// Registering the same path twice keeps one entry with the later serial number. That entry is
// listed only while a file exists at its path.
void TestLinkPorts::extraPortsFollowTheirPath()
{
    LinkFixture fx;
    const QString path = makePlainFile(m_dir, QStringLiteral("lister"));
    PortLister::addExtraPort(path, QStringLiteral("AE0001"), QStringLiteral("Virtual"));
    PortLister::addExtraPort(path, QStringLiteral("AE0002")); // replaces, no duplicate

    QList<PortRecord> ports = PortLister::availablePorts();
    QCOMPARE(ports.size(), 1);
    // An extra port lists its full path as both its name and its system location.
    QCOMPARE(ports.at(0).portName, path);
    QCOMPARE(ports.at(0).systemLocation, path);
    QCOMPARE(ports.at(0).serialNumber, QStringLiteral("AE0002"));

    QVERIFY(QFile::remove(path));
    QVERIFY(PortLister::availablePorts().isEmpty()); // unplugged
    // Recreating the file under the same name brings the still-registered entry back into the
    // list.
    makePlainFile(m_dir, QStringLiteral("lister"));
    QCOMPARE(PortLister::availablePorts().size(), 1); // plugged again

    PortLister::removeExtraPort(path);
    QVERIFY(PortLister::availablePorts().isEmpty());
}

void TestLinkPorts::choice_data()
{
    // Serial numbers of the listed ports, in order; "" is a port without one.
    QTest::addColumn<QStringList>("serials");
    // state is the one reached one tick after startPortSelection.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QList<int>>("offered"); // indexes into serials
    // brovaPorts is the flag sent with the question. It is true only when the adapters alone are
    // offered.
    QTest::addColumn<bool>("brovaPorts");
    QTest::addColumn<int>("chosen"); // index taken without a question, -1 none
    // hidden means exactly one hide was emitted during the choice.
    QTest::addColumn<bool>("hidden");

    QTest::newRow("one adapter, two general: adapter taken")
        << QStringList{"", "AE0001", ""} << int(ComHelper::COM_PORT_CHOSEN) << false << QList<int>{}
        << false << 1 << true;
    // With two adapters the question lists only those two, in listing order, and the general port
    // between them is left out.
    QTest::newRow("two adapters: only adapters offered")
        << QStringList{"AE0001", "", "AE0002"} << int(ComHelper::COM_WAIT_USER) << true
        << QList<int>{0, 2} << true << -1 << true;
    QTest::newRow("only general ports")
        << QStringList{"", "FT1234"} << int(ComHelper::COM_WAIT_USER) << true << QList<int>{0, 1}
        << false << -1 << true;
    // Only a serial number beginning with upper-case AE marks an adapter. Lower case, or AE later
    // in the string, counts as a general port.
    QTest::newRow("lower-case ae is a general port")
        << QStringList{"ae12"} << int(ComHelper::COM_WAIT_USER) << true << QList<int>{0} << false
        << -1 << true;
    QTest::newRow("AE not at the start is a general port")
        << QStringList{"XAE1"} << int(ComHelper::COM_WAIT_USER) << true << QList<int>{0} << false
        << -1 << true;
    // With no port the helper goes idle but still emits a question with an empty list, and hides
    // nothing.
    QTest::newRow("no port: empty list, idle") << QStringList{} << int(ComHelper::COM_IDLE) << true
                                               << QList<int>{} << false << -1 << false;
}

void TestLinkPorts::choice()
{
    QFETCH(QStringList, serials);
    QFETCH(int, state);
    QFETCH(bool, asked);
    QFETCH(QList<int>, offered);
    QFETCH(bool, brovaPorts);
    QFETCH(int, chosen);
    QFETCH(bool, hidden);

    LinkFixture fx;
    QStringList paths;
    // Each serial gets its own plain file, so paths[i] lines up with serials[i] and with the
    // indexes in offered and chosen.
    for (int i = 0; i < serials.size(); ++i) {
        paths << makePlainFile(m_dir, QStringLiteral("choice%1").arg(i));
        PortLister::addExtraPort(paths.last(), serials.at(i));
    }

    QCOMPARE(fx.helper.state(), ComHelper::COM_INIT);
    fx.tick(); // nothing happens before a start
    QCOMPARE(fx.helper.state(), ComHelper::COM_INIT);

    // Called on the test thread, the start takes effect at once: the state is COM_SELECT and one
    // display is emitted with an empty name and three false values.
    fx.helper.startPortSelection();
    QCOMPARE(fx.helper.state(), ComHelper::COM_SELECT);
    QCOMPARE(fx.display.count(), 1);
    QCOMPARE(fx.display.at(0), (QVariantList{QString(), false, false, false}));

    // One tick makes the whole choice: take a port, ask, or go idle.
    fx.tick();
    QCOMPARE(int(fx.helper.state()), state);
    QCOMPARE(fx.questions.count(), asked ? 1 : 0);
    if (asked) {
        QStringList expected;
        for (int i : offered)
            expected << paths.at(i);
        QCOMPARE(LinkFixture::portNames(portsOf(fx.questions, 0)), expected);
        QCOMPARE(fx.questions.at(0).at(1).toBool(), brovaPorts);
    }
    QCOMPARE(fx.hides.count(), hidden ? 1 : 0);
    // portName is set only when the helper took a port itself; asking the operator leaves it
    // empty.
    QCOMPARE(fx.helper.portName(), chosen >= 0 ? paths.at(chosen) : QString());
    if (chosen >= 0)
        QVERIFY(fx.helper.isBrovaPort());
}

void TestLinkPorts::noPortThenPortAppears()
{
    LinkFixture fx;
    fx.helper.startPortSelection();
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);
    QCOMPARE(fx.questions.count(), 1);
    QVERIFY(portsOf(fx.questions, 0).isEmpty());

    // With no ports the empty question is emitted only once, and the helper stays idle while the
    // list is unchanged.
    fx.tick(3); // nothing changes, nothing happens
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);
    QCOMPARE(fx.questions.count(), 1);

    const QString path = makePlainFile(m_dir, QStringLiteral("appears"));
    PortLister::addExtraPort(path, QString());
    // A changed list moves the helper from idle back to COM_SELECT in one tick, and the choice is
    // made on the next.
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_SELECT);
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    QCOMPARE(fx.questions.count(), 2);
    QCOMPARE(LinkFixture::portNames(portsOf(fx.questions, 1)), QStringList{path});
    // Only the second question, which had a port to offer, was preceded by a hide.
    QCOMPARE(fx.hides.count(), 1);
}

void TestLinkPorts::operatorAnswers()
{
    LinkFixture fx;
    const QString a = makePlainFile(m_dir, QStringLiteral("answerA"));
    const QString b = makePlainFile(m_dir, QStringLiteral("answerB"));
    PortLister::addExtraPort(a, QString());
    PortLister::addExtraPort(b, QString());
    fx.helper.startPortSelection();
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);

    // While the operator is asked, a changed list is ignored.
    PortLister::removeExtraPort(a);
    fx.tick(2);
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    QCOMPARE(fx.questions.count(), 1);

    // On the test thread the cancel is immediate: the helper goes idle and has no port name.
    fx.helper.portSelectionCanceled();
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);
    QVERIFY(fx.helper.portName().isEmpty());
    fx.tick(2);
    QCOMPARE(fx.questions.count(), 1); // cancelled: no new question until the list changes

    // Adding a back changes the list: one tick to COM_SELECT and one more to ask again.
    PortLister::addExtraPort(a, QString());
    fx.tick(2);
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    QCOMPARE(fx.questions.count(), 2);

    // b was offered, so selecting it is taken at once; the next tick starts its readiness check.
    fx.helper.selectPort(b);
    QCOMPARE(fx.helper.state(), ComHelper::COM_PORT_CHOSEN);
    QCOMPARE(fx.helper.portName(), b);
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_CHECK_READY);
    QVERIFY(fx.waitForReadiness()); // a plain file: not ready
    // A port that is not ready sends the helper back to COM_SELECT rather than straight to the
    // operator.
    QCOMPARE(fx.helper.state(), ComHelper::COM_SELECT);
}

void TestLinkPorts::startOnlyFromInitOrIdle()
{
    LinkFixture fx;
    PtyPair pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    PortLister::addExtraPort(pty.slavePath(), QStringLiteral("AE0001"));
    // The pty slave, registered as an adapter, connects through connectPort. The start below is
    // then ignored outright: no state change, no display and no second open.
    QVERIFY(fx.connectPort());
    QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);

    const int shown = fx.display.count();
    fx.helper.startPortSelection();
    QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);
    QCOMPARE(fx.display.count(), shown);
    fx.tick(2);
    QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);
    QVERIFY(fx.helper.isConnected());
    QCOMPARE(fx.opened.count(), 1);
}

void TestLinkPorts::adapterOpensWithoutQuestion()
{
    LinkFixture fx;
    PtyPair pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    const QString general = makePlainFile(m_dir, QStringLiteral("general"));
    PortLister::addExtraPort(general, QString());
    // A general plain file next to one adapter does not cause a question. The adapter goes through
    // every state, one tick at a time.
    PortLister::addExtraPort(pty.slavePath(), QStringLiteral("AE0001"));

    fx.helper.startPortSelection();
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_PORT_CHOSEN);
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_CHECK_READY);
    QVERIFY(fx.helper.isReadinessCheckRunning());
    QVERIFY(fx.waitForReadiness());
    QCOMPARE(fx.helper.state(), ComHelper::COM_OPEN_PORT);
    // The check has finished by the time COM_OPEN_PORT is reached, and the port opens only on the
    // following tick.
    QVERIFY(!fx.helper.isReadinessCheckRunning());
    QVERIFY(!fx.helper.isConnected());
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);
    QVERIFY(fx.helper.isConnected());

    QCOMPARE(fx.questions.count(), 0);
    QCOMPARE(fx.opened.count(), 1);
    QCOMPARE(fx.texts.count(), 0);
    // Compared with the display during a check, {path, true, true, false}, the connected display
    // clears the third value and sets the fourth.
    QCOMPARE(fx.display.last(), (QVariantList{pty.slavePath(), true, false, true}));
}

void TestLinkPorts::openPortVanishes_data()
{
    // Both rows unplug a connected adapter. The second row first sends a message that awaits an
    // answer, so the watchdog is running when the port goes away.
    QTest::addColumn<bool>("awaitedInFlight");
    QTest::newRow("idle link") << false;
    // Its timeout falls on the tick that closes the port.
    QTest::newRow("awaited answer in flight") << true;
}

void TestLinkPorts::openPortVanishes()
{
    QFETCH(bool, awaitedInFlight);

    LinkFixture fx;
    PtyPair pty;
    QString error;
    QVERIFY2(pty.open(&error), qPrintable(error));
    PortLister::addExtraPort(pty.slavePath(), QStringLiteral("AE0001"));
    QVERIFY(fx.connectPort());

    if (awaitedInFlight) {
        // The message is sent so that an answer is awaited, as the running watchdog on the next
        // line shows.
        QVERIFY(fx.helper.sendAdbMessageObj(0x23, QByteArray(), true, true));
        QVERIFY(fx.helper.watchDog().isActive());
    }

    PortLister::removeExtraPort(pty.slavePath()); // its number may be reused at once
    pty.close(); // unplugged
    // Losing the port takes two ticks. The first notices the loss and enters COM_PORT_LOST; the
    // second closes the port and goes idle.
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_PORT_LOST);
    QCOMPARE(fx.closed.count(), 0);
    fx.tick();
    QCOMPARE(fx.closed.count(), 1);
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);
    QVERIFY(!fx.helper.isConnected());
    QCOMPARE(fx.display.last(), (QVariantList{QString(), false, false, false}));
    // Only the awaited message times out, once, on the closing tick. The queue is emptied and the
    // watchdog stopped, so nothing fires afterwards.
    QCOMPARE(fx.overflows.count(), awaitedInFlight ? 1 : 0);
    QCOMPARE(fx.helper.queuedMessages(), 0);
    QVERIFY(!fx.helper.watchDog().isActive());

    // The coordinator restarts the selection; the adapter is found once back.
    fx.helper.startPortSelection();
    // Started again with no port present, the helper goes straight back to idle.
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);
    QVERIFY2(pty.open(&error), qPrintable(error));
    PortLister::clearExtraPorts();
    PortLister::addExtraPort(pty.slavePath(), QStringLiteral("AE0001"));
    QVERIFY(fx.connectPort());
    // The second open shows the link reconnects after the loss.
    QCOMPARE(fx.opened.count(), 2);
}

void TestLinkPorts::readinessFalseRetries()
{
    // A plain file registered as an adapter is chosen again after every failed check. Over three
    // rounds it is never opened and the operator is never asked.
    LinkFixture fx;
    const QString path = makePlainFile(m_dir, QStringLiteral("notatty"));
    PortLister::addExtraPort(path, QStringLiteral("AE0001"));

    fx.helper.startPortSelection();
    // Each round takes three ticks: one to choose, one to start the check, and one more while the
    // check runs.
    for (int round = 0; round < 3; ++round) {
        fx.tick(); // choose: the single adapter
        QCOMPARE(fx.helper.state(), ComHelper::COM_PORT_CHOSEN);
        fx.tick(); // start the check
        QCOMPARE(fx.helper.state(), ComHelper::COM_CHECK_READY);
        QVERIFY(fx.helper.isReadinessCheckRunning());
        fx.tick(); // still checking: the display says so
        QCOMPARE(fx.display.last(), (QVariantList{path, true, true, false}));
        QVERIFY(fx.waitForReadiness());
        QCOMPARE(fx.helper.state(), ComHelper::COM_SELECT);
        // Stopped before the next check can start.
        QVERIFY(!fx.helper.isReadinessCheckRunning());
        QCOMPARE(fx.display.last(), (QVariantList{QString(), false, false, false}));
    }
    QCOMPARE(fx.opened.count(), 0);
    QCOMPARE(fx.questions.count(), 0);
}

void TestLinkPorts::failureToldOnce_data()
{
    // Each row is one way opening a port can fail, with a piece of text its failure message must
    // contain.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("needle");
    QTest::newRow("not a serial port: the system's text") << "other"
                                                          << "cannot be opened:";
    QTest::newRow("in use") << "busy"
                            << "in use by another program";
    QTest::newRow("permission denied: the remedy") << "denied"
                                                   << "dialout";
}

void TestLinkPorts::failureToldOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, needle);

    LinkFixture fx;
    PtyPair pty;
    QSerialPort blocker;
    QString path;
    // A plain file fails as "other". For "busy", the test itself holds the slave open through
    // blocker, so the helper's open is refused as in use.
    if (kind == QLatin1String("other")) {
        path = makePlainFile(m_dir, QStringLiteral("other"));
    } else if (kind == QLatin1String("busy")) {
        QString error;
        QVERIFY2(pty.open(&error), qPrintable(error));
        path = pty.slavePath();
        blocker.setPortName(path);
        QVERIFY(blocker.open(QIODevice::ReadWrite));
    } else {
        path = QString::fromLatin1(DENIED_PATH);
        QSerialPort probe(path);
        // The row is skipped unless opening that procfs file as a serial port fails with
        // QSerialPort::PermissionError on this machine.
        if (probe.open(QIODevice::ReadWrite) || probe.error() != QSerialPort::PermissionError)
            QSKIP("no path here whose open is refused with EACCES");
    }
    PortLister::addExtraPort(path, QStringLiteral("AE0001"));

    fx.helper.startPortSelection();
    // Four rounds of choose, check and fail produce a single text, because the same failure of the
    // same port is not told again.
    for (int round = 0; round < 4; ++round) {
        fx.tick(2);
        QCOMPARE(fx.helper.state(), ComHelper::COM_CHECK_READY);
        QVERIFY(fx.waitForReadiness());
        QCOMPARE(fx.helper.state(), ComHelper::COM_SELECT);
    }
    QCOMPARE(fx.texts.count(), 1);
    const QString text = fx.texts.at(0).at(0).toString();
    QVERIFY2(text.contains(needle), qPrintable(text));
    QVERIFY2(text.contains(path), qPrintable(text));
    QCOMPARE(fx.texts.at(0).at(1).toBool(), false); // the info line, not a box

    // Once the port can be used, a later failure is news again.
    if (kind == QLatin1String("busy")) {
        // With blocker closed, the same adapter connects on its next check, and the success adds
        // no text.
        blocker.close();
        fx.tick(2);
        QVERIFY(fx.waitForReadiness());
        fx.tick();
        QCOMPARE(fx.helper.state(), ComHelper::COM_CONNECTED);
        QCOMPARE(fx.texts.count(), 1);
    }
}

void TestLinkPorts::failureToldAgainAfterOperatorChoice()
{
    LinkFixture fx;
    const QString path = makePlainFile(m_dir, QStringLiteral("chosen"));
    PortLister::addExtraPort(path, QString());
    fx.helper.startPortSelection();
    // A general port is offered to the operator. After each failed check the helper returns to
    // COM_SELECT and asks again although the list is unchanged, and each choice brings its own
    // failure text: first 1, then 2.
    for (int choice = 1; choice <= 2; ++choice) {
        fx.tick();
        QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
        fx.helper.selectPort(path);
        fx.tick();
        QVERIFY(fx.waitForReadiness());
        QCOMPARE(fx.helper.state(), ComHelper::COM_SELECT);
        QCOMPARE(fx.texts.count(), choice);
    }
}

void TestLinkPorts::failureText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("needles");
    QTest::addColumn<QStringList>("absent");

    // Each row sets a failure kind and the device's group, then names texts that must appear in
    // the message and texts that must not.
    QTest::newRow("denied, group dialout")
        << int(PortFailure::PermissionDenied) << "dialout"
        << QStringList{"ttyUSB0", "permission denied", "Linux", "usermod -aG dialout"}
        << QStringList{};
    QTest::newRow("denied, group uucp: that group")
        << int(PortFailure::PermissionDenied) << "uucp"
        << QStringList{"usermod -aG uucp", "group that owns the device"} << QStringList{};
    // A device owned by group root gets the usual dialout advice, never advice to join root's
    // group.
    QTest::newRow("denied, owned by root: never advise root's group")
        << int(PortFailure::PermissionDenied) << "root"
        << QStringList{"usually dialout", "usermod -aG dialout"} << QStringList{"-aG root"};
    QTest::newRow("denied, group unknown") << int(PortFailure::PermissionDenied) << ""
                                           << QStringList{"usually dialout"} << QStringList{};
    // An in-use failure neither quotes the system's text nor gives group advice.
    QTest::newRow("in use") << int(PortFailure::InUse) << ""
                            << QStringList{"ttyUSB0", "in use by another program"}
                            << QStringList{"dialout", "System says"};
    QTest::newRow("other: the system's own text")
        << int(PortFailure::Other) << "" << QStringList{"ttyUSB0", "System says"}
        << QStringList{"dialout"};
}

void TestLinkPorts::failureText()
{
    QFETCH(int, kind);
    QFETCH(QString, group);
    QFETCH(QStringList, needles);
    QFETCH(QStringList, absent);

    // Every row uses the same port name and system text; only the kind and the group vary.
    PortFailure f;
    f.kind = static_cast<PortFailure::Kind>(kind);
    f.portName = QStringLiteral("ttyUSB0");
    f.systemText = QStringLiteral("System says");
    f.deviceGroup = group;
    const QString text = ComHelper::portFailureText(f);
    for (const QString &n : needles)
        QVERIFY2(text.contains(n), qPrintable(text + " lacks " + n));
    for (const QString &n : absent)
        QVERIFY2(!text.contains(n), qPrintable(text + " has " + n));

    // A PortFailure left at its defaults yields an empty text.
    QVERIFY(ComHelper::portFailureText(PortFailure()).isEmpty());
}

void TestLinkPorts::callsFromAnotherThread()
{
    LinkFixture fx;
    const QString path = makePlainFile(m_dir, QStringLiteral("threads"));
    PortLister::addExtraPort(path, QString());

    // The window's calls from its own thread are handed over to the next tick,
    // in the order they were made; none runs on the caller's thread.
    std::thread([&] {
        fx.helper.startPortSelection();
        QVERIFY(!fx.helper.isConnected());
    }).join();
    QCOMPARE(fx.helper.state(), ComHelper::COM_INIT);
    QCOMPARE(fx.display.count(), 0);
    // One tick runs the queued start and also makes the choice; with one general port that choice
    // is a question.
    fx.tick(); // started, and the choice made at once
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    QCOMPARE(fx.display.count(), 1);

    std::thread([&] { fx.helper.portSelectionCanceled(); }).join();
    // The cancel is still queued, so the helper keeps waiting on the operator.
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    fx.tick();
    QCOMPARE(fx.helper.state(), ComHelper::COM_IDLE);

    PortLister::addExtraPort(makePlainFile(m_dir, QStringLiteral("threads2")), QString());
    // Two ticks: from idle to COM_SELECT on the changed list, then the question.
    fx.tick(2);
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    std::thread([&] {
        // The unlisted name is handled first and leaves the helper waiting, so the listed path
        // from the second call is the one chosen.
        fx.helper.selectPort(QStringLiteral("not this one"));
        fx.helper.selectPort(path);
    }).join();
    QCOMPARE(fx.helper.state(), ComHelper::COM_WAIT_USER);
    fx.tick(); // chosen, and its check started
    QCOMPARE(fx.helper.portName(), path);
    QCOMPARE(fx.helper.state(), ComHelper::COM_CHECK_READY);
    QVERIFY(fx.waitForReadiness());
}

QTEST_GUILESS_MAIN(TestLinkPorts)
#include "tst_link_ports.moc"
