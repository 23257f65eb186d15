#pragma once

// The zoom and pan of the image view: one matrix and its change signal.
// Only gestures and the zoom actions change it; frames, files, modes and
// layouts leave it as it is.

#include <QObject>
#include <QTransform>

class TransformationController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QTransform &value() const { return m_value; }
    void setValue(const QTransform &value);
    // Entry (0,0) of the matrix: the scale.
    double scale() const { return m_value.m11(); }

Q_SIGNALS:
    void valueChanged();

private:
    QTransform m_value;
};
