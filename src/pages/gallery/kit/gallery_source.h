#pragma once

// One source of the gallery page. The page keeps the app bar, the body host
// and the theme change; a source owns its fields and operations, puts its
// actions in the app bar and builds the body.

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
    // A new body for the page's width; the page replaces the old one after
    // this returns, so what must outlive the old body leaves it here.
    virtual QWidget *buildBody(int width) = 0;
    // Once the first frame is shown.
    virtual void start() = 0;
    // After every rebuild (floating buttons, the app bar's parts).
    virtual void afterRebuild() {}
    // True when the body built last no longer fits the width.
    virtual bool layoutChangesAt(int width) const { Q_UNUSED(width); return false; }
    virtual void resized(int width) { Q_UNUSED(width); }
    // The theme changed: recolour what the body does not rebuild.
    virtual void restyle() {}
    virtual void dispose() {}

protected:
    const GalleryContext &m_context;
};
