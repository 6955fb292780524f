/*
 * Drives the motor page of the main window through its identification wizard, its motor library
 * table and its export and import dialogs. Some tests run without a controller; others run against
 * a virtual controller served over a pseudo-terminal. init gives each test a fresh temporary
 * application directory and limits port listing to ports added by hand. cleanup destroys the
 * window before the controller and clears those ports, so no test sees another's state.
 * startController launches the controller, opens the window and waits for the motor process;
 * enterFiguresAndStart then walks the wizard to the running page, and tests return early once
 * either helper has failed.
 */
#include "MainWindow.h"
#include "MotorPage.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "link/PortLister.h"
#include "motors/DbManager.h"
#include "motors/IdHelper.h"
#include "motors/IdParams.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Builds a complete motor record that differs between calls only in Rs. Tests can then tell stored
// motors apart by that value, and the other figures reappear in the info box checked later.
MOTOR_TOTAL libraryMotor(float rs)
{
    MOTOR_TOTAL m{};
    m.Rs = rs;
    m.Ls_d = 2.5e-5f;
    m.Ls_q = 3.0e-5f;
    m.Flux = 0.005f;
    m.voltage_scale = 251;
    m.maxFrequency = 2645;
    m.maxMotorCurrent = 300;
    m.polePairs = 7;
    m.indResCurrent = 300;
    return m;
}

// Collects the first argument of every recorded emission as text, in emission order, for comparing
// whole message sequences.
QStringList infoTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const auto &call : spy)
        texts << call.at(0).toString();
    return texts;
}

} // namespace

class TestUiMotor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void wizardButtonsPerPage_data();
    void wizardButtonsPerPage();
    void startNeedsAllThreeBoxes_data();
    void startNeedsAllThreeBoxes();
    void controllerActionsNeedAConnectedController();
    void libraryButtonsActOnTheRowsMotor();
    void finishPageKeepsAMotorWithAnUnusableName();
    void exportAndImportThroughTheDialogs();
    void phaseDisplayAndProgress();
    void predictedErrorNoteHidesAfterFiveSeconds();

    void identifySaveSetAndCorrectAgainstVirtualController();
    void closingDuringTheRunStopsTheIdentification();
    void failedRunsEndOnTheErrorPage();
    void leavingTheWizardBeforeTheRunUnlocksThePages_data();
    void leavingTheWizardBeforeTheRunUnlocksThePages();

private:
    // Looks a widget up by object name among the motor page's children only. It returns null when
    // no child of type T has that name.
    template <typename T> T *w(const char *name)
    {
        return m_window->motorPage()->findChild<T *>(QString::fromLatin1(name));
    }
    void startController(const VirtualControllerConfig &cfg);
    void enterFiguresAndStart();
    // The current page of the identification wizard, compared against MotorPage's page constants.
    int page() { return w<QStackedWidget>("stackedWidgetMotorParams")->currentIndex(); }
    void accept() { w<QPushButton>("pushButtonAcceptIdent")->click(); }

    // Each member lives for one test. init creates the directory, startController or the test
    // creates the others, and cleanup resets all three in a fixed order.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<VirtualControllerPty> m_pty;
    std::unique_ptr<MainWindow> m_window;
};

void TestUiMotor::init()
{
    // A new temporary directory for every test, so motor libraries and settings from one test
    // never reach the next.
    m_home = std::make_unique<QTemporaryDir>();
    AppPaths::setApplicationDirectory(m_home->path());
    // Only ports added with addExtraPort are listed, so the window can reach nothing but the
    // virtual controller.
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
}

void TestUiMotor::cleanup()
{
    // The window goes first, so it is gone before its controller's pseudo-terminal closes. The
    // directory goes last, after everything that may still write into it.
    m_window.reset();
    m_pty.reset();
    PortLister::clearExtraPorts();
    m_home.reset();
}

void TestUiMotor::startController(const VirtualControllerConfig &cfg)
{
    m_pty = std::make_unique<VirtualControllerPty>(cfg);
    m_pty->setPacing(false);
    QString error;
    // QVERIFY2 returns from this helper only. Callers therefore check QTest::currentTestFailed()
    // after calling it.
    QVERIFY2(m_pty->start(&error), qPrintable(error));
    PortLister::addExtraPort(m_pty->portPath(), m_pty->usbSerialNumber());
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    // Connecting and the first exchange may take a while, hence the 20-second bound.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->appBase()->getDeviceConnectionState(), DEVICE_CONNECTED,
                              20000);
    m_window->form()->toolButtonMotorParams->click();
    // Clicking the motor button changes page at once, but the coordinator's process switches
    // later, so the check waits for it.
    QTRY_COMPARE(m_window->appBase()->process(), int(AppBase::PROC_MOTOR));
}

void TestUiMotor::enterFiguresAndStart()
{
    // Figures for a plausible motor: 30 A, 6 cells, 900 Kv and 7 pole pairs.
    w<QDoubleSpinBox>("doubleSpinBoxMaxCurrent")->setValue(30.0);
    w<QSpinBox>("spinBoxMaxLiPoCells")->setValue(6);
    w<QDoubleSpinBox>("doubleSpinBoxKv")->setValue(900.0);
    w<QSpinBox>("spinBoxPolePairs")->setValue(7);
    w<QPushButton>("pushSetIdentifyMotor")->click();
    QCOMPARE(page(), int(MotorPage::PAGE_ATTENTION));
    // Three accepts lead from the attention page through the following pages to the start page.
    accept();
    accept();
    accept();
    QCOMPARE(page(), int(MotorPage::PAGE_START));
    for (const char *box : {"checkBoxAttention", "checkBoxMotorNoLoad", "checkBoxStepsId"})
        w<QCheckBox>(box)->setChecked(true);
    // The accept button becomes "Start" here and stays disabled until all three boxes are ticked.
    QCOMPARE(w<QPushButton>("pushButtonAcceptIdent")->text(), QStringLiteral("Start"));
    accept();
    QCOMPARE(page(), int(MotorPage::PAGE_RUNNING));
}

void TestUiMotor::wizardButtonsPerPage_data()
{
    // index is the wizard page. The other columns say which buttons show there, whether accept is
    // enabled, and the text it carries.
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("back");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("acceptShown");
    QTest::addColumn<bool>("acceptEnabled");
    QTest::addColumn<QString>("acceptText");
    // Accept is hidden on the parameters page, so its enabled state and text are not compared for
    // that row.
    QTest::newRow("params") << 0 << false << false << false << true << QString();
    QTest::newRow("attention") << 1 << true << true << true << true << "Accept";
    QTest::newRow("steps") << 3 << true << true << true << true << "Accept";
    QTest::newRow("start") << 4 << true << true << true << false << "Start";
    QTest::newRow("running") << 5 << false << true << false << true << QString();
    QTest::newRow("finish") << 6 << false << true << true << true << "Save motor";
    QTest::newRow("error") << 7 << false << true << true << true << "Repeat";
}

void TestUiMotor::wizardButtonsPerPage()
{
    QFETCH(int, index);
    QFETCH(bool, back);
    QFETCH(bool, cancel);
    QFETCH(bool, acceptShown);
    QFETCH(bool, acceptEnabled);
    QFETCH(QString, acceptText);
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    m_window->form()->toolButtonMotorParams->click();
    auto *stack = w<QStackedWidget>("stackedWidgetMotorParams");
    QCOMPARE(stack->count(), 8);
    // Moving to another page first makes the switch to index a real change. The page-change
    // handling then runs even for page 0, the page the stack starts on, which setting the same
    // index again would not trigger.
    stack->setCurrentIndex(index == 0 ? 1 : index);
    stack->setCurrentIndex(index);
    QCOMPARE(w<QPushButton>("pushButtonBackIdent")->isVisible(), back);
    QCOMPARE(w<QPushButton>("pushButtonCancelIdent")->isVisible(), cancel);
    auto *acceptButton = w<QPushButton>("pushButtonAcceptIdent");
    QCOMPARE(acceptButton->isVisible(), acceptShown);
    if (acceptShown) {
        QCOMPARE(acceptButton->isEnabled(), acceptEnabled);
        QCOMPARE(acceptButton->text(), acceptText);
    }
    // The error page shows the text offering a repeat, not the one offering a correction.
    if (index == 7) {
        QVERIFY(w<QTextEdit>("textEdit_ErrorRepeat")->isVisible());
        QVERIFY(!w<QTextEdit>("textEdit_ErrorCorretion")->isVisible());
    }
}

void TestUiMotor::startNeedsAllThreeBoxes_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::newRow("attention, no load, steps")
        << QStringList{"checkBoxAttention", "checkBoxMotorNoLoad", "checkBoxStepsId"};
    QTest::newRow("steps, attention, no load")
        << QStringList{"checkBoxStepsId", "checkBoxAttention", "checkBoxMotorNoLoad"};
    QTest::newRow("no load, steps, attention")
        << QStringList{"checkBoxMotorNoLoad", "checkBoxStepsId", "checkBoxAttention"};
}

void TestUiMotor::startNeedsAllThreeBoxes()
{
    QFETCH(QStringList, order);
    m_window = std::make_unique<MainWindow>();
    auto *stack = w<QStackedWidget>("stackedWidgetMotorParams");
    stack->setCurrentIndex(MotorPage::PAGE_START);
    auto *start = w<QPushButton>("pushButtonAcceptIdent");
    // Start stays disabled after one and after two boxes in every order, so no single box or pair
    // of boxes enables it.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!start->isEnabled());
        m_window->motorPage()->findChild<QCheckBox *>(order.at(i))->setChecked(true);
    }
    QVERIFY(start->isEnabled());
    // Clearing any one box disables start again.
    m_window->motorPage()->findChild<QCheckBox *>(order.at(1))->setChecked(false);
    QVERIFY(!start->isEnabled());
    // Coming back to the page clears the boxes.
    stack->setCurrentIndex(MotorPage::PAGE_STEPS);
    stack->setCurrentIndex(MotorPage::PAGE_START);
    QVERIFY(!m_window->motorPage()->findChild<QCheckBox *>(order.at(0))->isChecked());
}

void TestUiMotor::controllerActionsNeedAConnectedController()
{
    // No controller is started, so every action that needs one must be refused.
    m_window = std::make_unique<MainWindow>();
    MotorPage *motor = m_window->motorPage();
    // infos records the page's messages. sent records every message the identification helper
    // would send to the controller, which must stay empty.
    QSignalSpy infos(motor, &MotorPage::infoRequested);
    QSignalSpy sent(m_window->appBase()->getIdHelper(), &IdHelper::com_sendAdbMessageObj);
    MOTOR_TOTAL m = libraryMotor(0.1f);
    QVERIFY(m_window->appBase()->getDbManager()->addMotor("M1", "2026-01-01 00:00:00", &m));

    // Starting identification is refused, and so is setting the library motor M1. An unknown name
    // is answered with no selection.
    w<QPushButton>("pushSetIdentifyMotor")->click();
    motor->setMotorByName(QStringLiteral("M1"));
    motor->setMotorByName(QStringLiteral("no such motor"));
    QCOMPARE(infoTexts(infos), (QStringList{"Device is disconnected", "Device is disconnected",
                                            "No motor is selected!"}));
    QCOMPARE(page(), int(MotorPage::PAGE_PARAMS));
    // Repeat on the error page with the controller gone: refused, not sent.
    motor->on_setPageIdent(MotorPage::PAGE_ERROR);
    accept();
    QCOMPARE(infoTexts(infos).last(), QStringLiteral("Device is disconnected"));
    QCOMPARE(page(), int(MotorPage::PAGE_ERROR));
    // Gives any queued send a chance to run before confirming that nothing went out.
    QTest::qWait(100);
    QCOMPARE(sent.size(), 0);
}

void TestUiMotor::libraryButtonsActOnTheRowsMotor()
{
    m_window = std::make_unique<MainWindow>();
    MotorPage *motor = m_window->motorPage();
    DbManager *db = m_window->appBase()->getDbManager();
    for (const char *name : {"Alpha", "Beta"}) {
        // Alpha gets Rs 0.1 and Beta gets 0.2, chosen by the first letter of the name.
        MOTOR_TOTAL m = libraryMotor(name[0] == 'A' ? 0.1f : 0.2f);
        QVERIFY(db->addMotor(name, "2026-01-02 03:04:05", &m));
    }
    // Filling the table leaves no row current, so removing is refused with "No motor is
    // selected!".
    motor->refreshMotorComboBox(QString());
    auto *table = w<QTableWidget>("tableWidgetMotors");
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Motor"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Identified on"));
    QSignalSpy infos(motor, &MotorPage::infoRequested);
    w<QToolButton>("toolButtonRemoveMotor")->click();
    QCOMPARE(infoTexts(infos), QStringList{"No motor is selected!"});

    // The date cell of Beta's row is current: the buttons still mean Beta.
    table->setCurrentCell(1, 1);
    QCOMPARE(motor->currentMotorName(), QStringLiteral("Beta"));
    w<QToolButton>("toolButtonInfoMotor")->click();
    auto *box = motor->findChild<QMessageBox *>("motorInfoBox");
    QVERIFY(box);
    // Rs 0.2 in the box proves that the button acted on Beta's row, although the current cell was
    // the date.
    QVERIFY(box->text().startsWith(QStringLiteral("Beta\n\nIdent\nRs: 0.2\n")));
    QVERIFY(box->text().contains(QStringLiteral("\nFlux f: 132\nMax I: 300\nMax f: 2645\nMax U: "
                                                "251\nPp: 7\nInd I: 300\nRes I: 300")));
    box->close();

    // The row is made current again before the rename, in case closing the box moved the
    // selection.
    table->setCurrentCell(1, 1);
    w<QToolButton>("toolButtonRenameMotor")->click();
    // The dialog is found by its object name, so the test fills it in and accepts it without a
    // user.
    auto *dialog = motor->findChild<QInputDialog *>("renameMotorDialog");
    QVERIFY(dialog);
    QCOMPARE(dialog->textValue(), QStringLiteral("Beta"));
    dialog->setTextValue(QStringLiteral("Gamma"));
    dialog->accept();
    QCOMPARE(motor->currentMotorName(), QStringLiteral("Gamma"));
    MOTOR_TOTAL read{};
    QVERIFY(db->getMotorParams("Gamma", &read));
    // The renamed motor keeps its record: Rs is still Beta's 0.2.
    QCOMPARE(read.Rs, 0.2f);

    // A name no library file could hold is refused with the reason.
    table->setCurrentCell(1, 0);
    w<QToolButton>("toolButtonRenameMotor")->click();
    // last() takes the newest dialog, since earlier ones with the same object name may still be
    // children of the page.
    dialog = motor->findChildren<QInputDialog *>("renameMotorDialog").last();
    infos.clear();
    dialog->setTextValue(QStringLiteral("Gam;ma"));
    dialog->accept();
    QCOMPARE(infos.size(), 1);
    QVERIFY(infos.at(0).at(0).toString().contains(QStringLiteral("\"Gam;ma\" holds a \";\"")));
    // The refused name leaves the motor as it was.
    QCOMPARE(motor->currentMotorName(), QStringLiteral("Gamma"));

    // Renaming onto an existing name changes nothing and says why.
    QSignalSpy coordinatorInfo(m_window->appBase(), &AppBase::sendTextForInfo);
    // Column 0 is the name cell; the rename acts on the row whichever cell is current.
    table->setCurrentCell(1, 0);
    w<QToolButton>("toolButtonRenameMotor")->click();
    dialog = motor->findChildren<QInputDialog *>("renameMotorDialog").last();
    dialog->setTextValue(QStringLiteral("Alpha"));
    dialog->accept();
    // This refusal comes through the coordinator's info signal, not the page's, and the motor
    // under the old name is still there.
    QCOMPARE(coordinatorInfo.size(), 1);
    QCOMPARE(coordinatorInfo.at(0).at(0).toString(),
             QStringLiteral("This name exists or is not valid"));
    QVERIFY(db->getMotorParams("Gamma", &read));

    table->setCurrentCell(0, 1);
    // Removing through Alpha's date cell deletes Alpha. The table shrinks to one row, and Gamma
    // stays the current motor.
    w<QToolButton>("toolButtonRemoveMotor")->click();
    QVERIFY(!db->getMotorParams("Alpha", &read));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(motor->currentMotorName(), QStringLiteral("Gamma"));
}

void TestUiMotor::finishPageKeepsAMotorWithAnUnusableName()
{
    m_window = std::make_unique<MainWindow>();
    MotorPage *motor = m_window->motorPage();
    MOTOR_TOTAL m = libraryMotor(0.1f);
    // A motor named "Taken" is stored first, so typing that name must be refused.
    QVERIFY(m_window->appBase()->getDbManager()->addMotor("Taken", "", &m));
    // Entering the finish page straight away stands in for a completed run.
    motor->on_identificationfinish();
    QCOMPARE(page(), int(MotorPage::PAGE_FINISH));
    QSignalSpy infos(motor, &MotorPage::infoRequested);
    QSignalSpy saved(m_window->appBase(), &AppBase::sendTextForInfo);
    auto *name = w<QLineEdit>("lineEditMotorName");

    // An empty name is refused without saving.
    accept(); // empty
    name->setText(QStringLiteral("Taken"));
    // A name already in the library is marked red as it is typed, and accepting it is refused too.
    QVERIFY(name->styleSheet().contains(QStringLiteral("red")));
    accept();
    QCOMPARE(page(), int(MotorPage::PAGE_FINISH));
    // Two refusals come through the page's messages, and no save message appears.
    QCOMPARE(infos.size(), 2);
    QCOMPARE(saved.size(), 0);

    name->setText(QStringLiteral("Fresh"));
    // A free name turns the field black again.
    QVERIFY(name->styleSheet().contains(QStringLiteral("black")));
    accept();
    // Saving leads back to the parameters page, makes the new motor current and clears the name
    // field for the next run.
    QCOMPARE(page(), int(MotorPage::PAGE_PARAMS));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), QStringLiteral("Motor was saved to database!"));
    QCOMPARE(w<QLineEdit>("lineEditActualMotorType")->text(), QStringLiteral("Fresh"));
    QCOMPARE(motor->currentMotorName(), QStringLiteral("Fresh"));
    QVERIFY(name->text().isEmpty());
}

void TestUiMotor::exportAndImportThroughTheDialogs()
{
    m_window = std::make_unique<MainWindow>();
    MotorPage *motor = m_window->motorPage();
    DbManager *db = m_window->appBase()->getDbManager();
    for (const char *name : {"Alpha", "Beta"}) {
        MOTOR_TOTAL m = libraryMotor(name[0] == 'A' ? 0.1f : 0.2f);
        QVERIFY(db->addMotor(name, "2026-01-02 03:04:05", &m));
    }
    motor->refreshMotorComboBox(QString());
    // The exported file goes into the test's temporary directory, so it disappears with it.
    const QString file = QDir(m_home->path()).filePath(QStringLiteral("motors.ms"));

    // The toolkit's file dialog runs a file-system thread of its own; the
    // chooser stands in for it and answers with the file at once.
    QStringList asked;
    // Records each request as its title with save or open appended, then answers with the same
    // file at once.
    motor->setFileChooser([&asked, file](const QString &title, bool save,
                                         std::function<void(const QString &)> chosen) {
        asked << title + (save ? QStringLiteral(" (save)") : QStringLiteral(" (open)"));
        chosen(file);
    });

    w<QPushButton>("pushButtonExportMotors")->click();
    auto *choice = motor->findChild<QMessageBox *>("exportChoiceBox");
    QVERIFY(choice);
    // With no row current, only exporting every motor is offered.
    QVERIFY(!choice->findChild<QPushButton *>("exportSelectedButton")->isEnabled());
    choice->findChild<QPushButton *>("exportAllButton")->click();
    QCOMPARE(asked, QStringList{"Save motors (save)"});
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Splitting on newline leaves one empty element after the final line break.
    const QList<QByteArray> lines = written.readAll().split('\n');
    QCOMPARE(lines.size(), 3); // two motors and the end of the last line
    // Each line starts with the motor's name and the time it was stored, separated by semicolons.
    QVERIFY(lines.at(0).startsWith("Alpha;2026-01-02 03:04:05;"));

    // Appending the file brings back a removed motor with its record.
    db->removeMotor(QStringLiteral("Beta"));
    // Importing asks for a file through the same chooser, this time to open.
    w<QPushButton>("pushButtonImportMotors")->click();
    QCOMPARE(asked.last(), QStringLiteral("Load motors (open)"));
    auto *mode = motor->findChild<QMessageBox *>("importModeBox");
    QVERIFY(mode);
    // Appending adds the file's motors to the library. Beta comes back with its Rs of 0.2, and the
    // table again shows two rows.
    mode->findChild<QPushButton *>("importAppendButton")->click();
    MOTOR_TOTAL read{};
    QVERIFY(db->getMotorParams("Beta", &read));
    QCOMPARE(read.Rs, 0.2f);
    QCOMPARE(w<QTableWidget>("tableWidgetMotors")->rowCount(), 2);
}

void TestUiMotor::phaseDisplayAndProgress()
{
    m_window = std::make_unique<MainWindow>();
    MotorPage *motor = m_window->motorPage();
    w<QStackedWidget>("stackedWidgetMotorParams")->setCurrentIndex(MotorPage::PAGE_RUNNING);
    // Step 3 is shown as the current phase and step 4 as the next, with 1500 as the progress bar's
    // maximum.
    const auto steps = IdHelper::buildSteps();
    motor->on_changeIdState(steps[3].title, steps[4].title, steps[3].buttonLabel, steps[3].features,
                            steps[3].errors, 1500);
    QCOMPARE(w<QLabel>("labelActualStateIdLabel")->text(), QStringLiteral("Decelaration"));
    QCOMPARE(w<QLabel>("labelNextStateId")->text(), QStringLiteral("Finish"));
    QCOMPARE(w<QPushButton>("pushButtonStateId")->text(), QStringLiteral("Help, motor spins"));
    // The description lists the expected behaviour after a bold heading with "- " marks, then the
    // errors after another heading with "* " marks, each followed by a line break.
    QCOMPARE(w<QLabel>("labelFeatureAndErrorStateId")->text(),
             QStringLiteral("<b>Right behaviour:</b><br>- The motor is spinning!<br>- The motor "
                            "speed is decreasing to stop.<br><b>Errors:</b><br>* At the start, the "
                            "motor is not spinning<br>* At the end, the motor is spinning<br>"));
    auto *bar = w<QProgressBar>("progressBarStateId");
    QCOMPARE(bar->maximum(), 1500);
    QCOMPARE(bar->value(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 1500, 10000); // stops at its maximum
    // Waiting well past the end shows that the bar does not run past its maximum.
    QTest::qWait(700);
    QCOMPARE(bar->value(), 1500);
    // Leaving for the error page sets the bar back to 0.
    motor->on_setPageIdent(MotorPage::PAGE_ERROR);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(page(), int(MotorPage::PAGE_ERROR));
    QTest::qWait(700);
    QCOMPARE(bar->value(), 0); // the timer stopped
}

void TestUiMotor::predictedErrorNoteHidesAfterFiveSeconds()
{
    m_window = std::make_unique<MainWindow>();
    // The window is shown, because isVisible() is only true for widgets of a shown window.
    m_window->show();
    m_window->form()->toolButtonMotorParams->click();
    w<QStackedWidget>("stackedWidgetMotorParams")->setCurrentIndex(MotorPage::PAGE_RUNNING);
    auto *note = w<QTextEdit>("textEdit_ErrorPredicted");
    QVERIFY(!note->isVisible());
    // The note appears at once. The long timeout only bounds the wait, while the note has to hide
    // again without any further call.
    m_window->motorPage()->on_showPredictError();
    QVERIFY(note->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 20000);
}

void TestUiMotor::identifySaveSetAndCorrectAgainstVirtualController()
{
    VirtualControllerConfig cfg;
    cfg.identSpeed = 1000;
    // A speed setting and a minimum time per state are given, unlike the closing test, which runs
    // the phases at full length.
    cfg.identMinStateMs = 600; // every state outlasts idle polls under load
    startController(cfg);
    // A failed helper has already ended its own checks. Returning here avoids running on without a
    // connected window.
    if (QTest::currentTestFailed())
        return;
    AppBase *app = m_window->appBase();
    IdHelper *id = app->getIdHelper();
    QStringList titles;
    QStringList log;
    // Records the title of every phase the helper announces, in order.
    connect(id, &IdHelper::changeIdState, this, [&titles](QString actual) { titles << actual; });
    // Records the helper's log lines, which later show what was written to the controller.
    connect(id, &IdHelper::writeLogMessage, this, [&log](QString line) { log << line; });

    enterFiguresAndStart();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(id->isIdentRunning());
    // The page cannot be left while the run goes on.
    m_window->form()->toolButtonEscParams->click();
    // The main area stays on the motor page, index 2, after the ESC settings button is clicked.
    QCOMPARE(m_window->form()->stackedWidgetMainDataArea->currentIndex(), 2);
    // A whole run may take long, hence the 90-second bound.
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_FINISH), 90000);
    // Four phases, each reported once and in this order.
    QCOMPARE(titles,
             (QStringList{"No movement", "Acceleration", "Variable speed", "Decelaration"}));
    // What was identified shows before the name is typed.
    const QString shown = w<QLabel>("labelIdentifiedValues")->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Rs: ")) && shown.contains(QStringLiteral(" Ohm\n")) &&
                 shown.contains(QStringLiteral("Max frequency: 2645 Hz\nPole pairs: 7")),
             qPrintable(shown));
    QVERIFY(!id->isIdentRunning());
    _MOTOR_User_Params_ user{};
    MOTOR_Ident_Params identified{};
    // withModel hands the controller's model to the lambda. The values are copied out so they can
    // be checked afterwards.
    m_pty->withModel([&](VirtualController &m) {
        user = m.userParams();
        identified = m.identParams();
    });
    // Compares the first twelve bytes of the user block the controller now holds against a fixed
    // pattern, both shown as spaced hex. fromHex skips the space inside the literal.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&user), 12).toHex(' '),
             QByteArray::fromHex("FB00550A2C01070184 2CC112").toHex(' '));

    // Saved under a new name: in the table and in the database.
    w<QLineEdit>("lineEditMotorName")->setText(QStringLiteral("Virtual motor"));
    // Accepting with a name stores the motor and returns to the parameters page.
    accept();
    QCOMPARE(page(), int(MotorPage::PAGE_PARAMS));
    MOTOR_TOTAL stored{};
    QVERIFY(app->getDbManager()->getMotorParams("Virtual motor", &stored));
    // The stored figures are the ones the controller identified, not the ones typed in before the
    // run.
    QCOMPARE(stored.Rs, identified.Rs);
    QCOMPARE(stored.Flux, identified.Flux);
    QCOMPARE(int(stored.maxFrequency), 2645);
    QCOMPARE(m_window->motorPage()->currentMotorName(), QStringLiteral("Virtual motor"));

    // Set back on the controller: identified record, then user block, then 'A'.
    m_pty->withModel([](VirtualController &m) { m.setUserParams(_MOTOR_User_Params_{}); });
    log.clear();
    QSignalSpy infos(m_window->motorPage(), &MotorPage::infoRequested);
    m_window->motorPage()->setMotorByName(QStringLiteral("Virtual motor"));
    QCOMPARE(infoTexts(infos), QStringList{"Motor is set"});
    // Both blocks are written before the check, each announced by one log line.
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, 20000);
    QCOMPARE(log, (QStringList{"Set motor ident params in total params",
                               "Set motor user params in total params"}));
    // The values are read only after the helper is idle again, once every write has been answered.
    QTRY_COMPARE_WITH_TIMEOUT(id->requestState(), int(IdHelper::REQ_IDLE), 20000);
    m_pty->withModel([&](VirtualController &m) {
        user = m.userParams();
        identified = m.identParams();
    });
    QCOMPARE(identified.Rs, stored.Rs);
    QCOMPARE(int(user.validData), 3);
    QCOMPARE(int(user.indResCurrent), 300);

    // A predicted failure in state 4: the note, the error page offering the
    // correction, and a corrected run that succeeds.
    m_pty->withModel([](VirtualController &m) { m.config().predictError = 4; });
    titles.clear();
    enterFiguresAndStart();
    if (QTest::currentTestFailed())
        return;
    // The prediction is reported first, then the run ends on the error page.
    QTRY_VERIFY_WITH_TIMEOUT(id->isPredictedError(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_ERROR), 30000);
    // After a predicted failure, accept reads "Correction" and the correction text is shown.
    QCOMPARE(w<QPushButton>("pushButtonAcceptIdent")->text(), QStringLiteral("Correction"));
    QVERIFY(w<QTextEdit>("textEdit_ErrorCorretion")->isVisible());
    QCOMPARE(id->errorCode(), int(IdHelper::ERR_STOPPED));
    // Accepting starts a corrected run right away, which this time reaches the finish page.
    accept();
    QCOMPARE(page(), int(MotorPage::PAGE_RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_FINISH), 90000);
    m_pty->withModel([&](VirtualController &m) { user = m.userParams(); });
    // The corrected run leaves other currents in the controller's user block than the first run
    // did.
    QCOMPARE(int(user.indResCurrent), 450);
    QCOMPARE(int(user.idCurrent), 300);
    // Cancelling on the finish page returns to the parameters page.
    w<QPushButton>("pushButtonCancelIdent")->click();
    QCOMPARE(page(), int(MotorPage::PAGE_PARAMS));
}

void TestUiMotor::closingDuringTheRunStopsTheIdentification()
{
    VirtualControllerConfig cfg; // phases of real length: still running at the close
    startController(cfg);
    if (QTest::currentTestFailed())
        return;
    enterFiguresAndStart();
    if (QTest::currentTestFailed())
        return;
    // Asks the controller model whether it is still identifying.
    const auto identifying = [this] {
        bool on = false;
        m_pty->withModel([&on](VirtualController &m) { on = m.isIdentifying(); });
        return on;
    };
    // The close must come while the controller is really identifying, not before the run has
    // begun.
    QTRY_VERIFY_WITH_TIMEOUT(identifying(), 20000);
    m_window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 5000);
    // Once the window has closed, the controller is no longer identifying.
    QVERIFY(!identifying());
}

void TestUiMotor::failedRunsEndOnTheErrorPage()
{
    VirtualControllerConfig cfg;
    cfg.identSpeed = 1000;
    cfg.identMinStateMs = 600;
    cfg.ctrlErrorInState = 5; // the control fails during variable speed
    startController(cfg);
    if (QTest::currentTestFailed())
        return;
    IdHelper *id = m_window->appBase()->getIdHelper();
    QStringList sent;
    // Records the id of every message the helper sends, in hexadecimal, in the order sent.
    connect(id, &IdHelper::com_sendAdbMessageObj, this,
            [&sent](uint8_t msgId) { sent << QString::number(msgId, 16); });

    enterFiguresAndStart();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_ERROR), 60000);
    QCOMPARE(id->errorCode(), int(IdHelper::ERR_STOPPED));
    QCOMPARE(w<QPushButton>("pushButtonAcceptIdent")->text(), QStringLiteral("Repeat"));
    // The messages sent on the way to the failure, recorded to compare with what a plain repeat
    // sends.
    QCOMPARE(sent, (QStringList{"30", "32", "33"}));

    // A plain repeat sends only the run; the controller now gets through.
    m_pty->withModel([](VirtualController &m) { m.config().ctrlErrorInState = 0; });
    sent.clear();
    // Accepting on the error page repeats the run. With the control error gone, it reaches the
    // finish page.
    accept();
    QCOMPARE(page(), int(MotorPage::PAGE_RUNNING));
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_FINISH), 90000);
    // The repeat sends fewer messages than the first attempt.
    QCOMPARE(sent, (QStringList{"32", "40"}));

    // A refused run goes to the error page at once.
    m_pty->withModel([](VirtualController &m) { m.config().refuseCommand = 0x32; });
    // Cancel leaves the finish page before the next run is started.
    w<QPushButton>("pushButtonCancelIdent")->click();
    enterFiguresAndStart();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_ERROR), 20000);
    // A refused run ends with its own error code, and nothing stays running or locked.
    QCOMPARE(id->errorCode(), int(IdHelper::ERR_RUN_REFUSED));
    QVERIFY(!id->isIdentRunning());
    QVERIFY(!m_window->appBase()->processLocked());

    // Identified parameters that come back cut short: the error page, and
    // nothing left locked or running.
    m_pty->withModel([](VirtualController &m) {
        // Refusals stop, and the answer to 0x40 comes back cut short instead.
        m.config().refuseCommand = -1;
        m.config().shortAnswerTo = 0x40;
    });
    w<QPushButton>("pushButtonCancelIdent")->click();
    sent.clear();
    enterFiguresAndStart();
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE_WITH_TIMEOUT(page(), int(MotorPage::PAGE_ERROR), 90000);
    // The last message sent is the request whose answer came back short.
    QCOMPARE(sent.last(), QStringLiteral("40"));
    QCOMPARE(id->errorCode(), int(IdHelper::ERR_PARAMS_UNREAD));
    QVERIFY(!id->isIdentRunning());
    QVERIFY(!m_window->appBase()->processLocked());
    // The error page offers a repeat, as it does after the control error.
    QCOMPARE(w<QPushButton>("pushButtonAcceptIdent")->text(), QStringLiteral("Repeat"));
}

void TestUiMotor::leavingTheWizardBeforeTheRunUnlocksThePages_data()
{
    // wizardPage is the page left; button is the button that leaves it.
    QTest::addColumn<int>("wizardPage");
    QTest::addColumn<QString>("button");
    QTest::newRow("cancel on page 1") << 1 << "pushButtonCancelIdent";
    QTest::newRow("cancel on page 2") << 2 << "pushButtonCancelIdent";
    QTest::newRow("cancel on page 3") << 3 << "pushButtonCancelIdent";
    QTest::newRow("cancel on page 4") << 4 << "pushButtonCancelIdent";
    QTest::newRow("back on page 1") << 1 << "pushButtonBackIdent";
}

void TestUiMotor::leavingTheWizardBeforeTheRunUnlocksThePages()
{
    QFETCH(int, wizardPage);
    QFETCH(QString, button);
    startController(VirtualControllerConfig{});
    if (QTest::currentTestFailed())
        return;
    AppBase *app = m_window->appBase();
    IdHelper *id = app->getIdHelper();
    QStringList sent;
    // Records every message id the helper sends, to show that leaving the wizard sends no run.
    connect(id, &IdHelper::com_sendAdbMessageObj, this,
            [&sent](uint8_t msgId) { sent << QString::number(msgId, 16); });

    // Figures differ from enterFiguresAndStart: 20 A and 4 cells. They come back in the user block
    // checked at the end.
    w<QDoubleSpinBox>("doubleSpinBoxMaxCurrent")->setValue(20.0);
    w<QSpinBox>("spinBoxMaxLiPoCells")->setValue(4);
    w<QDoubleSpinBox>("doubleSpinBoxKv")->setValue(900.0);
    w<QSpinBox>("spinBoxPolePairs")->setValue(7);
    w<QPushButton>("pushSetIdentifyMotor")->click();
    QCOMPARE(page(), int(MotorPage::PAGE_ATTENTION));
    // Accepting waits until the helper is ready, after the parameters have been sent.
    QTRY_COMPARE_WITH_TIMEOUT(id->requestState(), int(IdHelper::REQ_READY), 20000);
    // One accept per page from the attention page up to wizardPage. Page 1 takes none and page 3
    // takes two.
    for (int p = MotorPage::PAGE_ATTENTION; p < wizardPage; ++p)
        accept();
    QCOMPARE(page(), wizardPage);
    QVERIFY(app->processLocked()); // the accepted parameters wait for the run

    // Leaving returns to the parameters page, and the helper becomes idle without running.
    m_window->motorPage()->findChild<QPushButton *>(button)->click();
    QCOMPARE(page(), int(MotorPage::PAGE_PARAMS));
    QTRY_VERIFY(!id->isIdentRunning());
    QCOMPARE(id->requestState(), int(IdHelper::REQ_IDLE));
    // The ESC settings page can now be opened: the main area moves to index 1 and the process
    // follows.
    m_window->form()->toolButtonEscParams->click();
    QCOMPARE(m_window->form()->stackedWidgetMainDataArea->currentIndex(), 1);
    QTRY_COMPARE(app->process(), int(AppBase::PROC_ESC_SETTINGS));
    // Nothing but the parameters went out, and they stay on the controller.
    QTest::qWait(200);
    QCOMPARE(sent, QStringList{"30"});
    _MOTOR_User_Params_ user{};
    m_pty->withModel([&user](VirtualController &m) { user = m.userParams(); });
    // The user block still holds the parameters sent before leaving.
    QCOMPARE(int(user.maxMotorCurrent), 200);
    QCOMPARE(int(user.voltage_scale), 167); // 4 x 4.2 V in single precision
}

// Creates the application object and runs every test slot in declaration order.
QTEST_MAIN(TestUiMotor)
#include "tst_ui_motor.moc"
