// zrkctl end to end: the real executable against the virtual controller it
// runs in-process (unpaced), checked by exit code, JSON report and files.
// Header only: the command tests link the layers above the test support.

#pragma once

#include "TestSupport.h"
#include "VirtualControllerConfig.h"
#include "firmware/FirmwareImageBuilder.h"
#include "motors/DbManager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QJsonObject json;
};

// Base of the command tests: runs zrkctl with its home in the test's folder.
class CliTestRig : public QObject
{
protected:
    // Runs zrkctl with --home in the test's folder; waits generously, the
    // machine may be loaded.
    Run zrkctl(const QStringList &args, const QString &home = QString(), int timeoutMs = 120000)
    {
        Run run;
        QProcess proc;
        proc.setProgram(TestSupport::binDir() + QStringLiteral("/zrkctl"));
        proc.setArguments(
            QStringList{QStringLiteral("--home"), home.isEmpty() ? m_dir.path() : home} + args);
        proc.start();
        if (!proc.waitForStarted(30000) || !proc.waitForFinished(timeoutMs)) {
            proc.kill();
            proc.waitForFinished(5000);
            return run;
        }
        run.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
        run.out = proc.readAllStandardOutput();
        run.err = proc.readAllStandardError();
        run.json = QJsonDocument::fromJson(run.out).object();
        return run;
    }

    Run simulated(const QStringList &args, const QStringList &simOptions = {},
                  int timeoutMs = 120000)
    {
        return zrkctl(QStringList{QStringLiteral("--simulator"), QStringLiteral("--no-pacing"),
                                  QStringLiteral("--json")} +
                          simOptions + args,
                      QString(), timeoutMs);
    }

    QString writeImage(const QString &name)
    {
        const VirtualControllerConfig cfg;
        const QByteArray image = FirmwareImageBuilder::plain(
            cfg.fead3, cfg.fead4, FirmwareImageBuilder::largestPlainSize(cfg.flashKB));
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
            return QString();
        return path;
    }

    void seedLibrary(const QString &home, const QStringList &names)
    {
        QVERIFY(QDir().mkpath(home + QStringLiteral("/ZRK_Db")));
        {
            DbManager db(nullptr, home + QStringLiteral("/ZRK_Db"));
            QVERIFY(db.isOpen());
            float rs = 0.05f;
            for (const QString &name : names) {
                MOTOR_TOTAL motor{};
                motor.Rs = rs;
                motor.Ls_d = 2e-5f;
                motor.Ls_q = 2.2e-5f;
                motor.Flux = 0.004f;
                motor.polePairs = 7;
                motor.maxMotorCurrent = 300;
                motor.validData = 3;
                rs += 0.01f;
                QVERIFY(db.addMotor(name, DbManager::currentDateTime(), &motor));
            }
        }
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    }

    QTemporaryDir m_dir;
};
