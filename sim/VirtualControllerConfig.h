#pragma once

#include <cstdint>

// Everything the virtual controller can be told: its identity, the motor and
// load on its shaft, the battery, the bootloader, and the faults it can show.
// Plain fields so that tests and the command line set them the same way; most
// are read live, so a test may change one between two advance() calls.
struct VirtualControllerConfig
{
    // Identity reported in the discovery answer.
    uint32_t serial = 123456789;
    uint8_t fwMajor = 1;
    uint8_t fwMiddle = 4;
    uint8_t fwMinor = 2;
    uint8_t hwBuild = 3;
    uint8_t address = 1;    // device address 0..7, kept in the motion word
    bool hwAddress = false; // the address is set by the power board

    // Settings words held at power-up instead of the usual ones: complete words
    // a real controller may hold although the tool's page never writes them.
    bool hasStoredPwmWord = false;
    uint64_t storedPwmWord = 0;
    bool hasStoredMotionWord = false;
    uint64_t storedMotionWord = 0;

    // The adapter's line returns every byte it carries.
    bool echo = true;

    // Motor on the shaft (true values; identification reports them with noise).
    float motorRs = 0.095f;    // Ohm, phase
    float motorLsD = 28e-6f;   // H
    float motorLsQ = 32e-6f;   // H
    float motorFlux = 0.0055f; // V/Hz (electrical)
    uint8_t polePairs = 7;
    float rotorInertia = 6e-6f;    // kg m^2, rotor alone
    float frictionTorque = 0.004f; // Nm, bearings and air without propeller
    float viscousDamping = 2e-7f;  // Nm per rad/s
    // The estimator's speed lags the shaft and arrives late; with the speed
    // loop's stiffness meant for a propeller, the bare rotor hunts.
    float speedFilterMs = 10.0f; // time constant
    float speedDelayMs = 12.0f;  // transport delay

    // Load: a propeller adds inertia and a torque growing with speed squared.
    bool propeller = true;
    float propellerInertia = 2.4e-5f; // kg m^2
    float propellerLoad = 1.6e-7f;    // Nm per (rad/s)^2

    // Battery with internal resistance: the bus voltage sags under load.
    float batteryVoltage = 14.8f;    // V, open circuit
    float batteryResistance = 0.04f; // Ohm
    float ambientTemp = 25.0f;       // degC

    // Stored settings at power-on.
    uint16_t kp = 4096; // speed-loop gains x 1024
    uint16_t ki = 92;
    uint8_t acceleration = 100; // rpm/s / 100
    uint16_t maxSpeedRpm = 10000;
    uint16_t defaultMaxCurrent = 200;           // 0.1 A, used until user parameters are written
    uint32_t motorSeconds = 4 * 3600 + 17 * 60; // motor run time
    uint16_t pwmInputUs = 0;                    // pulse width on the PWM input, 0 = no signal

    // Identification.
    double identSpeed = 1.0;        // phase durations are divided by this
    uint32_t identMinStateMs = 250; // but every estimator state is held at least this long,
                                    // so that idle polls every 200 ms see each one
    float identNoise = 0.02f;       // relative measurement noise of identified parameters
    float speedNoiseRpm = 1.5f;     // peak noise of the telemetry speed while turning

    // Bootloader.
    uint32_t flashKB = 64;            // the bootloader keeps 16 KB of it
    uint8_t bootloaderVersion = 0x91; // 0x90 or 0x91
    bool aes = false;                 // bootloader decrypts AES images
    bool snCommand = true;            // GET DEVICE SN is in the command list
    uint8_t fead3 = 0x5A;             // device identification bytes checked against images
    uint8_t fead4 = 0xC3;
    uint16_t productId = 0x0413;
    uint32_t mcuId = 0x10016420;
    uint32_t uid1 = 0x00470031;
    uint32_t uid2 = 0x33385104;
    uint32_t uid3 = 0x20363843;
    bool startInBootloader = false; // powered-on path: the bootloader runs first
    uint32_t resetDelayUs = 20000;  // silence while switching between firmware and bootloader

    // Faults.
    double corruptProbability = 0.0; // each answer byte flipped with this probability
    double dropProbability = 0.0;    // each answer dropped with this probability
    uint32_t answerDelayUs = 200;    // time from the request's last byte to the answer
    int dropAnswersTo = -1;          // message id whose next answers are dropped (-1: any id)
    uint32_t dropAnswerCount = 0;    // how many answers to drop; counts down
    int lateAnswersTo = -1;          // message id answered late
    uint32_t lateAnswerUs = 0;       // delay of its answers instead of answerDelayUs
    int statusAfterAnswerTo = -1;    // message id whose answers an unrequested status frame
                                     // follows at once, on the line in one burst
    int nackPage = -1;               // page index (address / 256) whose write is refused
    bool nackPageAlways = false;     // refuse it every time, not only the first
    bool silentBootloader = false;   // the bootloader never answers
    bool nackPoll = false;           // the bootloader does not know the poll and refuses it
    bool applicationStarts = true;   // GO starts the application; false: the bootloader again
    int corruptPage = -1;            // page index stored with one bit flipped, the first time
    bool nackRead = false;           // READ MEMORY listed but refused (read protection)
    bool stall = false;              // the rotor is blocked; polls report the stall code
    uint8_t stallCode = 1;
    uint8_t errorCode = 0;        // non-zero: every poll answer reports this error
    uint8_t predictError = 0;     // 4 or 7: identification predicted to fail in that state
    uint8_t ctrlErrorInState = 0; // non-zero: the control state drops to 0 when identification
                                  // reaches this estimator state, until stopped
    int refuseCommand = -1;       // this message id is answered 0x21
    int shortAnswerTo = -1;       // this message id is answered with its payload cut short
    uint32_t shortAnswerBytes = 8; // payload bytes kept of such an answer
    bool storeNotice = false; // also send an unrequested 0x23 frame with the stored record's letter
    bool loseStoreLetters = false; // records are stored, but no poll answer reports their letter
    uint32_t disappearAfterMs = 0; // the controller falls silent after this model time
    uint32_t seed = 1;             // random source of noise and faults
};
