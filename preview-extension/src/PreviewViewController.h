#pragma once

#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace palimor {

// The error reported for a document without a readable, decodable stored preview: the
// "corrupt file" read error of the platform's file errors.
struct PreviewError {
    QString domain;
    int code = 0;

    static PreviewError fileReadCorruptFile() { return {QStringLiteral("NSCocoaErrorDomain"), 259}; }
    bool operator==(const PreviewError&) const = default;
};

// Root of the preview: paints the window background colour.
class FondDuPanneau : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows a picture scaled proportionally, up or down, centred.
class PreviewImageView : public QWidget {
public:
    using QWidget::QWidget;
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    QSize sizeHint() const override { return m_image.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

// A label that wraps its words at a preferred width and shows at most two lines. Its height
// is that of its text at the width it is given.
class PreviewLabel : public QLabel {
public:
    using QLabel::QLabel;
    int preferredMaxLayoutWidth() const { return m_wrapWidth; }
    void setPreferredMaxLayoutWidth(int width);
    // Height of the text laid out at the preferred width, at most two lines.
    int fittingHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

private:
    // Height of the text wrapped at `width`, at most two lines; the text's own width when
    // `width` is 0.
    int heightAt(int width) const;

    int m_wrapWidth = 0;
};

// The preview of a .goodnotes document: its first-page picture at a height of 820, and under
// it, for documents of two or more pages, a note that only the first page has a preview.
class PreviewViewController {
public:
    using Completion = std::function<void(std::optional<PreviewError>)>;

    // The footer speaks the first of `preferredLanguages`.
    explicit PreviewViewController(const QStringList& preferredLanguages = QLocale::system().uiLanguages());
    ~PreviewViewController();

    // Builds the view tree on first use.
    QWidget* view();

    // Calls the completion exactly once, before returning.
    void preparePreviewOfFileAtURL(const QString& url, const Completion& completion);

    void afficherPied(bool visible);
    QSize preferredContentSize() const { return m_preferredContentSize; }

    // Language of the footer: 0 French, 1 English, 2 German, 3 Spanish, from the first of the
    // user's preferred languages.
    static int indiceLangue();
    static int indiceLangue(const QStringList& preferredLanguages);

    static const QStringList& textesCompteur();
    static const QStringList& textesExplication();

    PreviewImageView* vue() const { return m_vue; }
    PreviewLabel* compteur() const { return m_compteur; }
    PreviewLabel* explication() const { return m_explication; }
    QWidget* pied() const { return m_pied; }
    int respiration() const { return m_respiration; }
    int margeBasse() const { return m_margeBasse; }

    // Keeps the labels' wrapping width in step with the view's width.
    void viewDidLayout();

private:
    void loadView();
    void applyConstraints();

    QStringList m_preferredLanguages;
    std::unique_ptr<FondDuPanneau> m_root;
    PreviewImageView* m_vue = nullptr;
    PreviewLabel* m_compteur = nullptr;
    PreviewLabel* m_explication = nullptr;
    QWidget* m_pied = nullptr;
    QVBoxLayout* m_rootLayout = nullptr;
    int m_respiration = 10;
    int m_margeBasse = 12;
    QSize m_preferredContentSize;
};

} // namespace palimor
