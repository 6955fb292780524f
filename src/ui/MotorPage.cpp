/*
 * Builds the motor page: a stacked wizard whose first page holds the motor library view and the
 * identification form, followed by three warning pages, a start checklist, a running page, a
 * finish page and an error page, with shared Back, Cancel and Accept buttons below. The identify
 * button checks the form through IdHelper::identParamsSet, and Accept then walks the pages until
 * Start accepts the three conditions and calls identRun. From there IdHelper's signals drive the
 * page: phase texts and a timed progress bar, page switches, the predicted-error warning and the
 * finish page, where the identified motor is named and saved. Library actions are passed through
 * to MotorLibraryView. attach must run before any button that uses m_app, because several slots
 * dereference it without a check.
 */
#include "MotorPage.h"

#include "app/AppBase.h"
#include "motors/IdHelper.h"
#include "motors/MotorLibraryFile.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

// Namespace-scope definitions of the constexpr static members; before C++17 they are required
// wherever a member is odr-used, for example when it is bound to a reference.
constexpr int MotorPage::PROGRESS_TICK_MS;
constexpr int MotorPage::PREDICT_NOTE_MS;

MotorPage::MotorPage(QWidget *parent) : QWidget(parent)
{
    // Repeating timer: each tick adds PROGRESS_TICK_MS to the bar, whose range is set in
    // milliseconds, so the bar follows elapsed time.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setObjectName(QStringLiteral("idProgressTimer"));
    m_progressTimer->setInterval(PROGRESS_TICK_MS);
    connect(m_progressTimer, &QTimer::timeout, this, &MotorPage::on_updateIdProgress);
    // Single-shot timer that hides the predicted-error warning PREDICT_NOTE_MS after it was last
    // shown; on_showPredictError restarts it each time.
    m_predictTimer = new QTimer(this);
    m_predictTimer->setSingleShot(true);
    m_predictTimer->setInterval(PREDICT_NOTE_MS);
    connect(m_predictTimer, &QTimer::timeout, this, &MotorPage::on_hidePredictError);
    buildUi();
    // The currentChanged connection is made at the end of buildUi, so the first page's button
    // setup has to be applied by hand; m_app is still null here, so identCancel is skipped.
    on_stackedWidgetMotorParams_currentChanged(PAGE_PARAMS);
}

QWidget *MotorPage::buildParamsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pageMotorParams"));
    auto *layout = new QHBoxLayout(page);

    // Created without a parent; the layout at the end of this method reparents it. Its info
    // requests go out as this page's own signal.
    m_library = new MotorLibraryView;
    connect(m_library, &MotorLibraryView::infoRequested, this, &MotorPage::infoRequested);

    // Registering the text with m_tr lets retranslate replace it later.
    auto push = [this](const char *name, const char *text) {
        auto *b = new QPushButton;
        b->setObjectName(QString::fromLatin1(name));
        m_tr.add(b, text);
        return b;
    };
    auto *ident = m_tr.add(new QGroupBox, QT_TR_NOOP("Motor identification"), "title");
    auto *id = new QGridLayout(ident);
    auto dspin = [](const char *name, double max) {
        auto *s = new QDoubleSpinBox;
        s->setObjectName(QString::fromLatin1(name));
        s->setDecimals(1);
        s->setRange(0.0, max);
        return s;
    };
    auto spin = [](const char *name, int max) {
        auto *s = new QSpinBox;
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(0, max);
        return s;
    };
    m_maxCurrent = dspin("doubleSpinBoxMaxCurrent", 250.0);
    m_noLoadCheck = new QCheckBox;
    m_noLoadCheck->setObjectName(QStringLiteral("checkBoxNoLoadCurrent"));
    m_noLoadCurrent = dspin("doubleSpinBoxNoLoadCurrent", 250.0);
    // Stays disabled until the checkbox is ticked, but its value is always passed to
    // identParamsSet together with the checkbox flag.
    m_noLoadCurrent->setEnabled(false);
    connect(m_noLoadCheck, &QCheckBox::stateChanged, this,
            &MotorPage::on_checkBoxNoLoadCurrent_stateChanged);
    // The widgets allow zero; a zero parameter is rejected later by identParamsSet as
    // INVALID_INPUT.
    m_cells = spin("spinBoxMaxLiPoCells", 99);
    m_kv = dspin("doubleSpinBoxKv", 100000.0);
    m_polePairs = spin("spinBoxPolePairs", 99);
    auto *identify = push("pushSetIdentifyMotor", QT_TR_NOOP("Identify"));
    connect(identify, &QPushButton::clicked, this, &MotorPage::on_pushSetIdentifyMotor_clicked);
    // row advances only after the second-column widget, so each label and its field share a row;
    // the button and help text span both columns.
    int row = 0;
    id->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Max current [A]")), row, 0);
    id->addWidget(m_maxCurrent, row++, 1);
    auto *noLoadRow = new QHBoxLayout;
    noLoadRow->addWidget(m_noLoadCheck);
    noLoadRow->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("NoLoadCurrent")));
    id->addLayout(noLoadRow, row, 0);
    id->addWidget(m_noLoadCurrent, row++, 1);
    id->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("LiPo cells")), row, 0);
    id->addWidget(m_cells, row++, 1);
    id->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Kv  [rpm/V]")), row, 0);
    id->addWidget(m_kv, row++, 1);
    id->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Pole pairs")), row, 0);
    id->addWidget(m_polePairs, row++, 1);
    id->addWidget(identify, row++, 0, 1, 2);
    auto *help = m_tr.add(
        new QLabel,
        QT_TR_NOOP("Identify a motor that is not in the list. Enter its data sheet figures: the "
                   "maximum current, optionally the no-load current, the battery's LiPo cells "
                   "(a 6-cell battery is 4.2 V x 6 = 25.2 V), KV and the pole pairs (7 pole "
                   "pairs for a 12-slot, 14-pole motor)."));
    help->setWordWrap(true);
    id->addWidget(help, row++, 0, 1, 2);
    // The stretch on the row after the last one keeps the form packed at the top.
    id->setRowStretch(row, 1);

    // The library and the identification form share the width in a 3:2 ratio.
    layout->addWidget(m_library, 3);
    layout->addWidget(ident, 2);
    return page;
}

void MotorPage::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("stackedWidgetMotorParams"));
    layout->addWidget(m_stack, 1);

    // Makes a page with an enlarged bold title and an optional body; a null text adds no body, so
    // the caller appends its own widgets to the page's QVBoxLayout.
    auto textPage = [this](const char *name, const char *title, const char *text) {
        auto *page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        auto *l = new QVBoxLayout(page);
        auto *t = m_tr.add(new QLabel, title);
        t->setObjectName(QString::fromLatin1(name) + QStringLiteral("Title"));
        QFont f = t->font();
        f.setPointSize(f.pointSize() + 4);
        f.setBold(true);
        t->setFont(f);
        l->addWidget(t);
        if (text) {
            auto *body = m_tr.add(new QLabel, text);
            body->setWordWrap(true);
            l->addWidget(body);
        }
        return page;
    };

    // The order of these addWidget calls sets each page's stack index.
    m_stack->addWidget(buildParamsPage());
    m_stack->addWidget(textPage(
        "pageMotorAttention", QT_TR_NOOP("Warning - Attention"),
        QT_TR_NOOP("The motor will spin on its own during identification. Watch it the whole "
                   "time and be ready to stop it with the button on the running page.")));
    m_stack->addWidget(textPage(
        "pageMotorNoLoad", QT_TR_NOOP("Warning - No load motor"),
        QT_TR_NOOP("The motor must run without load: remove the propeller and free the shaft "
                   "before you go on.")));
    m_stack->addWidget(textPage(
        "pageMotorSteps", QT_TR_NOOP("Warning - Identification steps"),
        QT_TR_NOOP("1. No movement: the motor does not spin but makes a high-frequency noise.<br>"
                   "2. Acceleration: the motor starts spinning and speeds up.<br>"
                   "3. Variable speed: the speed may oscillate, but the motor does not stop.<br>"
                   "4. Deceleration: the motor slows down to stop.<br>"
                   "5. Finish: the motor does not spin.<br>"
                   "If the motor does something else, press the button shown for the step.")));

    auto *start = textPage("pageMotorStart", QT_TR_NOOP("Start identification"), nullptr);
    auto check = [this](const char *name, const char *text) {
        auto *c = new QCheckBox;
        c->setObjectName(QString::fromLatin1(name));
        m_tr.add(c, text);
        // All three checkboxes share one slot, which enables Accept only when every one of them is
        // ticked.
        connect(c, &QCheckBox::stateChanged, this, &MotorPage::on_checkBoxStart_stateChanged);
        return c;
    };
    m_attention = check("checkBoxAttention", QT_TR_NOOP("Yes, I am totally concentrated"));
    m_noLoad = check("checkBoxMotorNoLoad", QT_TR_NOOP("Yes, I am sure the motor is no load"));
    m_steps = check("checkBoxStepsId", QT_TR_NOOP("Yes, I know all the steps of identification"));
    for (QCheckBox *c : {m_attention, m_noLoad, m_steps})
        start->layout()->addWidget(c);
    // The cast holds because textPage always gives its page a QVBoxLayout; addStretch exists only
    // on box layouts, not on QLayout.
    static_cast<QVBoxLayout *>(start->layout())->addStretch();
    m_stack->addWidget(start);

    auto *running = new QWidget;
    running->setObjectName(QStringLiteral("pageMotorActualState"));
    auto *r = new QGridLayout(running);
    m_actualState = m_tr.add(new QLabel, QT_TR_NOOP("Actual State Identification:"));
    m_actualState->setObjectName(QStringLiteral("labelActualStateIdLabel"));
    auto *nextLabel = m_tr.add(new QLabel, QT_TR_NOOP("Next step:"));
    nextLabel->setObjectName(QStringLiteral("labelNextStateIdLabel"));
    m_nextState = new QLabel;
    m_nextState->setObjectName(QStringLiteral("labelNextStateId"));
    m_featureAndError = new QLabel;
    m_featureAndError->setObjectName(QStringLiteral("labelFeatureAndErrorStateId"));
    m_featureAndError->setWordWrap(true);
    m_stateButton = new QPushButton;
    m_stateButton->setObjectName(QStringLiteral("pushButtonStateId"));
    connect(m_stateButton, &QPushButton::clicked, this, &MotorPage::on_pushButtonStateId_clicked);
    m_predicted = new QTextEdit;
    m_predicted->setObjectName(QStringLiteral("textEdit_ErrorPredicted"));
    m_predicted->setReadOnly(true);
    // The red warning stays hidden until IdHelper emits showPredictError.
    m_tr.add(m_predicted, QT_TR_NOOP("Beware, you may need to break the identification!"),
             "plainText");
    m_predicted->setStyleSheet(QStringLiteral("color: red;"));
    m_predicted->setMaximumHeight(60);
    m_predicted->hide();
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progressBarStateId"));
    // Placeholder range; on_changeIdState sets the real range in milliseconds for each phase.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    r->addWidget(m_actualState, 0, 0, 1, 2);
    r->addWidget(nextLabel, 1, 0);
    r->addWidget(m_nextState, 1, 1);
    r->addWidget(m_featureAndError, 2, 0, 1, 2);
    r->addWidget(m_stateButton, 3, 0, 1, 2);
    r->addWidget(m_predicted, 4, 0, 1, 2);
    r->addWidget(m_progress, 5, 0, 1, 2);
    r->setRowStretch(6, 1);
    m_stack->addWidget(running);

    auto *finish = textPage("pageMotorFinish", QT_TR_NOOP("Finish"),
                            QT_TR_NOOP("Motor identification is completed successfully"));
    m_identifiedValues = new QLabel;
    m_identifiedValues->setObjectName(QStringLiteral("labelIdentifiedValues"));
    m_identifiedValues->setTextInteractionFlags(Qt::TextSelectableByMouse);
    finish->layout()->addWidget(m_identifiedValues);
    finish->layout()->addWidget(
        m_tr.add(new QLabel, QT_TR_NOOP("Fill in the motor name and save it to the list")));
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Motor name:")));
    m_motorName = new QLineEdit;
    m_motorName->setObjectName(QStringLiteral("lineEditMotorName"));
    connect(m_motorName, &QLineEdit::textChanged, this,
            &MotorPage::on_lineEditMotorName_textChanged);
    nameRow->addWidget(m_motorName);
    static_cast<QVBoxLayout *>(finish->layout())->addLayout(nameRow);
    static_cast<QVBoxLayout *>(finish->layout())->addStretch();
    m_stack->addWidget(finish);

    // Both error texts sit on this page; on_stackedWidgetMotorParams_currentChanged shows one of
    // them depending on whether the error was predicted.
    auto *error = textPage("pageMotorError", QT_TR_NOOP("Error"), nullptr);
    m_errorRepeat = new QTextEdit;
    m_errorRepeat->setObjectName(QStringLiteral("textEdit_ErrorRepeat"));
    m_errorRepeat->setReadOnly(true);
    m_tr.add(m_errorRepeat,
             QT_TR_NOOP("The identification was broken. Repeat it, or cancel and adjust the "
                        "parameters. A motor that does not accelerate suggests wrong pole pairs "
                        "or KV; a motor that stops during variable speed suggests a too low "
                        "maximum current."),
             "plainText");
    m_errorCorrection = new QTextEdit;
    m_errorCorrection->setObjectName(QStringLiteral("textEdit_ErrorCorretion"));
    m_errorCorrection->setReadOnly(true);
    m_tr.add(m_errorCorrection,
             QT_TR_NOOP("The identification was broken after the controller's self-diagnosis. "
                        "Use the correction, or cancel and adjust the parameters."),
             "plainText");
    error->layout()->addWidget(m_errorRepeat);
    error->layout()->addWidget(m_errorCorrection);
    m_stack->addWidget(error);

    auto *wizardButtons = new QHBoxLayout;
    auto push = [this](const char *name, const char *text) {
        auto *b = new QPushButton;
        b->setObjectName(QString::fromLatin1(name));
        if (text)
            m_tr.add(b, text);
        return b;
    };
    m_back = push("pushButtonBackIdent", QT_TR_NOOP("Back"));
    m_cancel = push("pushButtonCancelIdent", QT_TR_NOOP("Cancel"));
    // No text is registered for Accept because its label depends on the page; retranslate resets
    // it by rerunning the page-change handler.
    m_accept = push("pushButtonAcceptIdent", nullptr);
    connect(m_back, &QPushButton::clicked, this, &MotorPage::on_pushButtonBackIdent_clicked);
    connect(m_cancel, &QPushButton::clicked, this, &MotorPage::on_pushButtonCancelIdent_clicked);
    connect(m_accept, &QPushButton::clicked, this, &MotorPage::on_pushButtonAcceptIdent_clicked);
    wizardButtons->addStretch();
    wizardButtons->addWidget(m_back);
    wizardButtons->addWidget(m_cancel);
    wizardButtons->addWidget(m_accept);
    layout->addLayout(wizardButtons);
    // Connected last: the pages were added before m_back, m_cancel and m_accept existed, so a
    // currentChanged from those additions must not reach the handler.
    connect(m_stack, &QStackedWidget::currentChanged, this,
            &MotorPage::on_stackedWidgetMotorParams_currentChanged);
}

// Stores the coordinator and routes IdHelper's signals to this page before the library view is
// attached.
void MotorPage::attach(AppBase *appBase)
{
    m_app = appBase;
    IdHelper *id = appBase->getIdHelper();
    // By number: the page builds the texts in the language it shows.
    connect(id, &IdHelper::phaseChanged, this, &MotorPage::showPhase);
    connect(id, &IdHelper::correctionLimited, this, &MotorPage::info);
    connect(id, &IdHelper::identFinished, this, &MotorPage::on_identificationfinish);
    connect(id, &IdHelper::setUiPage, this, &MotorPage::on_setPageIdent);
    connect(id, &IdHelper::showPredictError, this, &MotorPage::on_showPredictError);
    m_library->attach(appBase);
}

// Rerunning the page-change handler restores Accept's label, but it also clears the start
// checklist on the start page and calls identCancel on the parameters page. Phase texts are
// rebuilt only when showPhase set them (m_phase >= 0); texts that were passed in as strings cannot
// be rebuilt. The finish page's values are formatted again in the new language.
void MotorPage::retranslate()
{
    m_tr.retranslate();
    m_library->retranslate();
    on_stackedWidgetMotorParams_currentChanged(m_stack->currentIndex());
    if (m_phase >= 0)
        setPhaseTexts(m_phase);
    if (m_stack->currentIndex() == PAGE_FINISH)
        showIdentifiedValues();
}

void MotorPage::info(const QString &text)
{
    Q_EMIT infoRequested(text, true);
}

QString MotorPage::currentMotorName() const
{
    return m_library->currentMotorName();
}

void MotorPage::refreshMotorComboBox(QString selectName)
{
    m_library->refreshMotorComboBox(selectName);
}

void MotorPage::setMotorByName(const QString &name)
{
    m_library->setMotorByName(name);
}

void MotorPage::setFileChooser(FileChooser chooser)
{
    m_library->setFileChooser(std::move(chooser));
}

// Callers pass source text marked with QT_TR_NOOP; it is translated here, in this class's context.
bool MotorPage::deviceReady(const char *bootloaderText)
{
    return m_library->deviceReady(tr(bootloaderText));
}

// Only an OK result opens the wizard; for any result other than the three named ones, the reason
// text written by identParamsSet is shown.
void MotorPage::on_pushSetIdentifyMotor_clicked()
{
    if (!deviceReady(QT_TR_NOOP("Device is in bootloader mode")))
        return;
    QString reason;
    const int result = m_app->getIdHelper()->identParamsSet(
        float(m_maxCurrent->value()), m_noLoadCheck->isChecked(), float(m_noLoadCurrent->value()),
        m_cells->value(), float(m_kv->value()), m_polePairs->value(), &reason);
    switch (result) {
    case IdParams::OK:
        m_stack->setCurrentIndex(PAGE_ATTENTION);
        break;
    case IdParams::INVALID_INPUT:
        info(tr("Parameters must be non-zero value"));
        break;
    case IdParams::NOT_CONNECTED:
        info(tr("Device is not connected"));
        break;
    default:
        info(reason);
        break;
    }
}

void MotorPage::on_checkBoxNoLoadCurrent_stateChanged(int state)
{
    m_noLoadCurrent->setEnabled(state == Qt::Checked);
}

// The state argument is ignored; the enable flag is recomputed from all three boxes.
void MotorPage::on_checkBoxStart_stateChanged()
{
    m_accept->setEnabled(m_attention->isChecked() && m_noLoad->isChecked() && m_steps->isChecked());
}

void MotorPage::on_stackedWidgetMotorParams_currentChanged(int index)
{
    // Every page other than the parameters page counts as part of the wizard.
    const bool wizard = index != PAGE_PARAMS;
    // Back to the parameters, by Back, Cancel or the window: a request that
    // has not started the motor ends, so no page stays locked.
    if (!wizard && m_app)
        m_app->getIdHelper()->identCancel();
    // Back is offered only between the attention and start pages; the running, finish and error
    // pages have no way back.
    m_back->setVisible(index >= PAGE_ATTENTION && index <= PAGE_START);
    m_cancel->setVisible(wizard);
    // Accept is hidden while the motor runs; Cancel there stops it instead.
    m_accept->setVisible(wizard && index != PAGE_RUNNING);
    // Re-enabled on every change because the start page disables it.
    m_accept->setEnabled(true);
    switch (index) {
    case PAGE_ATTENTION:
    case PAGE_NO_LOAD:
    case PAGE_STEPS:
        m_accept->setText(tr("Accept"));
        break;
    case PAGE_START:
        m_accept->setText(tr("Start"));
        // Unchecking a ticked box fires the checklist slot; boxes that are already clear emit
        // nothing, so Accept is disabled explicitly afterwards.
        for (QCheckBox *c : {m_attention, m_noLoad, m_steps})
            c->setChecked(false);
        m_accept->setEnabled(false);
        break;
    case PAGE_FINISH:
        m_accept->setText(tr("Save motor"));
        break;
    case PAGE_ERROR: {
        // A predicted error offers Correction and its text; any other error offers Repeat.
        const bool predicted = m_app && m_app->getIdHelper()->isPredictedError();
        m_accept->setText(predicted ? tr("Correction") : tr("Repeat"));
        m_errorRepeat->setVisible(!predicted);
        m_errorCorrection->setVisible(predicted);
        break;
    }
    default:
        break;
    }
}

void MotorPage::on_pushButtonAcceptIdent_clicked()
{
    IdHelper *id = m_app ? m_app->getIdHelper() : nullptr;
    const int page = m_stack->currentIndex();
    switch (page) {
    case PAGE_ATTENTION:
    case PAGE_NO_LOAD:
    case PAGE_STEPS:
        // Relies on the warning pages having consecutive page constants, which follow the order of
        // the addWidget calls.
        m_stack->setCurrentIndex(page + 1);
        break;
    case PAGE_START:
        if (!id)
            break;
        // All three conditions are accepted before identRun, since the checklist only allows Start
        // once every box is ticked.
        id->acceptConditions(ID_WIDGET_ATTENTION);
        id->acceptConditions(ID_WIDGET_NO_LOAD);
        id->acceptConditions(ID_WIDGET_STEPS);
        m_predicted->hide();
        id->identRun();
        m_stack->setCurrentIndex(PAGE_RUNNING);
        break;
    case PAGE_FINISH:
        // A refused name keeps the finish page, so the identified motor stays savable.
        if (saveMotorToDb())
            m_stack->setCurrentIndex(PAGE_PARAMS);
        break;
    case PAGE_ERROR:
        // Correction first runs identParamsCorrect; if that fails, the return to the parameters
        // page also cancels the request. Repeat runs again with the parameters already set.
        if (!id || !deviceReady(QT_TR_NOOP("Device is in bootloader mode")))
            break;
        if (id->isPredictedError() && !startCorrection()) {
            m_stack->setCurrentIndex(PAGE_PARAMS);
            break;
        }
        m_predicted->hide();
        id->identRun();
        m_stack->setCurrentIndex(PAGE_RUNNING);
        break;
    default:
        break;
    }
}

bool MotorPage::startCorrection()
{
    // Any nonzero result counts as a failure and is reported with a general message.
    if (m_app->getIdHelper()->identParamsCorrect() != 0) {
        info(tr("Unexpected error occurs"));
        return false;
    }
    return true;
}

void MotorPage::on_pushButtonBackIdent_clicked()
{
    const int page = m_stack->currentIndex();
    // Stepping back never goes below the parameters page.
    if (page > PAGE_PARAMS)
        m_stack->setCurrentIndex(page - 1);
}

void MotorPage::on_pushButtonCancelIdent_clicked()
{
    // On the running page Cancel only asks IdHelper to stop and leaves the page as it is; on other
    // pages, returning to the parameters page cancels the request through the page-change handler.
    if (m_stack->currentIndex() == PAGE_RUNNING)
        m_app->getIdHelper()->identStop();
    else
        m_stack->setCurrentIndex(PAGE_PARAMS);
}

void MotorPage::on_pushButtonStateId_clicked()
{
    // The per-step button shown while identification runs also just stops identification.
    m_app->getIdHelper()->identStop();
}

void MotorPage::showPhase(int phase, uint32_t timeInMs)
{
    // Each phase needs a following phase for its "next step" title, so the last index is rejected
    // too: with a PHASE_COUNT of 5, phases 0 to 3 are shown and phase 4 is ignored.
    if (phase < 0 || phase + 1 >= IdHelper::PHASE_COUNT)
        return;
    const QVector<ID_STEP_INFO> steps = IdHelper::buildSteps();
    const ID_STEP_INFO &step = steps.at(phase);
    // m_phase is set only after this call, because on_changeIdState resets it to -1.
    on_changeIdState(step.title, steps.at(phase + 1).title, step.buttonLabel, step.features,
                     step.errors, timeInMs);
    m_phase = phase;
}

// Performs no bounds check; it is only called with an m_phase that showPhase has already checked.
void MotorPage::setPhaseTexts(int phase)
{
    const QVector<ID_STEP_INFO> steps = IdHelper::buildSteps();
    const ID_STEP_INFO &step = steps.at(phase);
    setPhaseTexts(step.title, steps.at(phase + 1).title, step.buttonLabel, step.features,
                  step.errors);
}

void MotorPage::on_changeIdState(QString actualState, QString nextState, QString buttonLabel,
                                 QStringList features, QStringList errors, uint32_t timeInMs)
{
    // Set to -1 so that retranslate does not overwrite texts that were given directly as strings.
    m_phase = -1;
    setPhaseTexts(actualState, nextState, buttonLabel, features, errors);
    m_progress->setRange(0, int(timeInMs));
    m_progress->setValue(0);
    // A timer that is already running is not restarted, so the next tick may come sooner than one
    // full interval after the reset.
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void MotorPage::setPhaseTexts(const QString &actualState, const QString &nextState,
                              const QString &buttonLabel, const QStringList &features,
                              const QStringList &errors)
{
    m_actualState->setText(actualState);
    // Builds rich text: each expected behaviour is prefixed with "- " and each error with "* ";
    // empty lists leave only the two headings.
    QString text = tr("<b>Right behaviour:</b><br>");
    for (const QString &f : features)
        text += QStringLiteral("- ") + f + QStringLiteral("<br>");
    text += tr("<b>Errors:</b><br>");
    for (const QString &e : errors)
        text += QStringLiteral("* ") + e + QStringLiteral("<br>");
    m_featureAndError->setText(text);
    m_nextState->setText(nextState);
    m_stateButton->setText(buttonLabel);
}

void MotorPage::on_updateIdProgress()
{
    // Clamped to the maximum: with timeInMs of 5000 and 200 ms ticks, the bar is full after 25
    // ticks and then stays full while the timer keeps running until on_setPageIdent stops it.
    m_progress->setValue(std::min(m_progress->value() + PROGRESS_TICK_MS, m_progress->maximum()));
}

void MotorPage::on_setPageIdent(uint8_t index)
{
    // A page change from IdHelper ends the running phase: the phase is forgotten, the timer stops
    // and the bar is cleared.
    m_phase = -1;
    if (m_progressTimer->isActive())
        m_progressTimer->stop();
    m_progress->setValue(0);
    m_stack->setCurrentIndex(index);
    // The page may already show: its buttons follow the predicted-error flag now.
    on_stackedWidgetMotorParams_currentChanged(m_stack->currentIndex());
}

void MotorPage::on_identificationfinish()
{
    // Switches to the finish page first, then fills in the values that are about to be named.
    on_setPageIdent(PAGE_FINISH);
    showIdentifiedValues();
}

void MotorPage::showIdentifiedValues()
{
    if (!m_app)
        return;
    // What the name is about to be given to, before it is typed.
    const MOTOR_TOTAL m = m_app->getIdHelper()->getIdentifiedMotorParams();
    // Electrical values use up to six significant digits; current and voltage are divided by ten
    // and shown with one decimal, so a maxMotorCurrent of 125 reads 12.5 and a voltage_scale of
    // 252 reads 25.2. The first arg call fills %1 to %4, and each later one fills the lowest
    // placeholder still open.
    auto g = [](float v) { return QString::number(double(v), 'g', 6); };
    m_identifiedValues->setText(
        tr("Rs: %1 Ohm\nLs_d: %2 H\nLs_q: %3 H\nFlux: %4 V/Hz\n\nMax current: %5 A\nMax "
           "voltage: %6 V\nMax frequency: %7 Hz\nPole pairs: %8")
            .arg(g(m.Rs), g(m.Ls_d), g(m.Ls_q), g(m.Flux))
            .arg(double(m.maxMotorCurrent) / 10.0, 0, 'f', 1)
            .arg(double(m.voltage_scale) / 10.0, 0, 'f', 1)
            .arg(m.maxFrequency)
            .arg(m.polePairs));
}

void MotorPage::on_showPredictError()
{
    // Showing the warning again restarts the hide timer, so it stays up for PREDICT_NOTE_MS after
    // the latest signal.
    m_predicted->show();
    m_predictTimer->start();
}

void MotorPage::on_hidePredictError()
{
    m_predicted->hide();
}

void MotorPage::on_lineEditMotorName_textChanged(const QString &text)
{
    // Turns red while the typed text exactly matches a stored name (case-sensitive, untrimmed);
    // the same check makes saveMotorToDb refuse the name.
    QStringList names;
    QStringList dates;
    if (m_app)
        m_app->getAllMotorParams(&names, &dates);
    m_motorName->setStyleSheet(names.contains(text) ? QStringLiteral("color: red;")
                                                    : QStringLiteral("color: black;"));
}

bool MotorPage::saveMotorToDb()
{
    // Checks run in order: blank after trimming, then MotorLibraryFile::nameProblem, then an exact
    // duplicate. The name is stored untrimmed, so surrounding spaces are kept unless nameProblem
    // rejects them.
    const QString name = m_motorName->text();
    if (name.trimmed().isEmpty()) {
        info(tr("Please fill in the motor name"));
        return false;
    }
    const QString problem = MotorLibraryFile::nameProblem(name);
    if (!problem.isEmpty()) {
        info(problem);
        return false;
    }
    QStringList names;
    QStringList dates;
    m_app->getAllMotorParams(&names, &dates);
    if (names.contains(name)) {
        info(tr("This name exists, please choose another one"));
        return false;
    }
    // The save date is local time formatted as text.
    const QString now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // A failed save returns false without a message of its own, so the finish page stays open.
    if (!m_app->setMotorParamToDatabase(name, now))
        return false;
    // On success the new motor becomes the current one, the list is refreshed with it selected,
    // and the name field is cleared for the next identification.
    m_library->setActualMotor(name);
    m_library->refreshMotorComboBox(name);
    m_motorName->clear();
    return true;
}
