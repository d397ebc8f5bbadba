#pragma once

#include "AlertMessage.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace palimor {

class AppModel;
class PdfFormDocument;

// The application model as the sheets see it. The model's optional records become plain
// values (null while absent) with change signals; the sheets close themselves by clearing
// their request here, and call the model's operations through the invokables.
//
// `tr(key, …)` and `countLabel(count, unit)` are functions held in properties that notify on
// every language change, so a binding that calls them is evaluated again in the new language.
class SheetsBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QJSValue tr READ tr NOTIFY langueChanged)
    Q_PROPERTY(QJSValue countLabel READ countLabel NOTIFY langueChanged)
    // The index of the interface language in the order français, English, Deutsch, Español.
    Q_PROPERTY(int langue READ langue WRITE setLangue NOTIFY langueChanged)
    Q_PROPERTY(QString langueCode READ langueCode NOTIFY langueChanged)

    Q_PROPERTY(QVariant alerte READ alerte NOTIFY alerteChanged)
    Q_PROPERTY(bool showingResults READ showingResults WRITE setShowingResults NOTIFY showingResultsChanged)
    // The error texts follow the language, so the list is announced again when it changes.
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(QVariant restoreRequest READ restoreRequest NOTIFY restoreRequestChanged)
    Q_PROPERTY(QVariant pdfEditRequest READ pdfEditRequest NOTIFY pdfEditRequestChanged)
    Q_PROPERTY(bool afficheAide READ afficheAide WRITE setAfficheAide NOTIFY afficheAideChanged)
    Q_PROPERTY(bool afficheReglages READ afficheReglages WRITE setAfficheReglages NOTIFY afficheReglagesChanged)
    Q_PROPERTY(bool afficheAPropos READ afficheAPropos WRITE setAfficheAPropos NOTIFY afficheAProposChanged)

    // The update wrapper (peutVerifier, derniereVerification, verificationAuto); null without a model.
    Q_PROPERTY(QObject* misesAJour READ misesAJour CONSTANT)
    Q_PROPERTY(QString lastCheckText READ lastCheckText NOTIFY lastCheckTextChanged)

    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString makerURL READ makerURL CONSTANT)

public:
    explicit SheetsBridge(AppModel* model, QObject* parent = nullptr);
    ~SheetsBridge() override;

    // One bridge per QML engine, over the model handed to setSharedModel() before.
    static SheetsBridge* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
    static void setSharedModel(AppModel* model);

    QJSValue tr() const { return m_tr; }
    QJSValue countLabel() const { return m_countLabel; }
    int langue() const;
    void setLangue(int value);
    QString langueCode() const;

    QVariant alerte() const;
    bool showingResults() const;
    void setShowingResults(bool value);
    QVariantList results() const;
    QVariant restoreRequest() const;
    QVariant pdfEditRequest() const;
    bool afficheAide() const;
    void setAfficheAide(bool value);
    bool afficheReglages() const;
    void setAfficheReglages(bool value);
    bool afficheAPropos() const;
    void setAfficheAPropos(bool value);

    QObject* misesAJour() const;
    QString lastCheckText() const;

    QString versionText() const;
    QString makerURL() const;

    // The text of a key in the interface language, filled with the arguments when given.
    Q_INVOKABLE QString text(const QString& key, const QVariantList& arguments = {}) const;
    Q_INVOKABLE QString count(int count, const QString& unit) const;

    // The dialog: closing it clears the request; its action button clears the request and
    // then runs the action of the message with that id.
    Q_INVOKABLE void dismissAlert();
    Q_INVOKABLE void runAlertAction(const QString& alertId);

    // Shows the files selected in the file manager.
    Q_INVOKABLE void reveal(const QStringList& urls);

    Q_INVOKABLE void restore(const QString& backupURL);
    Q_INVOKABLE void closeRestore();

    Q_INVOKABLE void reinjectEditedPDF();
    Q_INVOKABLE void closeEditor();

    // Starts an update check when the updater can.
    Q_INVOKABLE void checkNow();

    // "short (build)": each part falls back ("1.0", "1") when it is missing or not a text.
    Q_INVOKABLE static QString composeVersion(const QVariant& shortVersion, const QVariant& build);

signals:
    void langueChanged();
    void alerteChanged();
    void showingResultsChanged();
    void resultsChanged();
    void restoreRequestChanged();
    void pdfEditRequestChanged();
    void afficheAideChanged();
    void afficheReglagesChanged();
    void afficheAProposChanged();
    void lastCheckTextChanged();

private:
    void installFunctions(QJSEngine* engine);
    void rememberAlert();
    void refreshEditDocument();

    QPointer<AppModel> m_model;
    QJSValue m_tr;
    QJSValue m_countLabel;
    // The last message shown, whose action the dialog's button runs.
    std::optional<AlertMessage> m_shownAlert;
    // The request's PDF as the editor's view sees it, made once per request document.
    PdfFormDocument* m_editDocument = nullptr;
};

} // namespace palimor
