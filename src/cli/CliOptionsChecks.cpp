/*
 * Checks the figures of identify, drive and tune and stores them, as numbers, in the members the
 * accessors return. Each check reads the values from m_parser and stops at the first problem,
 * whose message fail() keeps. Ranges are inclusive, and figures that must be whole are parsed as
 * doubles first, so "3.5" is reported as not whole rather than as unreadable.
 */
#include "CliOptions.h"

// The checks of the commands that take figures of their own.

bool CliOptions::checkIdentify()
{
    // The value is converted before the presence check, but a missing option is still reported as
    // "needs" rather than as invalid.
    auto number = [this](const QString &name, double *value, double min, double max) {
        bool ok = false;
        *value = m_parser.value(name).toDouble(&ok);
        if (!m_parser.isSet(name))
            return fail(QStringLiteral("identify needs --%1").arg(name));
        if (!ok || *value < min || *value > max)
            return fail(
                QStringLiteral("Invalid value for --%1: %2").arg(name, m_parser.value(name)));
        return true;
    };
    double cells = 0, polePairs = 0;
    if (!number(QStringLiteral("max-current"), &m_maxCurrent, 0.1, 1000) ||
        !number(QStringLiteral("cells"), &cells, 1, 24) ||
        !number(QStringLiteral("kv"), &m_kv, 1, 100000) ||
        !number(QStringLiteral("pole-pairs"), &polePairs, 1, 255))
        return false;
    // --cells 3.5 passes the range check but fails here.
    if (cells != int(cells) || polePairs != int(polePairs))
        return fail(QStringLiteral("--cells and --pole-pairs are whole numbers"));
    m_cells = int(cells);
    m_polePairs = int(polePairs);
    // The no-load current is optional and checked only when given; otherwise m_noLoadCurrent stays
    // 0 and hasNoLoadCurrent() tells the two cases apart.
    if (hasNoLoadCurrent() &&
        !number(QStringLiteral("no-load-current"), &m_noLoadCurrent, 0.01, 1000))
        return false;
    // A name made only of blanks counts as missing.
    if (motorName().trimmed().isEmpty())
        return fail(QStringLiteral("identify needs --name"));
    return true;
}

bool CliOptions::checkDrive()
{
    auto number = [this](const QString &name, double *value, double min, double max,
                         bool required) {
        // An optional figure that is absent keeps its member's default: ramp 1 s, dead band 0.
        if (!m_parser.isSet(name))
            return !required || fail(QStringLiteral("drive needs --%1").arg(name));
        bool ok = false;
        *value = m_parser.value(name).toDouble(&ok);
        // The negated comparison also rejects a NaN value, which fails every comparison.
        if (!ok || !(*value >= min && *value <= max))
            return fail(
                QStringLiteral("Invalid value for --%1: %2").arg(name, m_parser.value(name)));
        return true;
    };
    // The duty range and the dead band as on the control page.
    double duty = 0, deadBand = 0;
    if (!number(QStringLiteral("duty"), &duty, -100, 100, true) ||
        !number(QStringLiteral("seconds"), &m_driveSeconds, 0, 24 * 3600, true) ||
        !number(QStringLiteral("ramp"), &m_rampSeconds, 0, 600, false) ||
        !number(QStringLiteral("dead-band"), &deadBand, 0, 50, false))
        return false;
    if (duty != int(duty) || deadBand != int(deadBand))
        return fail(QStringLiteral("--duty and --dead-band are whole numbers"));
    // The range allows 0 so that 0 gets this message; the hold time must be positive.
    if (m_driveSeconds <= 0)
        return fail(QStringLiteral("Invalid value for --seconds: %1")
                        .arg(m_parser.value(QStringLiteral("seconds"))));
    m_duty = int(duty);
    m_deadBand = int(deadBand);
    return true;
}

bool CliOptions::checkTune()
{
    // Empty when --choose is absent, which means the choice is asked for at the end of tuning.
    m_choice = m_parser.value(m_chooseOption);
    if (m_parser.isSet(m_chooseOption) && m_choice != QLatin1String("default") &&
        m_choice != QLatin1String("approx"))
        return fail(
            QStringLiteral("Invalid value for --choose: %1 (default or approx)").arg(m_choice));
    return true;
}
