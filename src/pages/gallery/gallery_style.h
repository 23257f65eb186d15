#pragma once

// Colours and fonts that the browser's lists and the local-files list share.

#include "shell/app_theme.h"

#include <QColor>
#include <QFont>

namespace GalleryStyle {

// The colour seen through a layer of `over` at the given opacity.
inline QColor blend(const QColor &base, const QColor &over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

// Row text in the body typeface.
inline QFont rowFont(qreal pixelSize, int weight)
{
    return TextStyle{ThemeTypography::readexPro, pixelSize, weight, QColor(), {}}.font();
}

}  // namespace GalleryStyle
