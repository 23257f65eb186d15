#pragma once

#include "pages/gallery/kit/gallery_lists.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QWidget>

// The facts under a row, laid out as a wrap, each an optional icon and a
// label cut with an ellipsis, drawn as plain text.
class PacsFacts : public QWidget {
    Q_OBJECT
public:
    static constexpr int iconSize = 14;
    static constexpr int gap = 4;         // icon to label
    static constexpr int spacing = 12;    // between facts
    static constexpr int runSpacing = 2;  // between lines

    explicit PacsFacts(QList<PacsFact> facts, QWidget *parent = nullptr);
    const QList<PacsFact> &facts() const { return m_facts; }

    // The height the facts take at the width with the font.
    static int measure(const QList<PacsFact> &facts, const QFont &font, int width);
    static int measure(const QList<PacsFact> &facts, const QFontMetrics &metrics, int width);
    // The same from the facts' widths (icon and label) and the line height.
    static QList<int> widths(const QList<PacsFact> &facts, const QFontMetrics &metrics);
    static int measure(const QList<int> &widths, int lineHeight, int width);
    static int lineHeight(const QFontMetrics &metrics);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return measure(m_facts, font(), width); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<PacsFact> m_facts;
};
