/*
 * Builds the privacy and licences page: a coloured app bar, a scrolling, width-capped column of
 * cards and, when acceptance is required, a fixed footer with an accept button. Every themed child
 * is made through text, icon or card, each of which records a restyler closure in m_restylers.
 * restyle sets the page, bar and footer colours, then replays every closure with the current
 * theme. The PageSkeleton calls restyle when the theme changes and once from the constructor, so
 * build has to finish before the skeleton is created.
 */
#include "pages/privacy_page/privacy_page_widget.h"

#include "pages/privacy_page/privacy_policy.h"
#include "services/app_update_checker.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/drag_scroll.h"
#include "shell/icons.h"
#include "shell/license_page.h"
#include "shell/nav/app_state_notifier.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/url_launcher.h"

#include <QApplication>
#include <QCoro/QCoroTask>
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
    // The shadow effect, parented to the card, gives the raised look; the rounded fill is painted
    // by hand so the corners stay curved.
    explicit Card(QWidget *parent) : QWidget(parent)
    {
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(10);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(shadow);
    }
    void setBackground(const QColor &background)
    {
        m_background = background;
        update();
    }

protected:
    // The fill colour comes only from setBackground, which card() ties to the theme's secondary
    // background through a restyler.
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

// All cards get 20-pixel inner margins and zero spacing, so every vertical gap inside a card comes
// from an explicit addSpacing call.
QVBoxLayout *cardLayout(QWidget *card)
{
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    return layout;
}

// These helpers take only the theme, so they can be passed directly wherever text or icon expects
// a style or colour function.
TextStyle secondarySmall(const AppTheme &theme)
{
    return TextStyleHelper::override(theme.bodySmall(), theme.secondaryText());
}

TextStyle body(const AppTheme &theme)
{
    return theme.bodyMedium();
}

QColor primary(const AppTheme &theme)
{
    return theme.primary();
}
}  // namespace

PrivacyPageWidget::PrivacyPageWidget(bool requireAccept, QWidget *parent)
    : QWidget(parent), m_requireAccept(requireAccept)
{
    setObjectName(QStringLiteral("privacyPage"));
    setAutoFillBackground(true);
    _model = createModel(this, [] { return std::make_unique<PrivacyPageModel>(); });
    // The version is read before build because buildAboutCard shows it and openLicenses passes it
    // on.
    _version = AppUpdateChecker::runningVersion();
    build();
    // The skeleton is created after build because restyle reads m_bar, m_viewport and m_link. The
    // themeChanged call runs the first restyle, so labels, icons and cards get their fonts,
    // pixmaps and colours before the page is first shown.
    m_skeleton = new PageSkeleton(this, [this] { restyle(); });
    m_skeleton->themeChanged();
}

PrivacyPageWidget::~PrivacyPageWidget()
{
    if (_model) _model->dispose();
}

QPixmap PrivacyPageWidget::appIcon()
{
    return QPixmap(iconResource);
}

void PrivacyPageWidget::openLicenses()
{
    // The license page falls back to a fixed product name when the application name has not been
    // set.
    showLicensePage(this, QApplication::applicationName().isEmpty() ? QStringLiteral("Velmora")
                                                                     : QApplication::applicationName(),
                    appIcon(), _version);
}

void PrivacyPageWidget::_accept()
{
    // The button is disabled first so that repeated clicks cannot start a second acceptance while
    // the first one is still awaited.
    if (m_acceptButton) m_acceptButton->setEnabled(false);
    // The coroutine takes QPointers by value and captures nothing, so after the suspension it can
    // tell whether the page or the router was destroyed and then skip navigation. The router is
    // looked up from this widget before the co_await.
    [](QPointer<PrivacyPageWidget> self, QPointer<Router> router) -> QCoro::Task<> {
        co_await AppStateNotifier::instance()->acceptPrivacy();
        if (!self || !router) co_return;
        router->go(QStringLiteral("/homePage"));
    }(this, Router::of(this));
}

// The label is created unstyled; its font and colour are applied only when the restyler runs, and
// the style function is evaluated again on each theme change.
QLabel *PrivacyPageWidget::text(const QString &value, StyleOf style, QWidget *parent, bool wrap)
{
    QLabel *label = plainLabel(value, parent);
    label->setWordWrap(wrap);
    m_restylers.push_back([label, style = std::move(style)](const AppTheme &theme) {
        applyTextStyle(label, style(theme));
    });
    return label;
}

// The pixmap is set only inside the restyler, so the label stays empty until the first restyle;
// the colour function is re-evaluated for each theme.
QLabel *PrivacyPageWidget::icon(Icon kind, ColourOf colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    m_restylers.push_back([label, kind, size, colour = std::move(colour)](const AppTheme &theme) {
        label->setPixmap(Icons::pixmap(kind, colour(theme), size));
    });
    return label;
}

QWidget *PrivacyPageWidget::card(QWidget *parent)
{
    auto *card = new Card(parent);
    m_restylers.push_back([card](const AppTheme &theme) { card->setBackground(theme.secondaryBackground()); });
    return card;
}

// Puts a 26-pixel primary-coloured icon and a non-wrapping title in one row at the top of the
// card. It returns the card's layout so the caller can append the body below the row.
QVBoxLayout *PrivacyPageWidget::iconHeading(Icon kind, const QString &title, StyleOf style, QWidget *card)
{
    QVBoxLayout *layout = cardLayout(card);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(icon(kind, primary, 26, card));
    row->addWidget(text(title, std::move(style), card, false), 1);
    layout->addLayout(row);
    return layout;
}

void PrivacyPageWidget::build()
{
    // The page is a vertical stack: the bar, then the scroll area with stretch 1, then the
    // optional footer.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildBar(column);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Drag scrolling lets the list be moved by dragging its content as well as with the vertical
    // scroll bar; horizontal scrolling is switched off.
    enableDragScrolling(scroll);
    m_viewport = new QWidget(scroll);
    m_viewport->setAutoFillBackground(true);
    // The list has stretch 1 and a maximum width of 760. On a window 1000 wide, the 16-pixel
    // margins leave 968, the list takes 760, and the remaining 208 goes to the stretches on both
    // sides, which centres the list.
    auto *centre = new QHBoxLayout(m_viewport);
    centre->setContentsMargins(16, 16, 16, 24);
    auto *list = new QWidget(m_viewport);
    list->setMaximumWidth(760);
    centre->addStretch(0);
    centre->addWidget(list, 1);
    centre->addStretch(0);
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(6, 4, 6, 4);
    cards->setSpacing(16);
    buildCards(cards, list);
    scroll->setWidget(m_viewport);
    column->addWidget(scroll, 1);

    // The footer is added after the scroll area, not inside it, so it stays in view while the
    // cards scroll.
    if (m_requireAccept) buildAcceptFooter(column);
}

void PrivacyPageWidget::buildBar(QVBoxLayout *column)
{
    m_bar = new QFrame(this);
    m_bar->setObjectName(QStringLiteral("appBar"));
    m_bar->setAutoFillBackground(true);
    m_bar->setFixedHeight(64);
    auto *barRow = new QHBoxLayout(m_bar);
    // The left margin is 24 when there is no back button and 8 when the back button takes that
    // place.
    barRow->setContentsMargins(m_requireAccept ? 24 : 8, 0, 24, 0);
    barRow->setSpacing(8);
    if (!m_requireAccept) {
        m_back = new QToolButton(m_bar);
        m_back->setObjectName(QStringLiteral("backButton"));
        m_back->setIconSize(QSize(24, 24));
        m_back->setAutoRaise(true);
        m_back->setFixedSize(44, 44);
        m_back->setToolTip(QStringLiteral("Back"));
        m_back->setCursor(Qt::PointingHandCursor);
        connect(m_back, &QToolButton::clicked, this, [this] { safePop(this); });
        barRow->addWidget(m_back);
    }
    // The title is always white, because restyle fills the bar with the theme's primary colour.
    QLabel *title = text(
        QStringLiteral("Privacy Policy & Licenses"),
        [](const AppTheme &theme) { return TextStyleHelper::override(theme.headlineMedium(), QColor(Qt::white)); },
        m_bar, false);
    title->setObjectName(QStringLiteral("pageTitle"));
    barRow->addWidget(title, 1);
    column->addWidget(m_bar);
}

void PrivacyPageWidget::buildCards(QVBoxLayout *cards, QWidget *list)
{
    cards->addWidget(buildAboutCard(list));
    cards->addWidget(buildPolicyCard(list));
    cards->addWidget(buildLicencesCard(list));
    cards->addWidget(buildDcmtkCard(list));
    cards->addWidget(buildContactCard(list));
    // The footer.
    cards->addSpacing(8);
    cards->addWidget(text(PrivacyPolicy::lastUpdated(), secondarySmall, list, false), 0, Qt::AlignHCenter);
    m_link = new QPushButton(PrivacyPolicy::onlinePolicyLabel(), list);
    m_link->setObjectName(QStringLiteral("policyLink"));
    m_link->setFlat(true);
    m_link->setCursor(Qt::PointingHandCursor);
    AppStyle::setLook(m_link, "policyLink");
    // The link opens the online policy without waiting for the result; the page does nothing
    // further with it.
    connect(m_link, &QPushButton::clicked, this, [] { launchURLInBackground(PrivacyPolicy::onlinePolicyUrl()); });
    cards->addWidget(m_link, 0, Qt::AlignHCenter);
    cards->addStretch(1);
}

QWidget *PrivacyPageWidget::buildAboutCard(QWidget *list)
{
    QWidget *about = card(list);
    about->setObjectName(QStringLiteral("aboutCard"));
    QVBoxLayout *l = cardLayout(about);
    l->setAlignment(Qt::AlignHCenter);
    auto *picture = new QLabel(about);
    picture->setPixmap(roundedPixmap(appIcon(), 80, 16));
    picture->setFixedSize(80, 80);
    l->addWidget(picture, 0, Qt::AlignHCenter);
    l->addSpacing(12);
    l->addWidget(text(QStringLiteral("Velmora"), [](const AppTheme &t) { return t.headlineMedium(); }, about,
                      false),
                 0, Qt::AlignHCenter);
    // The version line and its spacing are left out when runningVersion returned an empty string.
    if (!_version.isEmpty()) {
        l->addSpacing(4);
        QLabel *version = text(
            QStringLiteral("Version ") + _version,
            [](const AppTheme &t) { return TextStyleHelper::override(t.bodyMedium(), t.secondaryText()); },
            about, false);
        version->setObjectName(QStringLiteral("versionLabel"));
        l->addWidget(version, 0, Qt::AlignHCenter);
    }
    l->addSpacing(4);
    l->addWidget(text(PrivacyPolicy::companyName(), secondarySmall, about, false), 0, Qt::AlignHCenter);
    return about;
}

QWidget *PrivacyPageWidget::buildPolicyCard(QWidget *list)
{
    QWidget *policy = card(list);
    policy->setObjectName(QStringLiteral("policyCard"));
    QVBoxLayout *l = iconHeading(Icon::Privacy, QStringLiteral("Privacy Policy"),
                                 [](const AppTheme &t) { return t.titleLarge(); }, policy);
    for (const PrivacyPolicy::Section &section : PrivacyPolicy::sections()) {
        l->addSpacing(16);
        QLabel *heading = text(section.title, [](const AppTheme &t) { return t.titleSmall(); }, policy);
        heading->setObjectName(QStringLiteral("sectionTitle"));
        l->addWidget(heading);
        l->addSpacing(6);
        l->addWidget(text(section.body, body, policy));
    }
    return policy;
}

QWidget *PrivacyPageWidget::buildLicencesCard(QWidget *list)
{
    QWidget *licences = card(list);
    // The whole card is one flat button, so its margins are 6 instead of the usual 20 to let the
    // button's own padding show.
    auto *l = new QVBoxLayout(licences);
    l->setContentsMargins(6, 6, 6, 6);
    auto *row = new QPushButton(licences);
    row->setObjectName(QStringLiteral("licensesRow"));
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(68);
    AppStyle::setLook(row, "licensesRow");
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(14, 8, 10, 8);
    rowLayout->setSpacing(16);
    rowLayout->addWidget(icon(Icon::Document, primary, 26, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(QStringLiteral("Open-Source Licenses"), body, row, false));
    texts->addWidget(text(QStringLiteral("View licenses for third-party software used"), secondarySmall, row,
                          false));
    rowLayout->addLayout(texts, 1);
    rowLayout->addWidget(icon(Icon::ChevronRight, [](const AppTheme &t) { return t.secondaryText(); }, 22, row));
    // The labels ignore the mouse so that clicks on the text or icons reach the button. This runs
    // after all labels are added; a label added later would block clicks.
    for (QLabel *child : row->findChildren<QLabel *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(row, &QPushButton::clicked, this, &PrivacyPageWidget::openLicenses);
    l->addWidget(row);
    return licences;
}

QWidget *PrivacyPageWidget::buildDcmtkCard(QWidget *list)
{
    QWidget *dcmtk = card(list);
    QVBoxLayout *l = iconHeading(Icon::MedicalInformation, QStringLiteral("DCMTK Attribution"),
                                 [](const AppTheme &t) { return t.titleMedium(); }, dcmtk);
    l->addSpacing(10);
    QLabel *attribution = text(PrivacyPolicy::dcmtkAttribution(), body, dcmtk);
    attribution->setObjectName(QStringLiteral("dcmtkAttribution"));
    l->addWidget(attribution);
    return dcmtk;
}

QWidget *PrivacyPageWidget::buildContactCard(QWidget *list)
{
    QWidget *contact = card(list);
    QVBoxLayout *l = iconHeading(Icon::Mail, QStringLiteral("Contact Us"),
                                 [](const AppTheme &t) { return t.titleMedium(); }, contact);
    l->addSpacing(10);
    l->addWidget(text(PrivacyPolicy::contactInvitation(), body, contact));
    l->addSpacing(6);
    QLabel *address = text(
        PrivacyPolicy::contactAddress(),
        [](const AppTheme &t) { return TextStyleHelper::override(t.bodyMedium(), t.primary()); }, contact, false);
    address->setObjectName(QStringLiteral("contactAddress"));
    // The address is selectable by mouse and keyboard so it can be copied; it is plain text, not a
    // link.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->addWidget(address);
    return contact;
}

void PrivacyPageWidget::buildAcceptFooter(QVBoxLayout *column)
{
    // "I Accept", outside the list so it is always in view.
    m_footer = new QWidget(this);
    m_footer->setAutoFillBackground(true);
    auto *footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(16, 12, 16, 16);
    // The check icon is fixed white and is not registered as a restyler, so it does not change
    // with the theme.
    m_acceptButton = new QPushButton(Icons::icon(Icon::Check, Qt::white, 24), QStringLiteral("I Accept"), m_footer);
    m_acceptButton->setObjectName(QStringLiteral("acceptButton"));
    m_acceptButton->setIconSize(QSize(24, 24));
    m_acceptButton->setMinimumHeight(52);
    m_acceptButton->setCursor(Qt::PointingHandCursor);
    AppStyle::setLook(m_acceptButton, "acceptButton");
    connect(m_acceptButton, &QPushButton::clicked, this, &PrivacyPageWidget::_accept);
    footerRow->addWidget(m_acceptButton);
    column->addWidget(m_footer);
}

void PrivacyPageWidget::restyle()
{
    // applyPageColours sets this widget's palette first; the viewport and footer then copy that
    // palette, so this order matters.
    const AppTheme theme = AppTheme::of(this);
    applyPageColours(this, nullptr, theme);
    QPalette barPalette = m_bar->palette();
    barPalette.setColor(QPalette::Window, theme.primary());
    m_bar->setPalette(barPalette);
    if (m_back) m_back->setIcon(Icons::icon(Icon::ArrowBack, Qt::white, 24));
    m_viewport->setPalette(palette());
    if (m_footer) m_footer->setPalette(palette());
    // The policy link uses the theme's small body font, underlined, so it looks like a link.
    QFont linkFont = theme.bodySmall().font();
    linkFont.setUnderline(true);
    m_link->setFont(linkFont);
    if (m_acceptButton) {
        TextStyle acceptStyle = TextStyleHelper::override(theme.bodyMedium(), QColor(Qt::white));
        // The accept button always uses 18-pixel weight-700 text, derived from the theme's medium
        // body style.
        acceptStyle.pixelSize = 18;
        acceptStyle.weight = 700;
        m_acceptButton->setFont(acceptStyle.font());
    }
    // The recorded closures run last, after the page colours are set, and apply the theme to every
    // label, icon and card created through the helpers.
    for (const auto &restyle : m_restylers) restyle(theme);
}
