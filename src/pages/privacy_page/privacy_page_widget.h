#pragma once

#include "pages/privacy_page/privacy_page_model.h"

#include <QCoro/QCoroTask>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

class PageSkeleton;
class QPushButton;
class QVBoxLayout;

// The about card, the privacy policy, the licences and the DCMTK
// attribution. On first run (requireAccept) it has no way back and ends with
// "I Accept"; opened from the settings page it has a back arrow instead.
class PrivacyPageWidget : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPageWidget(bool requireAccept, QWidget *parent = nullptr);
    ~PrivacyPageWidget() override;

    bool requireAccept() const { return m_requireAccept; }
    QString _version;  // the running program's version, empty until loaded

    static inline const QString iconResource = QStringLiteral(":/velmora/images/velmoraicon1024.png");
    static QPixmap appIcon();

    // What the licences row opens.
    void openLicenses();

private:
    QCoro::Task<> _loadVersion();
    void _accept();
    void build();

    bool m_requireAccept = false;
    std::unique_ptr<PrivacyPageModel> _model;
    QWidget *m_content = nullptr;
    QPushButton *m_acceptButton = nullptr;
    PageSkeleton *m_skeleton = nullptr;
};
