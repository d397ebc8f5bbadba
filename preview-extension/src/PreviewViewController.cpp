/*
 * Builds and sizes the preview of a document: a picture above an optional footer of two labels,
 * inside a background widget that the controller owns. preparePreviewOfFileAtURL reads the stored
 * picture through ApercuFinder and the page count through GoodNotesArchive. It then fills and
 * shows or hides the footer, and computes preferredContentSize from the picture's aspect ratio at
 * a height of 820 plus the footer's fitted height. afficherPied and applyConstraints keep the
 * spacer and bottom margin of the root layout in step with the footer's visibility. A
 * LayoutWatcher event filter calls viewDidLayout so the labels wrap at the root's width less the
 * side margins.
 */
#include "PreviewViewController.h"

#include "palimor/ApercuFinder.h"
#include "palimor/GoodNotesArchive.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QSpacerItem>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace palimor {

namespace {

// Fixed display height of the picture; the preferred width is derived from it through the
// picture's aspect ratio.
constexpr int kImageHeight = 820;
// Footer margin on each side, so labels wrap at the width less 2 × 16 = 32.
constexpr int kSideMargin = 16;

// Re-runs the controller's layout pass whenever the root view changes size.
class LayoutWatcher : public QObject {
public:
    LayoutWatcher(QObject* parent, std::function<void()> onLayout)
        : QObject(parent), m_onLayout(std::move(onLayout)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // LayoutRequest is handled as well as Resize, so a relayout without a size change still
        // refreshes the wrapping width.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            m_onLayout();
        // The base filter returns false, so the event still reaches the root widget.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onLayout;
};

// Window-text colour at 55% opacity for the page counter, so it follows the palette's light or
// dark text.
QColor secondaryColour(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

// Fainter, 30% opacity, for the explanation line.
QColor tertiaryColour(const QPalette& palette)
{
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.3f);
    return c;
}

} // namespace

void FondDuPanneau::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole widget so the bands left around a fitted picture show the window colour.
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void PreviewImageView::setImage(const QImage& image)
{
    m_image = image;
    // sizeHint is the image size, so the layout must ask for it again.
    updateGeometry();
    update();
}

void PreviewImageView::paintEvent(QPaintEvent*)
{
    // With no image or no area, nothing is drawn and the background shows through.
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return;
    // Fits the image inside the widget, enlarging or shrinking it; a 400×400 image in 600×820
    // becomes 600×600, placed at y = (820 − 600) / 2 = 110.
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, m_image);
}

void PreviewLabel::setPreferredMaxLayoutWidth(int width)
{
    m_wrapWidth = width;
    // Makes the layout query sizeHint and heightForWidth again at the new wrapping width.
    updateGeometry();
}

int PreviewLabel::fittingHeight() const
{
    // A hidden label contributes no height, so the footer sum in preparePreviewOfFileAtURL counts
    // visible labels only.
    if (isHidden())
        return 0;
    return heightAt(m_wrapWidth);
}

int PreviewLabel::heightAt(int width) const
{
    if (text().isEmpty())
        return 0;
    const QFontMetrics metrics(font());
    // Zero or negative width, as viewDidLayout sets for a root narrower than 32, means the text's
    // own single-line width.
    if (width <= 0)
        width = metrics.horizontalAdvance(text()) + 1;
    const int flags = Qt::TextWordWrap | Qt::AlignHCenter;
    // The very tall box leaves the height unconstrained, so the bounding rect reports the full
    // wrapped height.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 100000), flags, text());
    // Two lines as the painter lays them out, leading included.
    const QRect twoLines = metrics.boundingRect(QRect(0, 0, width, 100000), flags, QStringLiteral("X\nX"));
    // Three or more wrapped lines are cut to the two-line height; one line keeps its own, smaller
    // height.
    return std::min(bounds.height(), twoLines.height());
}

QSize PreviewLabel::sizeHint() const
{
    // A negative wrapping width is reported as 0 wide.
    return {std::max(0, m_wrapWidth), heightAt(m_wrapWidth)};
}

QSize PreviewLabel::minimumSizeHint() const
{
    // Minimum width 0 keeps the label from forcing the footer wider than the window.
    return {0, heightAt(m_wrapWidth)};
}

int PreviewLabel::heightForWidth(int width) const
{
    return heightAt(width);
}

PreviewViewController::PreviewViewController(const QStringList& preferredLanguages)
    : m_preferredLanguages(preferredLanguages)
{
}

PreviewViewController::~PreviewViewController() = default;

QWidget* PreviewViewController::view()
{
    // Widgets are built lazily, on the first call of any method that needs them.
    if (!m_root)
        loadView();
    return m_root.get();
}

void PreviewViewController::loadView()
{
    // The controller owns the root; every other widget is its Qt child and is deleted with it.
    m_root = std::make_unique<FondDuPanneau>();

    m_vue = new PreviewImageView(m_root.get());
    // Expanding, with stretch 1 below, gives the picture all the height the footer does not take.
    m_vue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_compteur = new PreviewLabel(m_root.get());
    QFont regular = QApplication::font();
    regular.setWeight(QFont::Medium);
    m_compteur->setFont(regular);
    QPalette compteurPalette = m_compteur->palette();
    compteurPalette.setColor(QPalette::WindowText, secondaryColour(compteurPalette));
    m_compteur->setPalette(compteurPalette);

    m_explication = new PreviewLabel(m_root.get());
    QFont small = QApplication::font();
    // Two points smaller than the application font, never below 1 point.
    small.setPointSizeF(std::max(1.0, small.pointSizeF() - 2.0));
    m_explication->setFont(small);
    QPalette explicationPalette = m_explication->palette();
    explicationPalette.setColor(QPalette::WindowText, tertiaryColour(explicationPalette));
    m_explication->setPalette(explicationPalette);

    for (PreviewLabel* label : {m_compteur, m_explication}) {
        // Plain text, so the translated strings are shown literally; the Fixed vertical policy
        // makes each label exactly its sizeHint height.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    m_pied = new QWidget(m_root.get());
    auto* piedLayout = new QVBoxLayout(m_pied);
    // The side margins belong to the footer, so that they go when it is hidden.
    piedLayout->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    piedLayout->setSpacing(2);
    // Full width: each label wraps at the footer's width and centres its lines itself.
    piedLayout->addWidget(m_compteur);
    piedLayout->addWidget(m_explication);
    m_pied->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_rootLayout = new QVBoxLayout(m_root.get());
    m_rootLayout->setSpacing(0);
    m_rootLayout->addWidget(m_vue, 1);
    // The spacer must stay at index 1: applyConstraints finds it through itemAt(1).
    m_rootLayout->addSpacerItem(new QSpacerItem(0, m_respiration, QSizePolicy::Minimum, QSizePolicy::Fixed));
    m_rootLayout->addWidget(m_pied);
    // Applies the current bottom margin and spacer height to the new layout.
    applyConstraints();

    // The watcher is a child of the root, so it is destroyed with the view whose events it
    // forwards.
    m_root->installEventFilter(new LayoutWatcher(m_root.get(), [this] { viewDidLayout(); }));
}

void PreviewViewController::applyConstraints()
{
    // Before loadView there is nothing to update; the stored values are applied once the layout
    // exists.
    if (!m_rootLayout)
        return;
    m_rootLayout->setContentsMargins(0, 0, 0, m_margeBasse);
    if (auto* spacer = m_rootLayout->itemAt(1)->spacerItem())
        spacer->changeSize(0, m_respiration, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Forces the layout to recompute with the changed margin and spacer.
    m_rootLayout->invalidate();
}

void PreviewViewController::afficherPied(bool visible)
{
    // Builds the widgets if needed, so this may be called before view().
    view();
    m_compteur->setVisible(visible);
    m_explication->setVisible(visible);
    // A hidden footer takes its side margins with it: a picture narrower than them keeps its
    // own width.
    m_pied->setVisible(visible);
    // The values 10 and 12 are repeated in the height sum of preparePreviewOfFileAtURL; change
    // both together.
    m_respiration = visible ? 10 : 0;
    m_margeBasse = visible ? 12 : 0;
    applyConstraints();
}

void PreviewViewController::viewDidLayout()
{
    if (!m_root)
        return;
    // A 400-wide root gives 368; a 20-wide root clamps to 0, which heightAt treats as unwrapped.
    const int w = std::max(0, m_root->width() - 2 * kSideMargin);
    for (PreviewLabel* label : {m_compteur, m_explication}) {
        // Unchanged widths are skipped, avoiding a geometry update and the layout request it may
        // bring back here.
        if (label->preferredMaxLayoutWidth() != w)
            label->setPreferredMaxLayoutWidth(w);
    }
}

void PreviewViewController::preparePreviewOfFileAtURL(const QString& url, const Completion& completion)
{
    // Ensures m_vue and the labels exist before they are used.
    view();
    const QImage picture = ApercuFinder::image(url);
    // The zero-height check also guards the division below; on failure the size from any earlier
    // call is left unchanged.
    if (picture.isNull() || picture.height() <= 0) {
        completion(PreviewError::fileReadCorruptFile());
        return;
    }
    m_vue->setImage(picture);

    // 600×800 gives 600 × 820 / 800 = 615; 200×300 gives 546.67, rounded to 547; 1×1640 gives 0.5,
    // which std::round rounds away from zero to 1.
    const int width = int(std::round(double(picture.width()) * kImageHeight / picture.height()));
    const std::optional<int> pages = GoodNotesArchive::nombreDePages(url);
    // An unknown count behaves like a single page: no footer.
    if (!pages || *pages < 2) {
        afficherPied(false);
    } else {
        const int i = indiceLangue(m_preferredLanguages);
        // Replaces the placeholder with the count, e.g. 12 pages in English gives "Page 1 of 12".
        m_compteur->setText(QString(textesCompteur().at(i)).replace(QLatin1String("%d"), QString::number(*pages)));
        m_explication->setText(textesExplication().at(i));
        // The root has not been resized yet, so the wrapping width is set from the picture width;
        // the fittingHeight calls below depend on it.
        m_compteur->setPreferredMaxLayoutWidth(width - 2 * kSideMargin);
        m_explication->setPreferredMaxLayoutWidth(width - 2 * kSideMargin);
        afficherPied(true);
    }

    int height = kImageHeight;
    // isHidden reflects the explicit hide even before the window is shown, when isVisible would be
    // false for every label.
    if (!m_compteur->isHidden()) {
        const int footer = m_compteur->fittingHeight() + 2 + m_explication->fittingHeight();
        // 2 is the footer's layout spacing, 10 the spacer, 12 the bottom margin; labels of 17 and
        // 30 give 17 + 2 + 30 + 10 + 12 + 820 = 891.
        height = footer + 10 + 12 + kImageHeight;
    }
    m_preferredContentSize = QSize(width, height);
    // Success is reported as no error, synchronously, once.
    completion(std::nullopt);
}

int PreviewViewController::indiceLangue()
{
    return indiceLangue(QLocale::system().uiLanguages());
}

int PreviewViewController::indiceLangue(const QStringList& preferredLanguages)
{
    if (preferredLanguages.isEmpty())
        return 0;
    // Only the first preferred language counts; QLocale parses "de-CH" as German, and any unlisted
    // language falls back to French, index 0.
    const QLocale locale(preferredLanguages.constFirst());
    switch (locale.language()) {
    case QLocale::English:
        return 1;
    case QLocale::German:
        return 2;
    case QLocale::Spanish:
        return 3;
    default:
        return 0;
    }
}

const QStringList& PreviewViewController::textesCompteur()
{
    // The order must match the indices of indiceLangue; "%d" is replaced by the page count in
    // preparePreviewOfFileAtURL.
    static const QStringList texts{QStringLiteral("Page 1 sur %d"), QStringLiteral("Page 1 of %d"),
                                   QStringLiteral("Seite 1 von %d"), QStringLiteral("Página 1 de %d")};
    return texts;
}

const QStringList& PreviewViewController::textesExplication()
{
    // Same language order as textesCompteur.
    static const QStringList texts{
        QStringLiteral("Seule page dont GoodNotes enregistre un aperçu."),
        QStringLiteral("The only page GoodNotes stores a preview for."),
        QStringLiteral("Die einzige Seite, für die GoodNotes eine Vorschau speichert."),
        QStringLiteral("La única página de la que GoodNotes guarda una vista previa."),
    };
    return texts;
}

} // namespace palimor
