#pragma once

// One source of the gallery page. The page keeps the app bar, the body host
// and the theme change; a source owns its fields and operations, puts its
// actions in the app bar, and owns its body for the page's life: a change
// updates the views it concerns.

#include "pages/gallery/kit/gallery_context.h"

#include <QObject>

class QHBoxLayout;
class QPushButton;

class GallerySource : public QObject {
    Q_OBJECT
public:
    GallerySource(const GalleryContext &context, QObject *parent) : QObject(parent), m_context(context) {}
    ~GallerySource() override = default;

    // The app bar's title for this source.
    virtual QString title() const = 0;
    // Its actions, added to the bar's row after the title; back is the
    // bar's back button.
    virtual void buildAppBar(QHBoxLayout *row, QPushButton *back) = 0;
    // The body, made once; the page puts it in its place.
    virtual QWidget *createBody() = 0;
    // Once the first frame is shown.
    virtual void start() = 0;
    // The state changed: the views it concerns follow.
    virtual void refresh() = 0;
    virtual void resized(int width) { Q_UNUSED(width); }
    // The theme changed: recolour the views in place.
    virtual void restyle() {}
    virtual void dispose() {}

protected:
    const GalleryContext &m_context;
};
