#include "pages/privacy_page/privacy_page_widget.h"

#include "pages/privacy_page/privacy_policy.h"
#include "services/app_update_checker.h"
#include "shell/drag_scroll.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/license_page.h"
#include "shell/icons.h"
#include "shell/nav/navigator.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/url_launcher.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A card of elevation 2 with corners of 12.
class Card : public QWidget {
public:
    Card(const QColor &background, QWidget *parent) : QWidget(parent), m_background(background)
    {
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(10);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(path, m_background);
    }

private:
    QColor m_background;
};

QLabel *text(const QString &value, const TextStyle &style, QWidget *parent, bool wrap = true)
{
    QLabel *label = plainLabel(value, parent);
    applyTextStyle(label, style);
    label->setWordWrap(wrap);
    return label;
}

QLabel *icon(Icon kind, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(kind, color, size));
    label->setFixedSize(size, size);
    return label;
}

QHBoxLayout *iconHeading(Icon kind, const QString &title, const TextStyle &style, const AppTheme &theme,
                         QWidget *parent)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(icon(kind, theme.primary(), 26, parent));
    row->addWidget(text(title, style, parent, false), 1);
    return row;
}

QVBoxLayout *cardLayout(QWidget *card)
{
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    return layout;
}
}  // namespace

PrivacyPageWidget::PrivacyPageWidget(bool requireAccept, QWidget *parent)
    : QWidget(parent), m_requireAccept(requireAccept)
{
    setObjectName(QStringLiteral("privacyPage"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _model = createModel(this, [] { return std::make_unique<PrivacyPageModel>(); });
    // The page is built whole again for a new theme.
    m_skeleton = new PageSkeleton(this, [this] { build(); });
    m_skeleton->themeChanged();
    _loadVersion();
}

PrivacyPageWidget::~PrivacyPageWidget()
{
    if (_model) _model->dispose();
}

QPixmap PrivacyPageWidget::appIcon()
{
    return QPixmap(iconResource);
}

QCoro::Task<> PrivacyPageWidget::_loadVersion()
{
    QPointer<PrivacyPageWidget> self(this);
    const QString version = AppUpdateChecker::runningVersion();
    if (!self) co_return;
    self->_version = version;
    self->build();
}

void PrivacyPageWidget::openLicenses()
{
    showLicensePage(this, QApplication::applicationName().isEmpty() ? QStringLiteral("Velmora")
                                                                     : QApplication::applicationName(),
                    appIcon(), _version);
}

void PrivacyPageWidget::_accept()
{
    if (m_acceptButton) m_acceptButton->setEnabled(false);
    [](QPointer<PrivacyPageWidget> self, QPointer<Router> router) -> QCoro::Task<> {
        co_await AppStateNotifier::instance()->acceptPrivacy();
        if (!self || !router) co_return;
        router->go(QStringLiteral("/homePage"));
    }(this, Router::of(this));
}

void PrivacyPageWidget::build()
{
    const AppTheme theme = AppTheme::of(this);
    applyPageColours(this, nullptr, theme);

    // The page is rebuilt whole (a new version text, a new theme). Later:
    // a repolish of the application's sheet may be walking the old widgets.
    if (m_content) { m_content->setParent(nullptr); m_content->deleteLater(); }
    m_acceptButton = nullptr;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // App bar.
    auto *bar = new QFrame(m_content);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, theme.primary());
    bar->setPalette(barPalette);
    bar->setFixedHeight(64);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(m_requireAccept ? 24 : 8, 0, 24, 0);
    barRow->setSpacing(8);
    if (!m_requireAccept) {
        auto *back = new QToolButton(bar);
        back->setObjectName(QStringLiteral("backButton"));
        back->setIcon(Icons::icon(Icon::ArrowBack, Qt::white, 24));
        back->setIconSize(QSize(24, 24));
        back->setAutoRaise(true);
        back->setFixedSize(44, 44);
        back->setToolTip(QStringLiteral("Back"));
        back->setCursor(Qt::PointingHandCursor);
        connect(back, &QToolButton::clicked, this, [this] { safePop(this); });
        barRow->addWidget(back);
    }
    QLabel *title = text(QStringLiteral("Privacy Policy & Licenses"),
                         TextStyleHelper::override(theme.headlineMedium(), QColor(Qt::white)), bar, false);
    title->setObjectName(QStringLiteral("pageTitle"));
    barRow->addWidget(title, 1);
    column->addWidget(bar);

    // The cards.
    auto *scroll = new QScrollArea(m_content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    enableDragScrolling(scroll);
    auto *viewport = new QWidget(scroll);
    viewport->setAutoFillBackground(true);
    viewport->setPalette(palette());
    auto *centre = new QHBoxLayout(viewport);
    centre->setContentsMargins(16, 16, 16, 24);
    auto *list = new QWidget(viewport);
    list->setMaximumWidth(760);
    centre->addStretch(0);
    centre->addWidget(list, 1);
    centre->addStretch(0);
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(6, 4, 6, 4);
    cards->setSpacing(16);
    const QColor cardColor = theme.secondaryBackground();
    const TextStyle secondarySmall = TextStyleHelper::override(theme.bodySmall(), theme.secondaryText());

    // 1. About.
    {
        auto *card = new Card(cardColor, list);
        card->setObjectName(QStringLiteral("aboutCard"));
        QVBoxLayout *l = cardLayout(card);
        l->setAlignment(Qt::AlignHCenter);
        auto *picture = new QLabel(card);
        picture->setPixmap(roundedPixmap(appIcon(), 80, 16));
        picture->setFixedSize(80, 80);
        l->addWidget(picture, 0, Qt::AlignHCenter);
        l->addSpacing(12);
        l->addWidget(text(QStringLiteral("Velmora"), theme.headlineMedium(), card, false), 0, Qt::AlignHCenter);
        if (!_version.isEmpty()) {
            l->addSpacing(4);
            QLabel *version = text(QStringLiteral("Version ") + _version,
                                   TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()), card, false);
            version->setObjectName(QStringLiteral("versionLabel"));
            l->addWidget(version, 0, Qt::AlignHCenter);
        }
        l->addSpacing(4);
        l->addWidget(text(PrivacyPolicy::companyName(), secondarySmall, card, false), 0, Qt::AlignHCenter);
        cards->addWidget(card);
    }
    // 2. The policy.
    {
        auto *card = new Card(cardColor, list);
        card->setObjectName(QStringLiteral("policyCard"));
        QVBoxLayout *l = cardLayout(card);
        l->addLayout(iconHeading(Icon::Privacy, QStringLiteral("Privacy Policy"), theme.titleLarge(), theme, card));
        for (const PrivacyPolicy::Section &section : PrivacyPolicy::sections()) {
            l->addSpacing(16);
            QLabel *heading = text(section.title, theme.titleSmall(), card);
            heading->setObjectName(QStringLiteral("sectionTitle"));
            l->addWidget(heading);
            l->addSpacing(6);
            l->addWidget(text(section.body, theme.bodyMedium(), card));
        }
        cards->addWidget(card);
    }
    // 3. Licences.
    {
        auto *card = new Card(cardColor, list);
        auto *l = new QVBoxLayout(card);
        l->setContentsMargins(6, 6, 6, 6);
        auto *row = new QPushButton(card);
        row->setObjectName(QStringLiteral("licensesRow"));
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setMinimumHeight(68);
        AppStyle::setLook(row, "licensesRow");
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(14, 8, 10, 8);
        rowLayout->setSpacing(16);
        rowLayout->addWidget(icon(Icon::Document, theme.primary(), 26, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(text(QStringLiteral("Open-Source Licenses"), theme.bodyMedium(), row, false));
        texts->addWidget(text(QStringLiteral("View licenses for third-party software used"), secondarySmall, row,
                              false));
        rowLayout->addLayout(texts, 1);
        rowLayout->addWidget(icon(Icon::ChevronRight, theme.secondaryText(), 22, row));
        for (QLabel *child : row->findChildren<QLabel *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(row, &QPushButton::clicked, this, &PrivacyPageWidget::openLicenses);
        l->addWidget(row);
        cards->addWidget(card);
    }
    // 4. DCMTK.
    {
        auto *card = new Card(cardColor, list);
        QVBoxLayout *l = cardLayout(card);
        l->addLayout(iconHeading(Icon::MedicalInformation, QStringLiteral("DCMTK Attribution"),
                                 theme.titleMedium(), theme, card));
        l->addSpacing(10);
        QLabel *attribution = text(PrivacyPolicy::dcmtkAttribution(), theme.bodyMedium(), card);
        attribution->setObjectName(QStringLiteral("dcmtkAttribution"));
        l->addWidget(attribution);
        cards->addWidget(card);
    }
    // 5. Contact.
    {
        auto *card = new Card(cardColor, list);
        QVBoxLayout *l = cardLayout(card);
        l->addLayout(iconHeading(Icon::Mail, QStringLiteral("Contact Us"), theme.titleMedium(), theme, card));
        l->addSpacing(10);
        l->addWidget(text(PrivacyPolicy::contactInvitation(), theme.bodyMedium(), card));
        l->addSpacing(6);
        QLabel *address = text(PrivacyPolicy::contactAddress(),
                               TextStyleHelper::override(theme.bodyMedium(), theme.primary()), card, false);
        address->setObjectName(QStringLiteral("contactAddress"));
        address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        l->addWidget(address);
        cards->addWidget(card);
    }
    // 6. Footer.
    cards->addSpacing(8);
    QLabel *updated = text(PrivacyPolicy::lastUpdated(), secondarySmall, list, false);
    cards->addWidget(updated, 0, Qt::AlignHCenter);
    auto *link = new QPushButton(PrivacyPolicy::onlinePolicyLabel(), list);
    link->setObjectName(QStringLiteral("policyLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont linkFont = theme.bodySmall().font();
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    AppStyle::setLook(link, "policyLink");
    connect(link, &QPushButton::clicked, this, [] { launchURLInBackground(PrivacyPolicy::onlinePolicyUrl()); });
    cards->addWidget(link, 0, Qt::AlignHCenter);
    cards->addStretch(1);

    scroll->setWidget(viewport);
    column->addWidget(scroll, 1);

    // "I Accept", outside the list so it is always in view.
    if (m_requireAccept) {
        auto *footer = new QWidget(m_content);
        footer->setAutoFillBackground(true);
        footer->setPalette(palette());
        auto *footerRow = new QHBoxLayout(footer);
        footerRow->setContentsMargins(16, 12, 16, 16);
        m_acceptButton = new QPushButton(Icons::icon(Icon::Check, Qt::white, 24), QStringLiteral("I Accept"), footer);
        m_acceptButton->setObjectName(QStringLiteral("acceptButton"));
        m_acceptButton->setIconSize(QSize(24, 24));
        m_acceptButton->setMinimumHeight(52);
        m_acceptButton->setCursor(Qt::PointingHandCursor);
        TextStyle acceptStyle = TextStyleHelper::override(theme.bodyMedium(), QColor(Qt::white));
        acceptStyle.pixelSize = 18;
        acceptStyle.weight = 700;
        m_acceptButton->setFont(acceptStyle.font());
        AppStyle::setLook(m_acceptButton, "acceptButton");
        connect(m_acceptButton, &QPushButton::clicked, this, &PrivacyPageWidget::_accept);
        footerRow->addWidget(m_acceptButton);
        column->addWidget(footer);
    }
}
