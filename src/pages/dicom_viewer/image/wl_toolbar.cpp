/*
 * Lays out the window/level band: a column holding a row of icon, window text, preset chip, Reset
 * and the presets button, with a hint line below it. The band decides nothing itself. Reset and
 * the presets button only emit signals, and showWindow shows whatever text, chip and Reset
 * visibility the caller passes. The preset menu is made on first use under the presets button and
 * reused by popupPresetMenu.
 */
#include "pages/dicom_viewer/image/wl_toolbar.h"

#include "pages/dicom_viewer/kit/bar_controls.h"
#include "shell/app_style.h"
#include "shell/icons.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

WlToolbar::WlToolbar(QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *column =
        BarControls::barColumn(this, QStringLiteral("wlToolbar"), "viewerWlBar", QMargins(12, 6, 8, 6), 2);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(Icon::Tonality, QColor::fromRgba(0xFFFFC107), 18));
    row->addWidget(icon);
    m_windowText = new QLabel(this);
    m_windowText->setObjectName(QStringLiteral("wlWindowText"));
    m_windowText->setTextFormat(Qt::PlainText);
    // A fixed-pitch font keeps the digits aligned as the values change during a drag.
    m_windowText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    AppStyle::setLook(m_windowText, "viewerWlText");
    row->addWidget(m_windowText);
    m_presetChip = new QLabel(this);
    m_presetChip->setObjectName(QStringLiteral("wlPresetChip"));
    m_presetChip->setTextFormat(Qt::PlainText);
    AppStyle::setLook(m_presetChip, "viewerPresetChip");
    row->addWidget(m_presetChip);
    // The stretch pushes Reset and the presets button to the right end.
    row->addStretch(1);
    m_reset = BarControls::pillButton(this, QStringLiteral("wlReset"), QStringLiteral("Reset"));
    // The click is forwarded straight on as a signal; the toolbar resets nothing itself.
    connect(m_reset, &QPushButton::clicked, this, &WlToolbar::resetRequested);
    row->addWidget(m_reset);
    m_presets = new QToolButton(this);
    m_presets->setObjectName(QStringLiteral("wlPresets"));
    m_presets->setToolTip(QStringLiteral("W/L Presets"));
    m_presets->setIcon(Icons::icon(Icon::Tune, Qt::white, 20));
    m_presets->setAutoRaise(true);
    m_presets->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 4px; }"));
    connect(m_presets, &QToolButton::clicked, this, &WlToolbar::presetsRequested);
    row->addWidget(m_presets);
    column->addLayout(row);
    auto *hint = new QLabel(QStringLiteral("Drag on image: horizontal = width, vertical = center"), this);
    hint->setObjectName(QStringLiteral("wlHint"));
    AppStyle::setLook(hint, "viewerHint");
    hint->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; }"));
    column->addWidget(hint);
}

void WlToolbar::showWindow(const QString &windowText, const std::optional<QString> &presetName, bool resetShown)
{
    m_windowText->setText(windowText);
    // With no preset named, the chip is hidden; its old text stays in place but is not seen.
    m_presetChip->setVisible(presetName.has_value());
    if (presetName) m_presetChip->setText(*presetName);
    m_reset->setVisible(resetShown);
}

QMenu *WlToolbar::presetMenu()
{
    if (!m_menu) {
        // The menu is parented to the presets button, so it is destroyed with that button.
        m_menu = new QMenu(m_presets);
        m_menu->setObjectName(QStringLiteral("wlPresetMenu"));
    }
    return m_menu;
}

void WlToolbar::popupPresetMenu()
{
    // The menu pops up at the button's bottom-left corner, mapped to global coordinates, so it
    // opens just below the button.
    presetMenu()->popup(m_presets->mapToGlobal(QPoint(0, m_presets->height())));
}
