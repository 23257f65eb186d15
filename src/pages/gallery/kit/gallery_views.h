#pragma once

// The views every source of the gallery page shows in its body: a message
// with an icon and an optional button, the loading spinner, and the
// filled text button those messages carry.

#include "shell/glyphs.h"

#include <QColor>
#include <QString>

class AppTheme;
class QPushButton;
class QWidget;

namespace GalleryViews {

// A centred icon over a wrapped line of text, with the button below it.
QWidget *messageView(Glyph glyph, int glyphSize, QColor glyphColour, const QString &text, QColor textColour,
                     QPushButton *button = nullptr);
// An indefinite bar in the middle ("loadingView").
QWidget *spinnerView();
// A rounded button in the theme's primary colour with a white icon and label.
QPushButton *textButton(const AppTheme &theme, Glyph glyph, const QString &label);

}  // namespace GalleryViews
