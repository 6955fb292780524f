#include "EscSettingsPage.h"
#include "MainWindow.h"
#include "base/AppPaths.h"
#include "link/PortLister.h"
#include "ui_MainWindow.h"

#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {
// Generous: the suite runs in parallel on busy machines.
constexpr int WAIT_MS = 30000;
} // namespace

// The window on small screens: it opens within the screen, remembers its size
// and place, and every page stays whole and reachable down to 1024x600.
class TestUiScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensWithinTheScreen_data();
    void opensWithinTheScreen();
    void remembersSizeAndPlace();
    void everyPageReachable_data();
    void everyPageReachable();
    void wheelScrollsThePageNotTheValues();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<MainWindow> m_window;
};

void TestUiScreen::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    AppPaths::setApplicationDirectory(m_home->path());
    AppPaths::setLanguagesDirectory(m_home->path());
    // The machine's own serial ports would open the port question over the page.
    PortLister::setSystemPortsIncluded(false);
}

void TestUiScreen::cleanup()
{
    if (m_window)
        m_window->close(); // as the operator closes it: focus leaves its fields first
    m_window.reset();
    m_home.reset();
}

void TestUiScreen::opensWithinTheScreen_data()
{
    QTest::addColumn<QSize>("savedSize"); // empty: first start
    QTest::newRow("first start") << QSize();
    QTest::newRow("saved on a larger screen") << QSize(1600, 1000);
}

void TestUiScreen::opensWithinTheScreen()
{
    QFETCH(QSize, savedSize);
    if (savedSize.isValid()) {
        MainWindow larger;
        larger.show();
        QVERIFY(QTest::qWaitForWindowExposed(&larger, WAIT_MS));
        larger.setGeometry(QRect(QPoint(300, 200), savedSize));
        larger.hide();
    }
    m_window = std::make_unique<MainWindow>();
    const QRect available = m_window->screen()->availableGeometry();
    // Small enough for a 1024x600 screen with a panel and a title bar.
    QVERIFY(m_window->minimumSizeHint().width() <= 1024);
    QVERIFY(m_window->minimumSizeHint().height() <= 540);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), WAIT_MS));
    QVERIFY2(available.contains(m_window->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(m_window->x())
                            .arg(m_window->y())
                            .arg(m_window->width())
                            .arg(m_window->height())));
    if (!savedSize.isValid()) // centred
        QVERIFY((m_window->frameGeometry().center() - available.center()).manhattanLength() <= 2);
}

void TestUiScreen::remembersSizeAndPlace()
{
    const QRect placed(QPoint(20, 30), QSize(700, 540));
    {
        MainWindow first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first, WAIT_MS));
        first.setGeometry(placed);
        first.close();
    }
    QVERIFY(QSettings(AppPaths::settingsFile(), QSettings::IniFormat)
                .contains(QStringLiteral("window_geometry")));
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), WAIT_MS));
    QCOMPARE(m_window->geometry(), placed);
}

void TestUiScreen::everyPageReachable_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("page");
    const char *const pages[] = {"welcome", "ESC settings", "motor", "control", "firmware"};
    for (const QSize size : {QSize(1024, 600), QSize(1366, 768), QSize(1280, 800)}) {
        for (int page = 0; page < 5; ++page) {
            QTest::addRow("%dx%d %s", size.width(), size.height(), pages[page]) << size << page;
        }
    }
}

// At the window's size, a page either fits or its scroll area scrolls far enough
// to show its last widget: nothing is cut off out of reach.
void TestUiScreen::everyPageReachable()
{
    QFETCH(QSize, size);
    QFETCH(int, page);
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), WAIT_MS));
    m_window->resize(size);
    m_window->form()->stackedWidgetMainDataArea->setCurrentIndex(page);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->size(), size, WAIT_MS);

    QScrollArea *area = m_window->pageScrollArea(page);
    QVERIFY(area);
    QWidget *content = area->widget();
    QVERIFY(content);
    QTRY_VERIFY_WITH_TIMEOUT(content->isVisible(), WAIT_MS);
    QApplication::processEvents();
    // The page gets at least the room its layout asks for: nothing squeezed or clipped.
    QVERIFY(content->width() >= content->minimumSizeHint().width());
    QVERIFY(content->height() >= content->minimumSizeHint().height());

    // Its last widgets, bottom-most and right-most, come into view when scrolled to.
    QWidget *bottom = nullptr;
    QWidget *right = nullptr;
    const auto children = content->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (!child->isVisibleTo(content) || child->findChild<QWidget *>())
            continue; // only visible leaves
        const QRect r(child->mapTo(content, QPoint(0, 0)), child->size());
        if (!bottom || r.bottom() > QRect(bottom->mapTo(content, QPoint()), bottom->size()).bottom())
            bottom = child;
        if (!right || r.right() > QRect(right->mapTo(content, QPoint()), right->size()).right())
            right = child;
    }
    QVERIFY(bottom && right);
    if (page == 3) {
        // The drive's Stop is in view without scrolling.
        auto *stop = content->findChild<QWidget *>(QStringLiteral("pushButtonStop"));
        QVERIFY(stop);
        const QRect shown(stop->mapTo(area->viewport(), QPoint(0, 0)), stop->size());
        QVERIFY(area->viewport()->rect().contains(shown));
    }
    // Scrolled to the end, the last widget's far edge is inside the view.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    const QRect view = area->viewport()->rect();
    const QRect lowest(bottom->mapTo(area->viewport(), QPoint(0, 0)), bottom->size());
    QVERIFY2(lowest.bottom() <= view.bottom() && lowest.bottom() >= view.top(),
             qPrintable(bottom->objectName() + QLatin1Char(' ') + bottom->metaObject()->className()));
    const QRect rightmost(right->mapTo(area->viewport(), QPoint(0, 0)), right->size());
    QVERIFY2(rightmost.right() <= view.right() && rightmost.right() >= view.left(),
             qPrintable(right->objectName() + QLatin1Char(' ') + right->metaObject()->className()));
}

// Scrolling a page past a setting, or past the duty slider, leaves it as it was;
// a field the operator has focused takes the wheel as before.
void TestUiScreen::wheelScrollsThePageNotTheValues()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), WAIT_MS));
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get(), WAIT_MS));
    const QSize smallest(1024, m_window->minimumSizeHint().height());
    m_window->resize(smallest);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->size(), smallest, WAIT_MS);
    auto wheel = [](QWidget *target) {
        const QPoint at = target->rect().center();
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the mouse: only then does an ignored wheel go on to the parents
        // (sendEvent would mark it synthetic again).
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(target, &event);
    };
    // The settings fields take edits only once a controller's word is shown.
    SET_PWM_IN_PARAMS read{};
    read.pwmLow = 100;
    read.pwmCenter = 150;
    read.pwmHigh = 200;
    read.deadZone = 5;
    read.speedNorm = 100;
    m_window->escSettingsPage()->on_fillPwmInParams(read, false);
    for (int page : {1, 3}) {
        m_window->form()->stackedWidgetMainDataArea->setCurrentIndex(page);
        QScrollArea *area = m_window->pageScrollArea(page);
        QTRY_VERIFY_WITH_TIMEOUT(area->widget()->isVisible(), WAIT_MS);
        QApplication::processEvents();
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        // A settings field; on the control page the dead band, which sends nothing.
        auto *spin = area->widget()->findChild<QSpinBox *>(
            page == 1 ? QStringLiteral("spinBoxPwmLow") : QStringLiteral("spinBoxDeadBand"));
        QVERIFY(spin && spin->isEnabled());
        spin->setValue(spin->minimum() + spin->singleStep());
        area->verticalScrollBar()->setValue(0);
        const int value = spin->value();
        wheel(spin);
        QCOMPARE(spin->value(), value);
        QVERIFY(area->verticalScrollBar()->value() > 0); // the page scrolled instead
        // The tool's own notice that no port is there may have taken the focus
        // meanwhile (its time depends on the machine's speed).
        for (QWidget *top : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(top) && top->isVisible())
                top->close();
        QApplication::setActiveWindow(m_window.get());
        spin->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(spin->hasFocus(), WAIT_MS);
        wheel(spin);
        QCOMPARE(spin->value(), spin->minimum());
    }
}

QTEST_MAIN(TestUiScreen)
#include "tst_ui_screen.moc"
