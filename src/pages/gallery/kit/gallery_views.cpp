/*
 * Builds the small views the gallery's sources share, and keeps, in Themed, a list of closures
 * that set theme colours on views already made. A message view is a column with stretch above and
 * below, so its glyph, wrapped text and optional button sit in the vertical middle. Its label is
 * named "messageText", which is how setMessage and Themed::message find it again. Themed::message
 * builds such a view without colours and registers a part that colours it, so the view stays
 * uncoloured until restyle is first called with a theme.
 */
#include "pages/gallery/kit/gallery_views.h"

#include "pages/gallery/gallery_style.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/plain_text.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace GalleryViews {

QWidget *messageView(Icon glyph, int glyphSize, QColor glyphColour, const QString &text, QColor textColour,
                     QPushButton *button)
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new GlyphView(glyph, glyphSize, glyphColour), 0, Qt::AlignHCenter);
    QLabel *label = plainLabel(text);
    // setMessage and Themed::message look the label up by this name, so renaming it here breaks
    // both.
    label->setObjectName(QStringLiteral("messageText"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    applyTextStyle(label, TextStyle{ThemeTypography::readexPro, 15, 400, textColour, {}});
    column->addWidget(label);
    if (button) column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *spinnerView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("loadingView"));
    auto *column = new QVBoxLayout(view);
    column->addStretch(1);
    auto *spinner = new QProgressBar(view);
    spinner->setObjectName(QStringLiteral("spinner"));
    // A range of 0 to 0 makes the bar indeterminate: it animates as a busy indicator instead of
    // showing progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(64, 6);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QPushButton *textButton(Icon glyph, const QString &label)
{
    auto *button = new QPushButton(Icons::scalable(glyph, Qt::white), label);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(GalleryStyle::rowFont(14, 500));
    AppStyle::setLook(button, "galleryTextButton");
    return button;
}

QToolButton *iconButton(Icon glyph, QColor colour, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Icons::scalable(glyph, colour));
    button->setIconSize(QSize(20, 20));
    // Auto-raise keeps the button flat until it is hovered.
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setMessage(QWidget *view, const QString &text)
{
    // A view with no "messageText" label is left unchanged.
    if (auto *label = view->findChild<QLabel *>(QStringLiteral("messageText"))) label->setText(text);
}

void Themed::restyle(const AppTheme &theme) const
{
    for (const Part &part : m_parts) part(theme);
}

QWidget *Themed::message(Icon glyph, int glyphSize, Colour glyphColour, const QString &text, Colour textColour,
                         QPushButton *button)
{
    // The colours are invalid here; the part added below sets the real ones each time restyle
    // runs.
    QWidget *view = messageView(glyph, glyphSize, QColor(), text, QColor(), button);
    auto *glyphView = view->findChild<GlyphView *>();
    auto *label = view->findChild<QLabel *>(QStringLiteral("messageText"));
    add([glyphView, label, glyphColour = std::move(glyphColour), textColour = std::move(textColour)](const AppTheme &theme) {
        glyphView->setColor(glyphColour(theme));
        applyTextStyle(label, TextStyle{ThemeTypography::readexPro, 15, 400, textColour(theme), {}});
    });
    return view;
}

}  // namespace GalleryViews
