#pragma once

// Small views the gallery's sources share: a centred message with a glyph,
// the spinner, the filled text button and the flat icon button; and the
// parts of a source's views the theme colours.

#include "shell/icons.h"

#include <QColor>
#include <QString>

#include <functional>
#include <vector>

class AppTheme;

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
// A message view's text, in place.
void setMessage(QWidget *view, const QString &text);

// What a source's views take from the theme, set again in place when the
// theme changes (the views are made once, the theme changes under them).
class Themed {
public:
    using Part = std::function<void(const AppTheme &)>;
    using Colour = std::function<QColor(const AppTheme &)>;

    void add(Part part) { m_parts.push_back(std::move(part)); }
    void restyle(const AppTheme &theme) const;
    // A message view whose glyph and text take their colours from the theme.
    QWidget *message(Icon glyph, int glyphSize, Colour glyphColour, const QString &text, Colour textColour,
                     QPushButton *button = nullptr);

private:
    std::vector<Part> m_parts;
};

}  // namespace GalleryViews
