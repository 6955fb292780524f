/*
 * Maps each command-line option of the virtual controller onto one field of
 * VirtualControllerConfig through a table of rows, each holding a name, a value placeholder, help
 * text and a parsing setter. The builders below turn a member pointer plus limits into a closure
 * that parses the text, refuses bad or out-of-range input without touching the config, and stores
 * the value. addTo registers the table with a QCommandLineParser, apply walks the same table after
 * parsing and runs the setter of each option given, and names lists those names. --no-pacing stays
 * outside the table because it sets no config field; pacing reads it instead.
 */
#include "VirtualControllerOptions.h"

#include <QCommandLineOption>
#include <functional>
#include <limits>

namespace {

using Setter = std::function<bool(VirtualControllerConfig *, const QString &)>;

// One row of the option table. The name carries no dashes, and the value placeholder is what the
// parser's help shows after the option.
struct Option
{
    const char *name;
    const char *valueName; // nullptr for a flag
    const char *help;
    // Returns false on text it refuses, and apply turns that into the error message.
    Setter set;
};

// Parses with base 0, so Qt accepts decimal, 0x-prefixed hexadecimal and 0-prefixed octal. By
// default the upper bound is the largest value of T, so a one-byte T refuses 256 instead of
// wrapping.
template <typename T>
Setter unsignedField(T VirtualControllerConfig::*field,
                     uint64_t max = std::numeric_limits<T>::max())
{
    return [field, max](VirtualControllerConfig *c, const QString &v) {
        bool ok = false;
        const qulonglong value = v.toULongLong(&ok, 0);
        // Out-of-range values are refused and the field keeps its previous value: --address 8
        // fails while 7 passes.
        if (!ok || value > max)
            return false;
        c->*field = static_cast<T>(value);
        return true;
    };
}

// A 64-bit word in hexadecimal, with or without "0x"; also marks it as set.
Setter wordField(uint64_t VirtualControllerConfig::*field, bool VirtualControllerConfig::*isSet)
{
    return [field, isSet](VirtualControllerConfig *c, const QString &v) {
        // Surrounding whitespace is trimmed, and a leading "0x" or "0X" is cut before base-16
        // parsing, so "0xFF" and "ff" give the same word.
        QString digits = v.trimmed();
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        bool ok = false;
        const qulonglong value = digits.toULongLong(&ok, 16);
        // An empty digit string, such as a bare "0x", is refused. So are more than 16 digits, even
        // when the value fits: "00000000000000001" has 17 digits and fails.
        if (!ok || digits.isEmpty() || digits.size() > 16)
            return false;
        c->*field = value;
        // The separate flag records that the option was given, since zero parses as a word like
        // any other.
        c->*isSet = true;
        return true;
    };
}

// Signed setter with explicit bounds and base-0 parsing. The message-id options use -1..255, so -1
// passes alongside every byte value.
Setter intField(int VirtualControllerConfig::*field, int min, int max)
{
    return [field, min, max](VirtualControllerConfig *c, const QString &v) {
        bool ok = false;
        const int value = v.toInt(&ok, 0);
        if (!ok || value < min || value > max)
            return false;
        c->*field = value;
        return true;
    };
}

// Parses a double and stores it cast to T.
template <typename T> Setter realField(T VirtualControllerConfig::*field, double min, double max)
{
    return [field, min, max](VirtualControllerConfig *c, const QString &v) {
        bool ok = false;
        const double value = v.toDouble(&ok);
        // The range test is negated so that NaN, for which both comparisons are false, is refused
        // too. With --motor-rs, 0 fails and 1e-4 passes.
        if (!ok || !(value >= min && value <= max))
            return false;
        c->*field = static_cast<T>(value);
        return true;
    };
}

// Flags ignore the text and store a fixed value. In the table the --no- options store false and
// the other flags store true.
Setter flag(bool VirtualControllerConfig::*field, bool value)
{
    return [field, value](VirtualControllerConfig *c, const QString &) {
        c->*field = value;
        return true;
    };
}

// Accepts exactly three dot-separated parts, each 0..255: "1.4.2" passes, while "1.4" and
// "1.256.0" fail.
Setter firmware()
{
    return [](VirtualControllerConfig *c, const QString &v) {
        const QStringList parts = v.split(QLatin1Char('.'));
        if (parts.size() != 3)
            return false;
        // All three parts are parsed before any is stored, so a refused version leaves fwMajor,
        // fwMiddle and fwMinor unchanged.
        uint8_t n[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const uint value = parts.at(i).toUInt(&ok);
            if (!ok || value > 255)
                return false;
            n[i] = static_cast<uint8_t>(value);
        }
        c->fwMajor = n[0];
        c->fwMiddle = n[1];
        c->fwMinor = n[2];
        return true;
    };
}

// Built once, on the first call, as a function-local static, so addTo, apply and names see the
// same rows in the same order. That order also decides which invalid option apply reports first.
const QList<Option> &options()
{
    using C = VirtualControllerConfig;
    static const QList<Option> list = {
        {"serial", "n", "Serial number reported in the identity answer.",
         unsignedField(&C::serial)},
        {"fw", "h.m.l", "Firmware version, e.g. 1.4.2.", firmware()},
        {"hw-build", "n", "Hardware build.", unsignedField(&C::hwBuild)},
        {"address", "n", "Device address 0..7.", unsignedField(&C::address, 7)},
        {"hw-address", nullptr, "The address is set by the power board.",
         flag(&C::hwAddress, true)},
        {"stored-pwm-word", "hex",
         "PWM-input word held at power-up (64 bits, hexadecimal), whatever it holds.",
         wordField(&C::storedPwmWord, &C::hasStoredPwmWord)},
        {"stored-motion-word", "hex",
         "Motion word held at power-up (64 bits, hexadecimal), whatever it holds.",
         wordField(&C::storedMotionWord, &C::hasStoredMotionWord)},
        {"no-echo", nullptr, "The line does not return the bytes it carries.",
         flag(&C::echo, false)},
        {"motor-rs", "ohm", "Motor phase resistance.", realField(&C::motorRs, 1e-4, 10)},
        {"motor-ls-d", "henry", "Motor d-axis inductance.", realField(&C::motorLsD, 1e-7, 1)},
        {"motor-ls-q", "henry", "Motor q-axis inductance.", realField(&C::motorLsQ, 1e-7, 1)},
        {"motor-flux", "V/Hz", "Motor flux.", realField(&C::motorFlux, 1e-5, 1.9)},
        {"pole-pairs", "n", "Motor pole pairs.", unsignedField(&C::polePairs, 50)},
        {"rotor-inertia", "kg*m2", "Inertia of the rotor alone.",
         realField(&C::rotorInertia, 1e-8, 1)},
        {"friction", "Nm", "Friction torque of the motor.", realField(&C::frictionTorque, 0, 1)},
        {"no-propeller", nullptr, "Run the motor without a propeller.", flag(&C::propeller, false)},
        {"propeller-inertia", "kg*m2", "Inertia of the propeller.",
         realField(&C::propellerInertia, 0, 1)},
        {"propeller-load", "Nm/(rad/s)^2", "Propeller torque coefficient.",
         realField(&C::propellerLoad, 0, 1e-3)},
        {"battery", "volt", "Battery open-circuit voltage.", realField(&C::batteryVoltage, 1, 100)},
        {"battery-resistance", "ohm", "Battery internal resistance (sag).",
         realField(&C::batteryResistance, 0, 10)},
        {"ambient", "degC", "Ambient temperature.", realField(&C::ambientTemp, -30, 80)},
        {"kp", "n", "Stored speed-loop Kp (gain x 1024).", unsignedField(&C::kp)},
        {"ki", "n", "Stored speed-loop Ki (gain x 1024).", unsignedField(&C::ki)},
        {"acceleration", "n", "Stored acceleration (rpm/s / 100, 10..100, multiple of 5).",
         unsignedField(&C::acceleration, 100)},
        {"max-speed", "rpm", "Speed at full duty.", unsignedField(&C::maxSpeedRpm, 40950)},
        {"max-current", "n", "Motor current limit in 0.1 A until user parameters are written.",
         unsignedField(&C::defaultMaxCurrent)},
        {"motor-seconds", "n", "Motor run time reported at start, seconds.",
         unsignedField(&C::motorSeconds)},
        {"pwm-input", "us", "Pulse width on the PWM input (0: no signal).",
         unsignedField(&C::pwmInputUs, 4095)},
        {"ident-speed", "factor", "Identification runs this many times faster.",
         realField(&C::identSpeed, 0.01, 1e6)},
        {"ident-min-state-ms", "ms", "Shortest time an estimator state is held.",
         unsignedField(&C::identMinStateMs)},
        {"ident-noise", "fraction", "Relative noise of identified parameters.",
         realField(&C::identNoise, 0, 0.5)},
        {"speed-noise", "rpm", "Noise of the telemetry speed.",
         realField(&C::speedNoiseRpm, 0, 100)},
        {"speed-filter", "ms", "Time constant of the estimator's speed (0: none).",
         realField(&C::speedFilterMs, 0, 1000)},
        {"speed-delay", "ms", "Delay of the estimator's speed (0: none).",
         realField(&C::speedDelayMs, 0, 100)},
        {"flash-kb", "n", "Flash size in KB (the bootloader keeps 16).",
         unsignedField(&C::flashKB, 16384)},
        {"bootloader-version", "n", "Bootloader version, 0x90 or 0x91.",
         unsignedField(&C::bootloaderVersion)},
        {"aes", nullptr, "The bootloader decrypts AES images.", flag(&C::aes, true)},
        {"no-sn-command", nullptr, "GET DEVICE SN is not in the bootloader's command list.",
         flag(&C::snCommand, false)},
        {"fead3", "n", "Device identification byte fead3.", unsignedField(&C::fead3)},
        {"fead4", "n", "Device identification byte fead4.", unsignedField(&C::fead4)},
        {"product-id", "n", "Product id of GET ID.", unsignedField(&C::productId)},
        {"mcu-id", "n", "MCU id of GET ID COMPLEX.", unsignedField(&C::mcuId)},
        {"start-in-bootloader", nullptr, "Start in the bootloader (powered-on path).",
         flag(&C::startInBootloader, true)},
        {"reset-delay-us", "us", "Silence while switching between firmware and bootloader.",
         unsignedField(&C::resetDelayUs)},
        {"corrupt", "p", "Corrupt each answer byte with probability p.",
         realField(&C::corruptProbability, 0, 1)},
        {"drop", "p", "Drop each answer with probability p.", realField(&C::dropProbability, 0, 1)},
        {"answer-delay-us", "us", "Delay of every answer.", unsignedField(&C::answerDelayUs)},
        {"drop-answers", "n", "Drop the next n answers (to the id of --drop-answers-to).",
         unsignedField(&C::dropAnswerCount)},
        {"drop-answers-to", "id", "Message id whose answers --drop-answers drops.",
         intField(&C::dropAnswersTo, -1, 255)},
        {"late-answers-to", "id", "Answer this message id after --late-answer-us.",
         intField(&C::lateAnswersTo, -1, 255)},
        {"late-answer-us", "us", "Delay of the late answers.", unsignedField(&C::lateAnswerUs)},
        {"status-after-answer-to", "id",
         "Follow each answer to this message id at once with an unrequested status frame.",
         intField(&C::statusAfterAnswerTo, -1, 255)},
        {"nack-page", "k", "Refuse writing page k (address / 256), once.",
         intField(&C::nackPage, -1, 1 << 20)},
        {"nack-page-always", nullptr, "Refuse that page every time.",
         flag(&C::nackPageAlways, true)},
        {"silent-bootloader", nullptr, "The bootloader never answers.",
         flag(&C::silentBootloader, true)},
        {"nack-poll", nullptr, "The bootloader refuses the poll, as one that does not know it.",
         flag(&C::nackPoll, true)},
        {"no-application", nullptr,
         "GO is acknowledged, but no application starts: the bootloader runs again.",
         flag(&C::applicationStarts, false)},
        {"corrupt-page", "k", "Store page k (address / 256) with one bit flipped, once.",
         intField(&C::corruptPage, -1, 1 << 20)},
        {"nack-read", nullptr, "Refuse READ MEMORY (read protection).", flag(&C::nackRead, true)},
        {"stall", nullptr, "The rotor is blocked: a driven motor stalls.", flag(&C::stall, true)},
        {"stall-code", "n", "Code reported with a stall.", unsignedField(&C::stallCode)},
        {"error-code", "n", "Report this error code in every poll answer.",
         unsignedField(&C::errorCode)},
        {"predict-error", "state", "Predict an identification failure in estimator state 4 or 7.",
         unsignedField(&C::predictError, 15)},
        {"ctrl-error-in-state", "state",
         "Drop the control state to 0 when identification reaches this estimator state.",
         unsignedField(&C::ctrlErrorInState, 15)},
        {"refuse-command", "id", "Answer this message id with 0x21.",
         intField(&C::refuseCommand, -1, 255)},
        {"short-answer-to", "id", "Cut the payload of this message id's answers short.",
         intField(&C::shortAnswerTo, -1, 255)},
        {"short-answer-bytes", "n", "Payload bytes kept of such an answer (default 8).",
         unsignedField(&C::shortAnswerBytes, 255)},
        {"store-notice", nullptr, "Also announce a stored record in an unrequested 0x23 frame.",
         flag(&C::storeNotice, true)},
        {"lose-store-letters", nullptr,
         "Store settings records without reporting their letter in a poll answer.",
         flag(&C::loseStoreLetters, true)},
        {"disappear-after-ms", "ms", "Fall silent after this time.",
         unsignedField(&C::disappearAfterMs)},
        {"seed", "n", "Seed of the random source.", unsignedField(&C::seed)},
    };
    return list;
}

const char *const NO_PACING = "no-pacing";

} // namespace

// Rows with a value placeholder become options that take a value, and the others become plain
// switches. Because of this, apply can hand their setters an empty string.
void VirtualControllerOptions::addTo(QCommandLineParser *parser)
{
    for (const Option &o : options()) {
        if (o.valueName)
            parser->addOption(QCommandLineOption(QString::fromLatin1(o.name),
                                                 QString::fromLatin1(o.help),
                                                 QString::fromLatin1(o.valueName)));
        else
            parser->addOption(
                QCommandLineOption(QString::fromLatin1(o.name), QString::fromLatin1(o.help)));
    }
    // Registered by hand because it has no row in the table.
    parser->addOption(QCommandLineOption(
        QString::fromLatin1(NO_PACING),
        QStringLiteral("Send bytes as fast as possible, not at the line rate.")));
}

// Only options present on the command line are applied, so every other field keeps whatever cfg
// held before. The first setter that fails ends the call with false, yet rows earlier in the table
// stay applied, so cfg may be left partly changed.
bool VirtualControllerOptions::apply(const QCommandLineParser &parser, VirtualControllerConfig *cfg,
                                     QString *error)
{
    for (const Option &o : options()) {
        const QString name = QString::fromLatin1(o.name);
        if (!parser.isSet(name))
            continue;
        // Switches get an empty value, which their setters ignore.
        const QString value = o.valueName ? parser.value(name) : QString();
        if (!o.set(cfg, value)) {
            // The message is written only when the caller passed somewhere to put it.
            if (error)
                *error = QStringLiteral("Invalid value for --%1: %2").arg(name, value);
            return false;
        }
    }
    return true;
}

// True unless --no-pacing was given, so line-rate pacing is the default.
bool VirtualControllerOptions::pacing(const QCommandLineParser &parser)
{
    return !parser.isSet(QString::fromLatin1(NO_PACING));
}

// Names come in table order, with no-pacing last, matching the order addTo registers them.
QStringList VirtualControllerOptions::names()
{
    QStringList list;
    for (const Option &o : options())
        list << QString::fromLatin1(o.name);
    list << QString::fromLatin1(NO_PACING);
    return list;
}
