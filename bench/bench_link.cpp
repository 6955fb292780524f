// Request/answer round trip through ComHelper over a pseudo-terminal to the
// virtual controller: time from the request to its answer, against the time
// the bytes need on the line at 250000 baud, and heap allocations per
// exchange (the event loop's included). Pacing on, the line at its real rate,
// is the case that matters; pacing off shows the rest of the path.
#include "AllocCounter.h"
#include "VirtualControllerPty.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool openLink(ComHelper &helper)
{
    helper.startPortSelection();
    QElapsedTimer t;
    t.start();
    while (helper.state() != ComHelper::COM_CONNECTED && t.elapsed() < 10000) {
        helper.handleTimeout();
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::msleep(1);
        }
    }
    return helper.state() == ComHelper::COM_CONNECTED;
}

void run(bool pacing, int exchanges)
{
    PortLister::setSystemPortsIncluded(false);
    PortLister::clearExtraPorts();
    VirtualControllerPty sim;
    QString error;
    if (!sim.start(&error)) {
        std::printf("virtual controller: %s\n", qPrintable(error));
        return;
    }
    sim.setPacing(pacing);
    PortLister::addExtraPort(sim.portPath(), sim.usbSerialNumber());

    ComHelper helper;
    if (!openLink(helper)) {
        std::printf("port did not open\n");
        return;
    }

    int answers = 0;
    int wireBytes = 0;
    QObject::connect(&helper, &ComHelper::processAdbMessageObj,
                     [&](QString, ADB_Protocol::ADB_MSG msg) {
                         ++answers;
                         wireBytes = int(msg.length) + 5; // unescaped estimate
                     });

    std::vector<double> us;
    us.reserve(size_t(exchanges));
    QElapsedTimer clock;
    const size_t allocBefore = AllocCounter::count();
    for (int i = 0; i < exchanges; ++i) {
        const int before = answers;
        clock.start();
        helper.sendAdbMessageObj(ADB_Protocol::MSG_IDENTITY, QByteArray(), true, true);
        while (answers == before && clock.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        us.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    const size_t allocs = AllocCounter::count() - allocBefore;

    std::sort(us.begin(), us.end());
    const int requestBytes = helper.inFlightMessage().frame.size();
    // Request out, its echo back, then the answer.
    const double lineUs = double(requestBytes + wireBytes) * VirtualControllerPty::BYTE_TIME_US;
    const double median = us[us.size() / 2];
    std::printf("pacing %-3s  answers %d/%d  median %8.1f us  p99 %8.1f us  line time %6.1f us"
                "  median/line %5.2f  allocations/exchange %.1f\n",
                pacing ? "on" : "off", answers, exchanges, median,
                us[size_t(double(us.size()) * 0.99)], lineUs, median / lineUs,
                double(allocs) / exchanges);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    run(false, 2000);
    run(true, 500);
    return 0;
}
