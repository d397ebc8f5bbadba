/*
 * Exposes the application model to QML sheets as properties, signals and invokables. Each bridge
 * forwards the model's change signals, some with extra re-emits, and reads the model only when a
 * property is read. Optional records become maps or null, and a missing model gives neutral
 * defaults. Two private pieces of state follow the model's signals: the last alert shown, whose
 * action runAlertAction runs, and a PdfFormDocument made for each edit request's PDF. create()
 * needs setSharedModel() to have run first.
 */
#include "SheetsBridge.h"

#include "AppModel.h"
#include "Localization.h"
#include "PdfFormDocument.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJSEngine>
#include <QLocale>
#include <QQmlEngine>

namespace palimor {

namespace {

// A function-local static, so the shared model is there before the first create() however the code
// is ordered at start. It is a QPointer, so it reads null once that model is destroyed.
QPointer<AppModel>& sharedModel()
{
    static QPointer<AppModel> model;
    return model;
}

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

void SheetsBridge::setSharedModel(AppModel* model)
{
    sharedModel() = model;
}

SheetsBridge::SheetsBridge(AppModel* model, QObject* parent)
    : QObject(parent)
    , m_model(model)
{
    if (!m_model)
        return;
    AppModel* m = m_model;
    // Texts, error messages and the last-check text are all localized, so a language change
    // announces them as well as the language.
    connect(m, &AppModel::langueChanged, this, [this] {
        emit langueChanged();
        emit resultsChanged();
        emit lastCheckTextChanged();
    });
    connect(m, &AppModel::alerteChanged, this, [this] {
        // Recorded before the signal, so a dialog that reacts to it already has its message
        // remembered for runAlertAction.
        rememberAlert();
        emit alerteChanged();
    });
    connect(m, &AppModel::showingResultsChanged, this, &SheetsBridge::showingResultsChanged);
    connect(m, &AppModel::resultsChanged, this, &SheetsBridge::resultsChanged);
    connect(m, &AppModel::restoreRequestChanged, this, &SheetsBridge::restoreRequestChanged);
    connect(m, &AppModel::pdfEditRequestChanged, this, [this] {
        refreshEditDocument();
        emit pdfEditRequestChanged();
    });
    connect(m, &AppModel::afficheAideChanged, this, &SheetsBridge::afficheAideChanged);
    connect(m, &AppModel::afficheReglagesChanged, this, &SheetsBridge::afficheReglagesChanged);
    connect(m, &AppModel::afficheAProposChanged, this, &SheetsBridge::afficheAProposChanged);
    // Without an updates wrapper the last-check text never changes, so there is nothing to
    // connect.
    if (MisesAJour* updates = m->misesAJour())
        connect(updates, &MisesAJour::derniereVerificationChanged, this, &SheetsBridge::lastCheckTextChanged);
    // Brings the private state in line with whatever the model already holds when the bridge is
    // made.
    rememberAlert();
    refreshEditDocument();
}

SheetsBridge::~SheetsBridge() = default;

SheetsBridge* SheetsBridge::create(QQmlEngine*, QJSEngine* jsEngine)
{
    // The model is read now, so a bridge made before setSharedModel() stays without a model and
    // returns defaults.
    auto* bridge = new SheetsBridge(sharedModel());
    bridge->installFunctions(jsEngine);
    return bridge;
}

void SheetsBridge::installFunctions(QJSEngine* engine)
{
    // Wraps the bridge in JavaScript functions so that tr and countLabel can be called directly in
    // bindings. tr gathers its extra arguments into a list: tr("k", a, b) calls text("k", [a, b]).
    const QJSValue makeFunctions = engine->evaluate(QStringLiteral(
        "(function (bridge) {"
        "    return ["
        "        function (key) { return bridge.text(key, Array.prototype.slice.call(arguments, 1)) },"
        "        function (count, unit) { return bridge.count(count, unit) }"
        "    ]"
        "})"));
    const QJSValue functions = makeFunctions.call({engine->newQObject(this)});
    m_tr = functions.property(0);
    m_countLabel = functions.property(1);
}

// Language and texts

int SheetsBridge::langue() const
{
    return m_model ? static_cast<int>(m_model->langue()) : 0;
}

void SheetsBridge::setLangue(int value)
{
    // Rejects indexes outside the list: with four languages, -1 and 4 are ignored.
    const QList<Langue> langues = allLangues();
    if (!m_model || value < 0 || value >= langues.size())
        return;
    m_model->setLangue(langues.at(value));
}

QString SheetsBridge::langueCode() const
{
    return palimor::langueCode(m_model ? m_model->langue() : Langue::francais);
}

QString SheetsBridge::text(const QString& key, const QVariantList& arguments) const
{
    const QString format = localized(key, m_model ? m_model->langue() : Langue::francais);
    // With no arguments the localized format is returned as it stands.
    return arguments.isEmpty() ? format : formatText(format, arguments);
}

QString SheetsBridge::count(int count, const QString& unit) const
{
    // Without a model the count is shown bare: 3 gives "3".
    return m_model ? m_model->countLabel(count, unit) : QString::number(count);
}

// Requests

QVariant SheetsBridge::alerte() const
{
    // A JavaScript null, so QML can test the property directly.
    if (!m_model || !m_model->alerte())
        return QVariant::fromValue(nullptr);
    const AlertMessage& alert = *m_model->alerte();
    return QVariantMap{
        {QStringLiteral("id"), alert.id.toString()},
        {QStringLiteral("genre"), static_cast<int>(alert.genre)},
        {QStringLiteral("titre"), alert.titre},
        {QStringLiteral("message"), alert.message},
        {QStringLiteral("libelleAction"), alert.libelleAction ? QVariant(*alert.libelleAction) : QVariant()},
        {QStringLiteral("actionDestructive"), alert.actionDestructive},
    };
}

void SheetsBridge::rememberAlert()
{
    // Only a present alert is recorded. Clearing the request leaves the last shown message, so the
    // dialog's button can still find its action.
    if (m_model && m_model->alerte())
        m_shownAlert = m_model->alerte();
}

void SheetsBridge::dismissAlert()
{
    if (m_model)
        m_model->setAlerte(std::nullopt);
}

void SheetsBridge::runAlertAction(const QString& alertId)
{
    if (!m_model)
        return;
    // The action of the message the dialog was made for; taken before the request is
    // cleared, and run after, so that a message the action publishes stays in place.
    std::function<void()> action;
    // If the id does not match the remembered message, the request is still cleared but no action
    // runs.
    if (m_shownAlert && m_shownAlert->id.toString() == alertId)
        action = m_shownAlert->action;
    m_model->setAlerte(std::nullopt);
    if (action)
        action();
}

bool SheetsBridge::showingResults() const
{
    return m_model && m_model->showingResults();
}

void SheetsBridge::setShowingResults(bool value)
{
    if (m_model)
        m_model->setShowingResults(value);
}

QVariantList SheetsBridge::results() const
{
    QVariantList list;
    if (!m_model)
        return list;
    for (const ReplacementResult& result : m_model->results()) {
        const bool succes = result.outcome.kind() == ReplacementResult::Outcome::Kind::succes;
        const std::optional<GoodNotesError>& error = result.outcome.error();
        list << QVariantMap{
            {QStringLiteral("id"), result.id.toString()},
            {QStringLiteral("documentURL"), result.documentURL},
            {QStringLiteral("fileName"), fileName(result.documentURL)},
            {QStringLiteral("succes"), succes},
            {QStringLiteral("backupName"), succes ? fileName(result.outcome.sauvegarde()) : QString()},
            {QStringLiteral("errorText"), error ? m_model->errorMessage(*error) : QString()},
        };
    }
    return list;
}

void SheetsBridge::reveal(const QStringList& urls)
{
    // An empty selection is not passed on to the model.
    if (m_model && !urls.isEmpty())
        m_model->revealInFileManager(urls);
}

QVariant SheetsBridge::restoreRequest() const
{
    if (!m_model || !m_model->restoreRequest())
        return QVariant::fromValue(nullptr);
    const RestoreRequest& request = *m_model->restoreRequest();
    QVariantList backups;
    for (const BackupInfo& backup : request.sauvegardes) {
        backups << QVariantMap{
            {QStringLiteral("url"), backup.url},
            {QStringLiteral("nom"), backup.nom()},
            {QStringLiteral("hasDate"), backup.creationDate.has_value()},
            // In the user's own locale, whatever the interface language.
            {QStringLiteral("dateText"), backup.creationDate ? backup.dateLabel() : QString()},
            {QStringLiteral("sizeLabel"), backup.sizeLabel()},
            {QStringLiteral("estOriginalVierge"), backup.estOriginalVierge},
        };
    }
    return QVariantMap{
        {QStringLiteral("id"), request.id.toString()},
        {QStringLiteral("documentURL"), request.documentURL},
        {QStringLiteral("fileName"), fileName(request.documentURL)},
        {QStringLiteral("sauvegardes"), backups},
    };
}

void SheetsBridge::restore(const QString& backupURL)
{
    if (!m_model || !m_model->restoreRequest() || backupURL.isEmpty())
        return;
    // Copied out of the model's optional, so the argument does not refer into storage the model
    // owns during the call.
    const RestoreRequest request = *m_model->restoreRequest();
    m_model->restore(backupURL, request);
}

void SheetsBridge::closeRestore()
{
    if (m_model)
        m_model->setRestoreRequest(std::nullopt);
}

QVariant SheetsBridge::pdfEditRequest() const
{
    if (!m_model || !m_model->pdfEditRequest())
        return QVariant::fromValue(nullptr);
    const PDFEditRequest& request = *m_model->pdfEditRequest();
    return QVariantMap{
        {QStringLiteral("id"), request.id.toString()},
        {QStringLiteral("documentURL"), request.documentURL},
        {QStringLiteral("fileName"), fileName(request.documentURL)},
        {QStringLiteral("entryPath"), request.entryPath},
        {QStringLiteral("fieldCount"), request.fieldCount},
        {QStringLiteral("document"), QVariant::fromValue<QObject*>(m_editDocument)},
    };
}

void SheetsBridge::refreshEditDocument()
{
    // Null when there is no model, no request, or a request without a loaded PDF.
    const std::shared_ptr<Poppler::Document> document =
        m_model && m_model->pdfEditRequest() ? m_model->pdfEditRequest()->pdfDocument : nullptr;
    // The same PDF keeps the same PdfFormDocument, so a repeated signal for one request does not
    // drop the editor's object.
    if (m_editDocument && m_editDocument->document() == document)
        return;
    // The editor of the old request may still be on screen for a moment.
    if (m_editDocument)
        m_editDocument->deleteLater();
    // Parented to the bridge, so any document not yet deleted goes with it.
    m_editDocument = document ? new PdfFormDocument(document, this) : nullptr;
}

void SheetsBridge::reinjectEditedPDF()
{
    if (!m_model || !m_model->pdfEditRequest())
        return;
    const PDFEditRequest request = *m_model->pdfEditRequest();
    m_model->reinjectEditedPDF(request);
}

void SheetsBridge::closeEditor()
{
    if (m_model)
        m_model->setPdfEditRequest(std::nullopt);
}

bool SheetsBridge::afficheAide() const
{
    return m_model && m_model->afficheAide();
}

void SheetsBridge::setAfficheAide(bool value)
{
    if (m_model)
        m_model->setAfficheAide(value);
}

bool SheetsBridge::afficheReglages() const
{
    return m_model && m_model->afficheReglages();
}

void SheetsBridge::setAfficheReglages(bool value)
{
    if (m_model)
        m_model->setAfficheReglages(value);
}

bool SheetsBridge::afficheAPropos() const
{
    return m_model && m_model->afficheAPropos();
}

void SheetsBridge::setAfficheAPropos(bool value)
{
    if (m_model)
        m_model->setAfficheAPropos(value);
}

// Updates

QObject* SheetsBridge::misesAJour() const
{
    return m_model ? m_model->misesAJour() : nullptr;
}

QString SheetsBridge::lastCheckText() const
{
    const MisesAJour* updates = m_model ? m_model->misesAJour() : nullptr;
    const QDateTime last = updates ? updates->derniereVerification() : QDateTime();
    // The text for "never" is used when there is no model, no updates wrapper, or no valid time.
    if (!last.isValid())
        return text(QStringLiteral("upd.never"));
    // In the interface language's conventions, not the system's.
    const QLocale locale(langueCode());
    const QDateTime local = last.toLocalTime();
    const QString when = locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
    return text(QStringLiteral("upd.last"), {when});
}

void SheetsBridge::checkNow()
{
    MisesAJour* updates = m_model ? m_model->misesAJour() : nullptr;
    if (updates && updates->controleur())
        updates->controleur()->checkForUpdates();
}

// About

QString SheetsBridge::composeVersion(const QVariant& shortVersion, const QVariant& build)
{
    const auto textOr = [](const QVariant& value, const QString& fallback) {
        // Only an actual string counts: a QVariant holding the number 5 falls back.
        // composeVersion(QVariant(), "42") gives "1.0 (42)".
        return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : fallback;
    };
    return textOr(shortVersion, QStringLiteral("1.0")) + QStringLiteral(" (") + textOr(build, QStringLiteral("1"))
        + QLatin1Char(')');
}

QString SheetsBridge::versionText() const
{
    // The application declares its version at start; the build number is the build's own.
    const QString version = QCoreApplication::applicationVersion();
    const QString build = QStringLiteral(PALIMOR_BUILD_NUMBER);
    // Empty strings are passed as missing, so they take the fallbacks too.
    return composeVersion(version.isEmpty() ? QVariant() : QVariant(version),
                          build.isEmpty() ? QVariant() : QVariant(build));
}

QString SheetsBridge::makerURL() const
{
    return QStringLiteral(PALIMOR_MAKER_URL);
}

} // namespace palimor
