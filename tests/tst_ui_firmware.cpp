/*
 * Tests the firmware page on its own, then drives a whole update of the virtual controller through
 * the main window. The page-only tests build a bare FirmwarePage and watch its signals and child
 * widgets by object name. The full run writes an image file and waits for the connection and for
 * every settings item to be read, because the backup needs them. It then flashes the image, checks
 * the flash contents, and walks the restore offer through the changes dialog. Shared statics such
 * as AppPaths and PortLister are set at the start of that run, and the extra ports are cleared at
 * its end.
 */
#include "FirmwarePage.h"
#include "MainWindow.h"
#include "SettingsChangesDialog.h"
#include "VirtualControllerPty.h"
#include "app/SettingsBackup.h"
#include "base/AppPaths.h"
#include "firmware/FirmwareImageBuilder.h"
#include "link/PortLister.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

// The firmware page: its own rules, and a whole update of the virtual
// controller from the page, as an operator would do it.
class TestUiFirmware : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void updateWithoutFileAsksForOne();
    void progressFormats_data();
    void progressFormats();
    void flashesVirtualControllerFromThePage();
    void typedPathAndLanguage();
};

namespace {

// Stands in for a loaded language file.
class UpperTranslator : public QTranslator
{
public:
    // Upper-cases the source text only for the "FirmwarePage" context and returns an empty string
    // for every other context, so the rest of the window keeps its untranslated text.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        return QByteArray(context) == "FirmwarePage" ? QString::fromLatin1(source).toUpper()
                                                     : QString();
    }
    // Reports itself as not empty even though no language file is loaded into it.
    bool isEmpty() const override { return false; }
};

} // namespace

// With no file chosen, the update button asks for one through infoRequested and does not start.
// Once a path is chosen, the same click emits startUpdateRequested.
void TestUiFirmware::updateWithoutFileAsksForOne()
{
    FirmwarePage page;
    QSignalSpy start(&page, &FirmwarePage::startUpdateRequested);
    QSignalSpy info(&page, &FirmwarePage::infoRequested);
    page.findChild<QPushButton *>("pushButtonUpdateFw")->click();
    QCOMPARE(start.count(), 0);
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.first().at(0).toString(), QStringLiteral("FW File is not selected."));
    QCOMPARE(info.first().at(1).toBool(), true);
    QCOMPARE(page.findChild<QLabel *>("labelFwActualState")->text(),
             QStringLiteral("Choose FW file"));

    QSignalSpy dir(&page, &FirmwarePage::firmwareDirectoryChanged);
    // Choosing a path fills the line edit and emits the file's parent directory, here
    // "/some/where".
    page.chooseFile("/some/where/image.bin");
    QCOMPARE(page.findChild<QLineEdit *>("lineEditFwFileAddress")->text(),
             QStringLiteral("/some/where/image.bin"));
    QCOMPARE(dir.count(), 1);
    QCOMPARE(dir.first().at(0).toString(), QStringLiteral("/some/where"));
    page.chooseFile(QString()); // a cancelled dialog changes nothing
    QCOMPARE(page.fileName(), QStringLiteral("/some/where/image.bin"));
    page.findChild<QPushButton *>("pushButtonUpdateFw")->click();
    QCOMPARE(start.count(), 1);
}

void TestUiFirmware::progressFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("shown");
    // A null format gives "%p%", the percent pattern QProgressBar uses by default, while any other
    // text is shown exactly as passed.
    QTest::newRow("null format shows a percentage") << QString() << "%p%";
    QTest::newRow("countdown") << "7 s"
                               << "7 s";
}

void TestUiFirmware::progressFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, shown);
    FirmwarePage page;
    // The bar is set to 50 of a 0..200 range; under the percent format this would read 25%.
    page.on_updateProgressBar(50, 0, 200, format);
    auto *bar = page.findChild<QProgressBar *>("progressBarUpdateFw");
    QCOMPARE(bar->value(), 50);
    QCOMPARE(bar->maximum(), 200);
    QCOMPARE(bar->format(), shown);
    // Reporting the writing state must reveal the progress group and disable the update button, so
    // a second update cannot be started.
    page.on_updateFwState("Firmware writing", true, false, false);
    QVERIFY(!page.findChild<QGroupBox *>("groupBoxUpdateProgress")->isHidden());
    QVERIFY(!page.findChild<QPushButton *>("pushButtonUpdateFw")->isEnabled());
}

void TestUiFirmware::flashesVirtualControllerFromThePage()
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    VirtualControllerConfig cfg;
    VirtualControllerPty pty(cfg);
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    // The image is built from the same config the virtual controller was started with and sized by
    // the largestPlainSize helper from its flashKB.
    const QByteArray image = FirmwareImageBuilder::plain(
        cfg.fead3, cfg.fead4, FirmwareImageBuilder::largestPlainSize(cfg.flashKB), 7);
    const QString file = home.filePath("demo.bin");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }

    MainWindow window;
    window.show();
    auto *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->toolButtonFirmware->click();
    // Index 4 of the stacked widget is the firmware page; the check at 640 expects it to stay
    // there during the update.
    QCOMPARE(ui->stackedWidgetMainDataArea->currentIndex(), 4);
    FirmwarePage *page = window.firmwarePage();
    page->chooseFile(file);
    auto *bar = page->findChild<QProgressBar *>("progressBarUpdateFw");
    auto *state = page->findChild<QLabel *>("labelFwActualState");
    int highest = 0;
    // Only values seen while the maximum is 100 are recorded, so the check at 644 requires the
    // percentage phase to reach its end.
    connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
        if (bar->maximum() == 100)
            highest = qMax(highest, v);
    });
    // The backup needs the settings read.
    QTRY_COMPARE_WITH_TIMEOUT(window.appBase()->getDevice()->pendingItems(), 0, 20000);
    page->findChild<QPushButton *>("pushButtonUpdateFw")->click();
    // This is checked straight after the click with no waiting, so the backup label must already
    // be filled by then.
    QVERIFY2(page->findChild<QLabel *>("labelBackup")->text().startsWith("Settings backup: "),
             qPrintable(page->findChild<QLabel *>("labelBackup")->text()));

    // While it runs the page cannot be left.
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Firmware writing"), 20000);
    // Something to restore: the gain differs from the backup's when the controller is back.
    uint32_t backedUpKi = 0;
    // Ki is raised by 100 in the model after the backup was taken, so the restore later finds
    // exactly one differing field.
    pty.withModel([&](VirtualController &m) {
        SET_MOTION_PARAMS p = m.motionParams();
        backedUpKi = uint32_t(p.Ki);
        p.Ki = backedUpKi + 100;
        m.setMotionParams(p);
    });
    auto storedKi = [&pty] {
        uint32_t ki = 0;
        pty.withModel([&](VirtualController &m) { ki = uint32_t(m.motionParams().Ki); });
        return ki;
    };
    // Asking for the ESC page while the update runs must leave the firmware page shown and its
    // button checked.
    ui->toolButtonEscParams->click();
    QCOMPARE(ui->stackedWidgetMainDataArea->currentIndex(), 4);
    QVERIFY(ui->toolButtonFirmware->isChecked());

    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Updating finish"), 60000);
    QCOMPARE(highest, 100);
    QByteArray flash;
    pty.withModel([&](VirtualController &m) { flash = m.flash(); });
    // Only the image's length is compared, because the flash may be larger than the image.
    QCOMPARE(flash.left(image.size()), image);
    // Back in its application firmware, the controller is found again.
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    QVERIFY(!window.appBase()->processLocked());

    // The settings saved before the reset are offered back, and written on request.
    auto *backup = page->findChild<QLabel *>("labelBackup");
    auto *restore = page->findChild<QPushButton *>("pushButtonRestoreSettings");
    QTRY_VERIFY_WITH_TIMEOUT(restore->isVisible(), 20000);
    // The backup path lies under the application directory set at 584.
    QVERIFY2(backup->text().contains(QDir(home.path()).filePath("ZRK_Backups")),
             qPrintable(backup->text()));
    // First the changes: Cancel writes nothing and leaves the offer.
    auto changesDialog = [&window] {
        return window.findChild<SettingsChangesDialog *>(QStringLiteral("settingsChangesDialog"));
    };
    restore->click();
    QVERIFY(changesDialog() && changesDialog()->isVisible());
    QTableWidget *table = changesDialog()->table();
    QCOMPARE(table->rowCount(), 1);
    // Column 1 holds the stored value and column 2 the backup's, each shown as Ki/1024 to four
    // places. For example, a backup of 1024 shows "1.0000", against a stored 1124 shown as
    // "1.0977".
    QCOMPARE(table->item(0, 1)->text(), QString::number((backedUpKi + 100) / 1024.0, 'f', 4));
    QCOMPARE(table->item(0, 2)->text(), QString::number(backedUpKi / 1024.0, 'f', 4));
    changesDialog()->findChild<QPushButton *>(QStringLiteral("pushButtonCancelChanges"))->click();
    QTRY_VERIFY(!changesDialog());
    QVERIFY(!window.appBase()->getSettingsBackup()->restoreRunning());
    QVERIFY(restore->isVisible() && restore->isEnabled());
    // After Cancel, the controller still holds the raised gain.
    QCOMPARE(storedKi(), backedUpKi + 100);

    // Apply writes the backup.
    restore->click();
    QVERIFY(changesDialog());
    changesDialog()->findChild<QPushButton *>(QStringLiteral("pushButtonApplyChanges"))->click();
    // Written from this page's tick: the page holds until the words are stored.
    QTRY_VERIFY(window.appBase()->getSettingsBackup()->restoreRunning());
    // While the restore runs, the page cannot be left.
    QVERIFY(window.appBase()->processLocked());
    QTRY_VERIFY_WITH_TIMEOUT(backup->text().startsWith(QStringLiteral("Settings restored from")),
                             30000);
    QVERIFY(!restore->isVisible());
    QVERIFY(!window.appBase()->processLocked());
    // After Apply, the controller holds the backed-up gain again.
    QCOMPARE(storedKi(), backedUpKi);
    // The extra port is cleared so that the static port list does not carry the pty into later
    // tests.
    PortLister::clearExtraPorts();
}

// A typed path is trimmed before it starts an update, while the tooltip keeps the raw text. A file
// URL becomes a local path with "%20" decoded to a space.
void TestUiFirmware::typedPathAndLanguage()
{
    FirmwarePage page;
    QSignalSpy start(&page, &FirmwarePage::startUpdateRequested);
    auto *field = page.findChild<QLineEdit *>("lineEditFwFileAddress");
    QVERIFY(!field->isReadOnly());
    QTest::keyClicks(field, QStringLiteral(" /typed/image.bin "));
    QCOMPARE(field->toolTip(), QStringLiteral(" /typed/image.bin "));
    page.findChild<QPushButton *>("pushButtonUpdateFw")->click();
    field->setText(QStringLiteral("file:///pasted/with%20space.bin"));
    page.findChild<QPushButton *>("pushButtonUpdateFw")->click();
    QCOMPARE(start.count(), 2);
    QCOMPARE(start.at(0).at(0).toString(), QStringLiteral("/typed/image.bin"));
    QCOMPARE(start.at(1).at(0).toString(), QStringLiteral("/pasted/with space.bin"));

    // The start-up text follows a language change; a state the updater reported stays.
    auto *state = page.findChild<QLabel *>("labelFwActualState");
    UpperTranslator upper;
    // Installing the translator and calling retranslate must turn the start-up text into its
    // upper-case form.
    QCoreApplication::installTranslator(&upper);
    page.retranslate();
    QCOMPARE(state->text(), QStringLiteral("CHOOSE FW FILE"));
    page.on_updateFwState(QStringLiteral("Updating finish"), false, false, true);
    page.retranslate();
    // Once the updater has reported a state, retranslate leaves that state's text as it was.
    QCOMPARE(state->text(), QStringLiteral("Updating finish"));
    // The translator lives on the stack, so it is removed before it goes out of scope.
    QCoreApplication::removeTranslator(&upper);
}

QTEST_MAIN(TestUiFirmware)
#include "tst_ui_firmware.moc"
