#pragma once

// Small views the gallery's sources share: a centred message with a glyph,
// the spinner, the filled text button and the flat icon button.

#include "shell/icons.h"

#include <QColor>
#include <QString>

class QPushButton;
class QToolButton;
class QWidget;

namespace GalleryViews {

// A glyph, a wrapped centred text ("messageText") and an optional button.
QWidget *messageView(Icon glyph, int glyphSize, QColor glyphColour, const QString &text, QColor textColour,
                     QPushButton *button = nullptr);
// "loadingView": the indeterminate bar, centred.
QWidget *spinnerView();
// A filled button in the primary colour with a white glyph.
QPushButton *textButton(Icon glyph, const QString &label);
QToolButton *iconButton(Icon glyph, QColor colour, const QString &tooltip, QWidget *parent);

}  // namespace GalleryViews
