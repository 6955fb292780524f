// The ESC settings page in the whole tool against the virtual controller:
// edits reaching the controller, single fields, unusual stored words, refused
// reads, a lost store letter and an unplug with an edit pending.

#include "EscSettingsPage.h"
#include "MainWindow.h"
#include "VirtualControllerPty.h"
#include "app/SettingsBackup.h"
#include "base/AppPaths.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "params/ParamsHelper.h"
#include "ui/EscWords.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

class TestUiEscTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deadZoneEditReachesVirtualController();
    void singleEditChangesOnlyThatField_data();
    void singleEditChangesOnlyThatField();
    void unusualWordsKeptThroughShowExportBackup();
    void rejectedReadWritesNothing_data();
    void rejectedReadWritesNothing();
    void lostStoreLetterEndsConfirmed();
    void unplugWithPendingEditWritesNothing();
};

// The whole tool against the virtual controller: the window, the coordinator
// on its thread and the real serial port over a pseudo-terminal.
void TestUiEscTool::deadZoneEditReachesVirtualController()
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    MainWindow window;
    window.show();
    auto *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->toolButtonEscParams->click();
    // The coordinator may learn of the controller just after the window: its
    // process-update signal then applies the page that is shown.
    QTRY_COMPARE(window.appBase()->process(), int(AppBase::PROC_ESC_SETTINGS));

    auto *page = window.escSettingsPage();
    auto *dead = page->findChild<QSpinBox *>("spinBoxPwmDeadZone");
    auto *mark = page->findChild<QCheckBox *>("checkBoxSendPwmInput");
    // The read-back fills the page (and, forced, writes it back once).
    QTRY_VERIFY_WITH_TIMEOUT(mark->isChecked(), 20000);
    int stored = 0;
    pty.withModel([&](VirtualController &m) { stored = int(m.pwmInParams().deadZone); });
    QCOMPARE(dead->value(), stored);

    const int wanted = stored == 12 ? 13 : 12;
    dead->setValue(wanted);
    QVERIFY(!mark->isChecked());
    // While the word waits to be written the page cannot be left.
    ui->toolButtonFirmware->click();
    QCOMPARE(ui->stackedWidgetMainDataArea->currentIndex(), 1);
    QVERIFY(ui->toolButtonEscParams->isChecked());
    QVERIFY(!ui->toolButtonFirmware->isChecked());
    QCOMPARE(ui->labelInfo->text(), QStringLiteral("Parameteres are send to the device, now"));
    QTRY_VERIFY_WITH_TIMEOUT(mark->isChecked(), 20000);
    pty.withModel([&](VirtualController &m) { stored = int(m.pwmInParams().deadZone); });
    QCOMPARE(stored, wanted);
    QCOMPARE(dead->value(), wanted);
    QVERIFY(!window.appBase()->processLocked());

    PortLister::clearExtraPorts();
}

namespace {

// The whole tool against one virtual controller on a pseudo-terminal, the
// ESC settings page shown.
struct ToolRig
{
    QTemporaryDir home;
    VirtualControllerPty pty;
    std::unique_ptr<MainWindow> window;

    explicit ToolRig(const VirtualControllerConfig &cfg = {}) : pty(cfg)
    {
        AppPaths::setApplicationDirectory(home.path());
        PortLister::setSystemPortsIncluded(false);
        PortLister::clearExtraPorts();
    }
    ~ToolRig()
    {
        window.reset();
        PortLister::clearExtraPorts();
    }

    bool start(const std::function<void(VirtualController &)> &setup = {})
    {
        QString error;
        pty.setPacing(false);
        if (!pty.start(&error)) {
            qWarning() << "virtual controller:" << error;
            return false;
        }
        if (setup)
            pty.withModel(setup);
        PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());
        window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitFor([&] { return connection() == QLatin1String("Connected"); }, 20000))
            return false;
        window->form()->toolButtonEscParams->click();
        return QTest::qWaitFor(
            [&] { return window->appBase()->process() == int(AppBase::PROC_ESC_SETTINGS); }, 20000);
    }

    QString connection() const { return window->form()->pushButtonStateConnection->text(); }
    EscSettingsPage *page() const { return window->escSettingsPage(); }
    template <typename T> T *w(const char *name) const { return page()->findChild<T *>(name); }
    bool mark(const char *name) const { return w<QCheckBox>(name)->checkState() == Qt::Checked; }
    bool running() const { return window->appBase()->getSetHelper()->isRunning(); }

    // Both groups show what the controller stores and nothing is on its way.
    bool settled() const
    {
        return mark("checkBoxSendPwmInput") && mark("checkBoxSendMotion") && !running();
    }
    bool waitSettled() const
    {
        return QTest::qWaitFor([&] { return settled(); }, 30000);
    }

    template <typename Word> static uint64_t bits(const Word &word)
    {
        uint64_t v = 0;
        std::memcpy(&v, &word, sizeof v);
        return v;
    }
    uint64_t pwmBits()
    {
        uint64_t v = 0;
        pty.withModel([&](VirtualController &m) { v = bits(m.pwmInParams()); });
        return v;
    }
    uint64_t motionBits()
    {
        uint64_t v = 0;
        pty.withModel([&](VirtualController &m) { v = bits(m.motionParams()); });
        return v;
    }
    int frames(uint8_t id)
    {
        int n = 0;
        pty.withModel([&](VirtualController &m) { n = m.framesHandled(id); });
        return n;
    }
};

// Stored words with values at the edges of what the controller accepts.
void edgeWords(VirtualController &m)
{
    m.setPwmInParams(pwmWord(80, 180, 220, 20, 0, 1, 1, 1, 4095, 100));
    SET_MOTION_PARAMS motion = motionWord(95, 70, 1, 1, 1, 0, 63, 65535, 92);
    m.setMotionParams(motion);
}

// Complete words a controller may hold that the page never writes: levels
// and a dead zone outside the widgets' ranges, bipolar input, brake 60, an
// acceleration off the slider's steps, reserved bits set.
SET_PWM_IN_PARAMS unusualPwmWord()
{
    SET_PWM_IN_PARAMS p = pwmWord(70, 150, 230, 3, 1, 1, 1, 0, 100, 55);
    p.reserved1 = 5;
    p.reserved2 = 0x101;
    return p;
}

SET_MOTION_PARAMS unusualMotionWord()
{
    SET_MOTION_PARAMS m = motionWord(12, 60, 1, 0, 1, 0, 7, 3000, 1500);
    m.reserved = 0x11;
    return m;
}

// Held by the virtual controller from power-up, as its command line sets them.
VirtualControllerConfig unusualConfig()
{
    VirtualControllerConfig cfg;
    cfg.hasStoredPwmWord = true;
    cfg.storedPwmWord = ToolRig::bits(unusualPwmWord());
    cfg.hasStoredMotionWord = true;
    cfg.storedMotionWord = ToolRig::bits(unusualMotionWord());
    return cfg;
}

} // namespace

void TestUiEscTool::singleEditChangesOnlyThatField_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<quint64>("mask");
    QTest::addColumn<bool>("unusual");
    for (bool unusual : {false, true}) {
        const QByteArray tag = unusual ? "unusual words: " : "edge words: ";
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow((tag + name).constData());
        };
        row("time to leave") << "spinBoxTimeToLeave" << 1000.0 << true << (0x3Full << 21)
                             << unusual;
        // Unusual: 1200 rpm/s sits at position 0, between its steps.
        row("acceleration") << "horizontalSliderAcceleration" << double(unusual) << true << 0xFFull
                            << unusual;
        row("brake intensity") << "horizontalSliderBreak" << 2.0 << true << (0x7Full << 8)
                               << unusual;
        row("Kp") << "doubleSpinBoxKp" << 1.5 << true << (0xFFFFull << 32) << unusual;
        row("Kff") << "doubleSpinBoxKi_Kff" << 1.0 << true << (0xFFFFull << 48) << unusual;
        row("reverse") << "checkBoxReverseDir" << double(unusual) << true << (1ull << 16)
                       << unusual;
        row("dead zone") << "spinBoxPwmDeadZone" << 12.0 << false << (0x1Full << 24) << unusual;
        row("max speed") << "spinBoxSpeedNorm" << 5000.0 << false << (0xFFFull << 36) << unusual;
        // Edge words have both sources on, the unusual ones digital only.
        row("analog control") << "checkBoxAnalogControl" << double(unusual) << false << (1ull << 35)
                              << unusual;
    }
}

void TestUiEscTool::singleEditChangesOnlyThatField()
{
    QFETCH(QString, widget);
    QFETCH(double, value);
    QFETCH(bool, motion);
    QFETCH(quint64, mask);
    QFETCH(bool, unusual);

    ToolRig rig(unusual ? unusualConfig() : VirtualControllerConfig{});
    QVERIFY(rig.start(unusual ? std::function<void(VirtualController &)>() : edgeWords));
    QVERIFY(rig.waitSettled());
    const uint64_t pwmBefore = rig.pwmBits();
    const uint64_t motionBefore = rig.motionBits();
    // The fill and its write-back (release builds) changed nothing.
    SET_PWM_IN_PARAMS p = unusualPwmWord();
    SET_MOTION_PARAMS m = unusualMotionWord();
    if (!unusual) {
        VirtualController reference;
        edgeWords(reference);
        p = reference.pwmInParams();
        m = reference.motionParams();
    }
    QCOMPARE(pwmBefore, ToolRig::bits(p));
    QCOMPARE(motionBefore, ToolRig::bits(m));

    QWidget *target = rig.page()->findChild<QWidget *>(widget);
    QVERIFY(target);
    if (auto *spin = qobject_cast<QSpinBox *>(target))
        spin->setValue(int(value));
    else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(target))
        dspin->setValue(value);
    else if (auto *slider = qobject_cast<QSlider *>(target))
        slider->setValue(int(value));
    else if (auto *box = qobject_cast<QCheckBox *>(target))
        box->setChecked(value != 0.0);
    QVERIFY(!rig.mark(motion ? "checkBoxSendMotion" : "checkBoxSendPwmInput"));
    QVERIFY(rig.waitSettled());

    const uint64_t changed = motion ? rig.motionBits() ^ motionBefore : rig.pwmBits() ^ pwmBefore;
    QVERIFY(changed != 0);
    QCOMPARE(changed & ~mask, 0ull);
    QCOMPARE(motion ? rig.pwmBits() : rig.motionBits(), motion ? pwmBefore : motionBefore);
}

void TestUiEscTool::unusualWordsKeptThroughShowExportBackup()
{
    ToolRig rig(unusualConfig());
    QVERIFY(rig.start());
    QVERIFY(rig.waitSettled());
    // Shown as far as the widgets can, and never written back on their own.
    QCOMPARE(rig.w<QComboBox>("comboBoxPwmType")->currentIndex(), 1);
    QCOMPARE(rig.w<QComboBox>("comboBoxControlType")->currentIndex(), 1);
    QVERIFY(rig.w<QCheckBox>("checkBoxDigitalControl")->isChecked());
    QVERIFY(!rig.w<QCheckBox>("checkBoxAnalogControl")->isChecked());
    QCOMPARE(rig.w<QSpinBox>("spinBoxSpeedNorm")->value(), 1000);
    QCOMPARE(rig.w<QSpinBox>("spinBoxAcceleration")->value(), 1200);
    QVERIFY(rig.w<QWidget>("groupBoxPwmInput")->isEnabled());
    QVERIFY(rig.w<QWidget>("groupBoxMotion")->isEnabled());
    QTest::qWait(1500);
    QCOMPARE(rig.frames(0x47) + rig.frames(0x45), 0);
    QCOMPARE(rig.pwmBits(), ToolRig::bits(unusualPwmWord()));
    QCOMPARE(rig.motionBits(), ToolRig::bits(unusualMotionWord()));

    // The export keeps its format and writes what the controller holds.
    const QString exported = rig.home.filePath(QStringLiteral("unusual.xml"));
    QVERIFY(rig.window->exportParamsToFile(exported));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char *element :
         {"<dead_zone>3</dead_zone>", "<pwm_type>1</pwm_type>", "<control_type>1</control_type>",
          "<speed_norm>1000</speed_norm>", "<ttl>350</ttl>"})
        QVERIFY2(text.contains(element), element);
    QVERIFY(!text.contains("<word>"));

    // A backup holds both complete words and brings every field back.
    SettingsBackup *backup = rig.window->appBase()->getSettingsBackup();
    QCOMPARE(backup->write(), SettingsBackup::Result::Written);
    SET_PWM_IN_PARAMS pwmChanged = unusualPwmWord();
    pwmChanged.controlType = 0;
    pwmChanged.analogControl = 1;
    pwmChanged.speedNorm = 300;
    pwmChanged.scale = 100;
    SET_MOTION_PARAMS motionChanged = unusualMotionWord();
    motionChanged.reverseDir = 1;
    motionChanged.brakeEnable = 0;
    motionChanged.timeToLeave = 20;
    motionChanged.Kp = 100;
    motionChanged.Ki = 200;
    rig.pty.withModel([&](VirtualController &m) {
        m.setPwmInParams(pwmChanged);
        m.setMotionParams(motionChanged);
    });
    QSignalSpy finished(backup, &SettingsBackup::restoreFinished);
    backup->updateSucceeded();
    QVERIFY(backup->restoreOffered());
    backup->restore();
    QVERIFY(finished.wait(30000));
    QCOMPARE(rig.pwmBits(), ToolRig::bits(unusualPwmWord()));
    QCOMPARE(rig.motionBits(), ToolRig::bits(unusualMotionWord()));
    const QString restoreText = finished.at(0).at(1).toString();
    QVERIFY2(!restoreText.contains(QStringLiteral("settings")) || finished.at(0).at(0).toBool(),
             qPrintable(restoreText));
}

void TestUiEscTool::rejectedReadWritesNothing_data()
{
    QTest::addColumn<int>("readId");
    QTest::addColumn<int>("writeId");
    QTest::newRow("pwm in read refused") << 0x46 << 0x47;
    QTest::newRow("motion read refused") << 0x44 << 0x45;
}

void TestUiEscTool::rejectedReadWritesNothing()
{
    QFETCH(int, readId);
    QFETCH(int, writeId);
    VirtualControllerConfig cfg;
    cfg.refuseCommand = readId;
    ToolRig rig(cfg);
    QVERIFY(rig.start());
    const char *refusedMark = readId == 0x46 ? "checkBoxSendPwmInput" : "checkBoxSendMotion";
    const char *otherMark = readId == 0x46 ? "checkBoxSendMotion" : "checkBoxSendPwmInput";
    // Asked again a few times, then given up; the other items are read.
    QTRY_VERIFY_WITH_TIMEOUT(rig.frames(uint8_t(readId)) >= 3 && rig.frames(0x48) >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.mark(otherMark) && !rig.running(), 30000);
    // Long enough for any write-back's countdown to run out twice.
    QTest::qWait(2000);
    QVERIFY(!rig.running());
    QCOMPARE(rig.frames(uint8_t(writeId)), 0);
    QVERIFY(!rig.mark(refusedMark));

    // The unread group is unknown: not editable, said so, and neither exported,
    // imported nor backed up as if read.
    const char *refusedGroup = readId == 0x46 ? "groupBoxPwmInput" : "groupBoxMotion";
    const char *otherGroup = readId == 0x46 ? "groupBoxMotion" : "groupBoxPwmInput";
    QVERIFY(!rig.w<QWidget>(refusedGroup)->isEnabled());
    QVERIFY(rig.w<QWidget>(otherGroup)->isEnabled());
    auto *state = rig.w<QLabel>("labelSettingsReadState");
    QVERIFY(!state->isHidden());
    QVERIFY(state->text().contains(readId == 0x46 ? "PWM-input" : "motion"));
    const QString exported = rig.home.filePath(QStringLiteral("unread.xml"));
    QVERIFY(!rig.window->exportParamsToFile(exported));
    QVERIFY(!QFile::exists(exported));
    QFile settings(rig.home.filePath(QStringLiteral("reverse.xml")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("<settings><motion><reverse>1</reverse></motion></settings>");
    settings.close();
    QVERIFY(!rig.window->importParamsFromFile(settings.fileName()));
    SettingsBackup *backup = rig.window->appBase()->getSettingsBackup();
    QCOMPARE(backup->write(), SettingsBackup::Result::Failed);
    QVERIFY(backup->backupPath().isEmpty());
    QTest::qWait(1200);
    QCOMPARE(rig.frames(uint8_t(writeId)), 0);
}

// The 'E' / 'G' of a poll answer is lost: the word is read back and, being
// what was sent, counts as stored; the page does not stay locked.
void TestUiEscTool::lostStoreLetterEndsConfirmed()
{
    VirtualControllerConfig cfg;
    cfg.loseStoreLetters = true;
    ToolRig rig(cfg);
    QVERIFY(rig.start());
    QVERIFY(rig.waitSettled());
    const int reads = rig.frames(0x44);
    rig.w<QSpinBox>("spinBoxTimeToLeave")->setValue(2000);
    QVERIFY(rig.waitSettled());
    QCOMPARE(rig.frames(0x45), 1);
    QVERIFY(rig.frames(0x44) > reads);
    SET_MOTION_PARAMS stored{};
    rig.pty.withModel([&](VirtualController &m) { stored = m.motionParams(); });
    QCOMPARE(int(stored.timeToLeave), 40);
    QVERIFY(!rig.window->appBase()->processLocked());
}

void TestUiEscTool::unplugWithPendingEditWritesNothing()
{
    ToolRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.waitSettled());
    VirtualControllerConfig cfg;
    cfg.serial = 987654;
    VirtualControllerPty next(cfg);
    next.setPacing(false);
    QString error;
    QVERIFY2(next.start(&error), qPrintable(error));
    SET_MOTION_PARAMS before{};
    next.withModel([&](VirtualController &m) { before = m.motionParams(); });

    rig.w<QSpinBox>("spinBoxTimeToLeave")->setValue(2500);
    // Unplugged while the edit waits for its countdown; another controller's
    // adapter is the one port left.
    const QString oldPort = rig.pty.portPath();
    rig.pty.stop();
    PortLister::removeExtraPort(oldPort);
    ComHelper *com = rig.window->appBase()->getComHelper();
    QTRY_VERIFY_WITH_TIMEOUT(!com->isConnected(), 20000);
    PortLister::addExtraPort(next.portPath(), next.usbSerialNumber());
    // The model keeps its state over a closed port: the new controller's
    // settings being read tells that it was found.
    QTRY_VERIFY_WITH_TIMEOUT(
        next.isStarted() &&
            [&] {
                int reads = 0;
                next.withModel([&](VirtualController &m) { reads = m.framesHandled(0x44); });
                return reads > 0;
            }(),
        30000);
    QVERIFY(rig.waitSettled());
    QTest::qWait(2000); // longer than a countdown
    QVERIFY(rig.waitSettled());
    int writes = -1;
    SET_MOTION_PARAMS after{};
    next.withModel([&](VirtualController &m) {
        writes = m.framesHandled(0x45);
        after = m.motionParams();
    });
    QCOMPARE(writes, 0);
    QCOMPARE(ToolRig::bits(after), ToolRig::bits(before));
    QCOMPARE(rig.w<QSpinBox>("spinBoxTimeToLeave")->value(), int(before.timeToLeave) * 50);
    rig.window.reset();
}

QTEST_MAIN(TestUiEscTool)
#include "tst_ui_esc_tool.moc"
