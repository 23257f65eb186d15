#pragma once

// The window/level band over the image: the window in numbers, the chip of
// the chosen preset, Reset while a window of one's own is set, and the
// button that opens the preset menu.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

class WlToolbar : public QWidget {
    Q_OBJECT
public:
    explicit WlToolbar(QWidget *parent = nullptr);

    void showWindow(const QString &windowText, const std::optional<QString> &presetName, bool resetShown);
    // The preset menu, made on first use and kept under the presets button.
    QMenu *presetMenu();
    // Pops the menu up under the presets button.
    void popupPresetMenu();

    QLabel *windowText() const { return m_windowText; }
    QLabel *presetChip() const { return m_presetChip; }
    QPushButton *resetButton() const { return m_reset; }
    QToolButton *presetsButton() const { return m_presets; }

Q_SIGNALS:
    void resetRequested();
    void presetsRequested();

private:
    QLabel *m_windowText = nullptr;
    QLabel *m_presetChip = nullptr;
    QPushButton *m_reset = nullptr;
    QToolButton *m_presets = nullptr;
    QMenu *m_menu = nullptr;
};
