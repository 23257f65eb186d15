#pragma once

// The viewer's commands on screen: the app bar in its three forms, the
// Transform and More menus, the action keys, the deck under a tabletop fold
// and the DICOM info sheet.

#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class AnnotationController;
class DeckActionPanel;
struct DeckAction;
class QMenu;
class QToolButton;
class VideoView;
class View3dController;
class ViewerExport;
class ViewerLayout;
class WindowLevelController;

class ViewerAppBar : public QObject {
    Q_OBJECT
public:
    // The areas the commands reach.
    struct Areas {
        ViewerLayout &layout;
        WindowLevelController &windowLevel;
        AnnotationController &annotations;
        View3dController &view3d;
        VideoView &video;
        ViewerExport &exporter;
    };
    ViewerAppBar(const ViewerContext &context, Areas areas, QObject *parent = nullptr);

    // Brought in line with the model on every build.
    void _buildAppBar();
    void _buildDeck();
    QList<DeckAction> _deckActions();
    void _handleCompactTopBarAction(const QString &key);
    QCoro::Task<void> _showDicomInfo();
    void _showTransformMenu();
    void _showMoreMenu();
    // The open Transform or More menu, while it shows.
    QMenu *openCommandMenu() const;
    DeckActionPanel *deckPanel() const { return m_deckPanel; }

private:
    const ViewerContext &m_context;
    Areas m_areas;
    QList<QToolButton *> m_controls;  // the twelve, left to right
    QPointer<QMenu> m_menu;
    QList<QString> m_iconKeys;  // what each control's icon shows now
    DeckActionPanel *m_deckPanel = nullptr;
    QString m_deckSignature;  // the deck is rebuilt only when it changes
};
