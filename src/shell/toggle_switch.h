#pragma once

// An on/off switch that shows a value and only asks for a change.

#include <QColor>
#include <QWidget>

class ToggleSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    bool value() const { return m_value; }
    // Sets what it shows; a click does not change it.
    void setValue(bool on);
    void setOnColour(const QColor &colour) { m_onColour = colour; update(); }
    QSize sizeHint() const override { return {44, 24}; }

Q_SIGNALS:
    // The user asked for the other state.
    void changeRequested(bool wanted);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_value = false;
    QColor m_onColour;
};
