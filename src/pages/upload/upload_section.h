#pragma once

#include <QWidget>

class AppTheme;
class QVBoxLayout;
class UploadPageWidgetState;

// A section of the upload page: a column of its own widgets over the page's
// model and server, restyled and refreshed by the page. Any change it makes
// that shows is announced, and the whole page refreshes, since one section
// shows what another changed (the files count is on the Upload button).
class UploadSection : public QWidget {
    Q_OBJECT
public:
    virtual void restyle(const AppTheme &theme) = 0;
    virtual void refresh() = 0;

Q_SIGNALS:
    void changed();

protected:
    UploadSection(UploadPageWidgetState *state, QWidget *parent);
    // The section's column, 12 pixels between its parts as between sections.
    QVBoxLayout *column() const { return m_column; }

    UploadPageWidgetState *m_state;

private:
    QVBoxLayout *m_column;
};
