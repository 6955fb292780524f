/*
 * Installs the build folder once with cmake --install into a temporary DESTDIR under the prefix
 * /usr, then checks that tree: each expected file, the manual pages against each program's --help,
 * the desktop entry and metainfo, the installed program running and keeping its files in the
 * user's data folder, and a Debian package holding the same files. initTestCase must succeed
 * first, since every later test reads m_prefixRoot and m_buildDir from it. run starts each outside
 * program and hands back its output; filesUnder turns a tree into sorted relative paths so two
 * trees compare as lists. Tests that need outside tools skip when those are missing.
 */
#include "base/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// The installed program: what `cmake --install` and the Debian package put where,
// and where an installed copy keeps the operator's files.
class TestAppInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void defaultDirectory_data();
    void defaultDirectory();
    void installTree_data();
    void installTree();
    void manualPagesFollowTheHelp_data();
    void manualPagesFollowTheHelp();
    void desktopFilesValidate();
    void installedProgramRuns();
    void installedProgramKeepsFilesInDataFolder();
    void debianPackageHoldsTheInstall();

private:
    // Runs program to its end and returns what it printed; exitCode, when given, receives its
    // code.
    QString run(const QString &program, const QStringList &args,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                int *exitCode = nullptr);
    static QStringList filesUnder(const QString &root);

    // The DESTDIR the install writes into, removed with the test object.
    QTemporaryDir m_dest;
    QString m_buildDir;
    QString m_prefixRoot; // DESTDIR + /usr
};

QString TestAppInstall::run(const QString &program, const QStringList &args,
                            const QProcessEnvironment &env, int *exitCode)
{
    QProcess process;
    process.setProcessEnvironment(env);
    // Merged, so a failing tool's errors land in the text the checks print.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // Ten minutes, long enough for packaging; a process still running then is killed.
    if (!process.waitForFinished(10 * 60 * 1000))
        process.kill();
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAll());
}

QStringList TestAppInstall::filesUnder(const QString &root)
{
    QStringList files;
    // Hidden files count too, and every subfolder; folders themselves are not listed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // Sorted, so a tree and a package listing compare as lists.
    files.sort();
    return files;
}

void TestAppInstall::initTestCase()
{
    // CTest sets the build folder; without it or its install script the whole test case skips,
    // since a skip in initTestCase skips every test.
    m_buildDir = qEnvironmentVariable("ZRK_BUILD_DIR");
    if (m_buildDir.isEmpty() || !QFileInfo::exists(m_buildDir + "/cmake_install.cmake"))
        QSKIP("needs the build folder (ZRK_BUILD_DIR), as CTest sets it");
    QVERIFY(m_dest.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DESTDIR puts the /usr install under the temporary folder instead of the system.
    env.insert(QStringLiteral("DESTDIR"), m_dest.path());
    int code = -1;
    const QString out = run(qEnvironmentVariable("ZRK_CMAKE", QStringLiteral("cmake")),
                            {QStringLiteral("--install"), m_buildDir, QStringLiteral("--prefix"),
                             QStringLiteral("/usr")},
                            env, &code);
    // The install's output is printed on failure.
    QVERIFY2(code == 0, qPrintable(out));
    m_prefixRoot = m_dest.path() + QStringLiteral("/usr");
}

void TestAppInstall::defaultDirectory_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("dataFolder");
    QTest::newRow("build folder: beside the executable") << false << false;
    QTest::newRow("installed: the user's data folder") << true << true;
}

void TestAppInstall::defaultDirectory()
{
    QFETCH(bool, installed);
    QFETCH(bool, dataFolder);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("bin")));
    // The only difference between the rows is share/zrk-manager beside bin, so that folder decides
    // between the two answers.
    if (installed)
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("share/zrk-manager")));
    const QString exeDir = root.path() + QStringLiteral("/bin");
    // The window and zrkctl share it, whatever the program's name.
    const QString expected =
        dataFolder ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                         + QStringLiteral("/zrk-manager")
                   : exeDir;
    // Only exeDir is passed; the data folder comes from QStandardPaths, as the expected value
    // does.
    QCOMPARE(AppPaths::defaultApplicationDirectory(exeDir), expected);
}

void TestAppInstall::installTree_data()
{
    QTest::addColumn<QString>("path");
    // One row per installed path, named by the path, so a failure names the missing file.
    for (const char *path :
         {"bin/zrk-manager", "bin/zrkctl", "bin/zrk-virtual-controller",
          "share/zrk-manager/languages/zrk_de.qm", "share/applications/com.zrk.Manager.desktop",
          "share/metainfo/com.zrk.Manager.metainfo.xml",
          "share/icons/hicolor/scalable/apps/com.zrk.Manager.svg",
          "share/icons/hicolor/48x48/apps/com.zrk.Manager.png",
          "share/icons/hicolor/256x256/apps/com.zrk.Manager.png", "share/man/man1/zrk-manager.1.gz",
          "share/man/man1/zrkctl.1.gz", "share/man/man1/zrk-virtual-controller.1.gz",
          "share/doc/zrk-manager/copyright", "share/doc/zrk-manager/changelog.gz"})
        QTest::newRow(path) << QString::fromLatin1(path);
}

void TestAppInstall::installTree()
{
    QFETCH(QString, path);
    const QFileInfo file(m_prefixRoot + QLatin1Char('/') + path);
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    // An empty file counts as missing.
    QVERIFY(file.size() > 0);
    if (path.startsWith(QLatin1String("bin/")))
        QVERIFY(file.isExecutable());
    if (path.endsWith(QLatin1String("48x48/apps/com.zrk.Manager.png"))) {
        // The PNG header's own width and height, big-endian after "IHDR".
        QFile png(file.filePath());
        QVERIFY(png.open(QIODevice::ReadOnly));
        // 24 bytes: the 8-byte PNG signature, then the first chunk's 4-byte length, its type,
        // width and height.
        const QByteArray head = png.read(24);
        QCOMPARE(head.mid(12, 4), QByteArray("IHDR"));
        // Width and height, 4 bytes each from offsets 16 and 20, must both be 48.
        QCOMPARE(qFromBigEndian<quint32>(head.constData() + 16), 48u);
        QCOMPARE(qFromBigEndian<quint32>(head.constData() + 20), 48u);
    }
}

void TestAppInstall::manualPagesFollowTheHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option"); // one the program's --help lists
    QTest::newRow("zrk-manager") << "zrk-manager"
                                 << "simulator";
    QTest::newRow("zrkctl") << "zrkctl"
                            << "wait";
    QTest::newRow("zrk-virtual-controller") << "zrk-virtual-controller"
                                            << "no-pacing";
}

void TestAppInstall::manualPagesFollowTheHelp()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    const QString help =
        run(m_prefixRoot + QStringLiteral("/bin/") + program, {QStringLiteral("--help")});
    // Each row's option must appear in the help, such as --no-pacing for zrk-virtual-controller.
    QVERIFY2(help.contains(QStringLiteral("--") + option), qPrintable(help));
    int code = -1;
    const QString page =
        run(QStringLiteral("gzip"),
            {QStringLiteral("-dc"),
             m_prefixRoot + QStringLiteral("/share/man/man1/") + program + QStringLiteral(".1.gz")},
            QProcessEnvironment::systemEnvironment(), &code);
    // gzip -dc decompresses to standard output; a failed decompress fails here.
    QCOMPARE(code, 0);
    // The NAME section gives the program, a roff-escaped dash and the summary.
    QVERIFY2(page.contains(QStringLiteral(".SH NAME\n") + program + QStringLiteral(" \\- ")),
             qPrintable(page.left(600)));
    // roff escapes the option's dashes.
    QVERIFY2(page.contains(QStringLiteral("\\-\\-") +
                           QString(option).replace(QLatin1Char('-'), QStringLiteral("\\-"))),
             qPrintable(page.left(2000)));
    QVERIFY(!page.contains(m_buildDir)); // no build path in the usage line
}

void TestAppInstall::desktopFilesValidate()
{
    const QString applications =
        m_prefixRoot + QStringLiteral("/share/applications/com.zrk.Manager.desktop");
    const QString metainfo =
        m_prefixRoot + QStringLiteral("/share/metainfo/com.zrk.Manager.metainfo.xml");
    // The menu entry starts the program by its command and finds its icon.
    const QSettings entry(applications, QSettings::IniFormat);
    // QSettings reads the desktop entry as INI: group Desktop Entry, key Exec.
    QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Exec")).toString(),
             QStringLiteral("zrk-manager"));
    QCOMPARE(entry.value(QStringLiteral("Desktop Entry/Icon")).toString(),
             QStringLiteral("com.zrk.Manager"));
    QFile xml(metainfo);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    const QByteArray component = xml.readAll();
    // Plain text searches; the release entry must carry this build's version.
    QVERIFY(component.contains("<id>com.zrk.Manager</id>"));
    QVERIFY(
        component.contains("<launchable type=\"desktop-id\">com.zrk.Manager.desktop</launchable>"));
    QVERIFY(component.contains("<release version=\"" ZRK_VERSION_STRING "\""));

    const QString desktopValidate =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    // The content checks above run even where the validators are missing.
    if (desktopValidate.isEmpty() || appstream.isEmpty())
        QSKIP("needs desktop-file-validate and appstreamcli (scripts/setup installs them)");
    int code = -1;
    QString out =
        run(desktopValidate, {applications}, QProcessEnvironment::systemEnvironment(), &code);
    // Any output, warnings included, fails the desktop entry.
    QVERIFY2(code == 0 && out.trimmed().isEmpty(), qPrintable(out));
    out = run(appstream, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo},
              QProcessEnvironment::systemEnvironment(), &code);
    // Only appstreamcli's exit code counts; --no-net keeps it offline.
    QVERIFY2(code == 0, qPrintable(out));
}

void TestAppInstall::installedProgramRuns()
{
    int code = -1;
    const QString out =
        run(m_prefixRoot + QStringLiteral("/bin/zrk-manager"), {QStringLiteral("--version")},
            QProcessEnvironment::systemEnvironment(), &code);
    QCOMPARE(code, 0);
    // The printed version must be the one compiled in.
    QVERIFY2(out.contains(QStringLiteral(ZRK_VERSION_STRING)), qPrintable(out));
}

void TestAppInstall::installedProgramKeepsFilesInDataFolder()
{
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME points the user's data folder at a temporary one, where an installed copy
    // keeps its files.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    // offscreen lets the window run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    // Errors go to the test's output; standard output stays in the process buffer.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(m_prefixRoot + QStringLiteral("/bin/zrk-manager"),
                  {QStringLiteral("--simulator")});
    QVERIFY(process.waitForStarted());
    const QString home = data.path() + QStringLiteral("/zrk-manager");
    // Up to two minutes each for the settings file and the database folder to appear there.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home + QStringLiteral("/zrkman.ini")), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home + QStringLiteral("/ZRK_Db")).isDir(), 120000);
    // terminate asks the program to quit; it must then end normally within a minute.
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Nothing of the operator's beside the installed executable.
    QCOMPARE(QDir(m_prefixRoot + QStringLiteral("/bin")).entryList(QDir::Files).size(),
             filesUnder(m_prefixRoot + QStringLiteral("/bin")).size());
    QVERIFY(!QFileInfo::exists(m_prefixRoot + QStringLiteral("/bin/zrkman.ini")));
    QVERIFY(!QFileInfo::exists(m_prefixRoot + QStringLiteral("/bin/ZRK_Db")));
}

void TestAppInstall::debianPackageHoldsTheInstall()
{
    const QString cpack = qEnvironmentVariable("ZRK_CPACK");
    if (cpack.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        QSKIP("needs cpack and dpkg-deb");
    QTemporaryDir out;
    int code = -1;
    // The build as it stands: with the Makefile generator cpack first builds
    // the preinstall target, which brings the whole build folder up to date
    // and relinks executables that tests running alongside are starting. The
    // Ninja generator has no such step; the install itself is the same.
    const QString log =
        run(cpack,
            {QStringLiteral("--config"), m_buildDir + QStringLiteral("/CPackConfig.cmake"),
             QStringLiteral("-D"), QStringLiteral("CPACK_CMAKE_GENERATOR=Ninja"),
             QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path()},
            QProcessEnvironment::systemEnvironment(), &code);
    QVERIFY2(code == 0, qPrintable(log));
    // Exactly one package, named with this build's version.
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    QVERIFY(debs.first().startsWith(QStringLiteral("zrk-manager_" ZRK_VERSION_STRING "_")));

    const QString contents =
        run(QStringLiteral("dpkg-deb"),
            {QStringLiteral("--contents"), out.path() + QLatin1Char('/') + debs.first()});
    QStringList packaged;
    // dpkg-deb lists tar-style lines; a leading '-' marks a regular file, and the part after
    // ./usr/ is its path relative to the prefix.
    for (const QString &line : contents.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('-'))) // regular files only
            packaged << line.section(QStringLiteral("./usr/"), 1);
    }
    packaged.sort();
    // The package holds exactly the files the install put under /usr, no more and no fewer.
    QCOMPARE(packaged, filesUnder(m_prefixRoot));

    const QString deb = out.path() + QLatin1Char('/') + debs.first();
    const QString control =
        run(QStringLiteral("dpkg-deb"),
            {QStringLiteral("--field"), deb, QStringLiteral("Section"), QStringLiteral("Depends")});
    // Checks the section and that the Qt serial port library is a dependency.
    QVERIFY2(control.contains(QStringLiteral("electronics")), qPrintable(control));
    QVERIFY2(control.contains(QStringLiteral("libqt5serialport5")), qPrintable(control));

    // The summary once, then the wrapped description, no list separators.
    const QString description = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb,
                                                                 QStringLiteral("Description")});
    const QStringList lines = description.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() > 2, qPrintable(description));
    // The summary line occurs once in the whole description.
    QCOMPARE(description.count(lines.first()), 1);
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 80 && !line.contains(QLatin1Char(';')), qPrintable(line));

    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("needs lintian (scripts/setup installs it)");
    // Errors fail; the README explains any warning that remains.
    const QString report =
        run(lintian,
            {QStringLiteral("--allow-root"), QStringLiteral("--fail-on"), QStringLiteral("error"),
             QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb},
            QProcessEnvironment::systemEnvironment(), &code);
    // Any remaining warnings are printed for the log, not failed.
    if (!report.trimmed().isEmpty())
        qInfo().noquote() << report;
    QVERIFY2(code == 0, qPrintable(report));
}

QTEST_GUILESS_MAIN(TestAppInstall)
#include "tst_app_install.moc"
