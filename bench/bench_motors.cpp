// Motor library with 10,000 motors: export, import (append and overwrite) and
// find-or-add. Goal: import and export each under one second. Debug lines are
// counted, not printed, so the terminal's speed does not enter the figures.
#include "base/AppPaths.h"
#include "motors/DbManager.h"
#include "motors/MotorLibraryFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVector>
#include <atomic>
#include <cstdio>

namespace {

// Atomic because Qt may call the message handler from any thread that logs.
std::atomic<long> g_debugLines{0};

// Debug lines only raise the counter and are never printed, while warnings and worse still reach
// stderr so that a failure stays visible.
void countMessages(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg) {
        ++g_debugLines;
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(msg));
}

// Builds the same motor for the same index on every run, using a different modulus for each field
// so that neighbouring motors differ. Rs rises with i, so for example i = 9999 gives Rs about
// 1.0099, voltage_scale 120 + 399 = 519, maxFrequency 500 + 999 = 1499 and polePairs 20.
MOTOR_TOTAL motorNumber(int i)
{
    MOTOR_TOTAL m{};
    m.Rs = 0.01f + float(i) * 1e-4f;
    m.Ls_d = 1e-5f * float(i % 97 + 1);
    m.Ls_q = 1.3e-5f * float(i % 89 + 1);
    m.Flux = 0.001f * float(i % 13 + 1);
    m.voltage_scale = uint16_t(120 + i % 400);
    m.maxFrequency = uint16_t(500 + i % 3000);
    m.maxMotorCurrent = uint16_t(50 + i % 500);
    m.polePairs = uint8_t(1 + i % 20);
    m.validData = 3;
    m.indResCurrent = uint32_t(i % 4096);
    m.idCurrent = m.indResCurrent;
    // For i = 9999 this is 1499 / 20 = 74; the mask keeps the value within one byte.
    m.fluxFrequency = (m.maxFrequency / 20) & 0xFF;
    return m;
}

// Converts from nanoseconds so that the per-call figures keep their sub-millisecond part.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Installed before the database is opened, so every debug line it and the file code emit is
    // counted.
    qInstallMessageHandler(countMessages);
    constexpr int motors = 10000;
    constexpr double goalMs = 1000.0;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The database and the exported file both live in the temporary directory, which is deleted
    // when dir goes out of scope.
    AppPaths::setApplicationDirectory(dir.path());
    DbManager db(nullptr, AppPaths::subDirectory(QStringLiteral("ZRK_Db")));

    QVector<DbManager::LibraryMotor> library;
    library.reserve(motors);
    for (int i = 0; i < motors; ++i)
        library.append({QStringLiteral("Motor %1").arg(i, 5, 10, QLatin1Char('0')),
                        QStringLiteral("2024-01-01 12:00:00"), motorNumber(i)});
    QElapsedTimer t;
    t.start();
    bool ok = db.addMotors(library, true);
    const double fillMs = ms(t);

    QStringList names, dates;
    // getAllMotors runs even if the fill failed. The row count must equal exactly 10,000, so the
    // table has to start empty.
    ok = db.getAllMotors(&names, &dates) && ok && names.size() == motors;

    const QString file = QDir(dir.path()).filePath(QStringLiteral("library.ms"));
    t.restart();
    const bool exported = MotorLibraryFile::exportMotors(&db, file, names, dates).ok;
    const double exportMs = ms(t);

    t.restart();
    // Both imports work on the same database and the same file, so the overwrite sees whatever the
    // append left behind.
    const bool appended = MotorLibraryFile::importMotors(&db, file, false).ok;
    const double appendMs = ms(t);

    t.restart();
    const bool overwritten = MotorLibraryFile::importMotors(&db, file, true).ok;
    const double overwriteMs = ms(t);

    // A motor stored last: the query scans the whole table.
    constexpr int finds = 200;
    // The lookup counts as found only when its result equals the last name that getAllMotors
    // returned.
    MOTOR_TOTAL last = motorNumber(motors - 1);
    t.restart();
    int found = 0;
    for (int i = 0; i < finds; ++i)
        found += db.findMotor(&last) == names.last() ? 1 : 0;
    const double findMs = ms(t) / finds;

    // Unknown motors: each miss stores the next free "Unknown motor N".
    constexpr int misses = 200;
    t.restart();
    int added = 0;
    for (int i = 0; i < misses; ++i) {
        MOTOR_TOTAL fresh = motorNumber(motors + i);
        // A negative Rs never comes from motorNumber, whose Rs is at least 0.01, so each lookup
        // misses. Each i gives a different Rs, so each miss is a new motor.
        fresh.Rs = -1.0f - float(i);
        added += db.findMotor(&fresh).startsWith(QLatin1String(DbManager::UNKNOWN_MOTOR)) ? 1 : 0;
    }
    const double missMs = ms(t) / misses;

    std::printf("motor library, %d motors (file %.1f KiB, %ld debug lines counted)\n", motors,
                double(QFileInfo(file).size()) / 1024.0, g_debugLines.load());
    std::printf("  fill (one transaction)   %8.1f ms\n", fillMs);
    std::printf("  export                   %8.1f ms  %5.2f of the %.0f ms goal%s\n", exportMs,
                exportMs / goalMs, goalMs, exported ? "" : "  FAILED");
    std::printf("  import, append           %8.1f ms  %5.2f of the goal%s\n", appendMs,
                appendMs / goalMs, appended ? "" : "  FAILED");
    std::printf("  import, overwrite        %8.1f ms  %5.2f of the goal%s\n", overwriteMs,
                overwriteMs / goalMs, overwritten ? "" : "  FAILED");
    std::printf("  findMotor, match         %8.3f ms per call (%d/%d found)\n", findMs, found,
                finds);
    std::printf("  findMotor, miss + store  %8.3f ms per call (%d/%d stored)\n", missMs, added,
                misses);
    // Only correctness decides the exit code; timings over the one-second goal are printed but do
    // not fail the run.
    return ok && exported && appended && overwritten && found == finds && added == misses ? 0 : 1;
}
