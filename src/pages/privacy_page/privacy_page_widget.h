#pragma once

#include "pages/privacy_page/privacy_page_model.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class AppTheme;
class PageSkeleton;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
struct TextStyle;
enum class Icon;

// The about card, the privacy policy, the licences and the DCMTK
// attribution. On first run (requireAccept) it has no way back and ends with
// "I Accept"; opened from the settings page it has a back arrow instead.
// Built once; a new theme restyles the widgets in place.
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
    using StyleOf = std::function<TextStyle(const AppTheme &)>;
    using ColourOf = std::function<QColor(const AppTheme &)>;

    void _accept();
    void build();
    void buildBar(QVBoxLayout *column);
    void buildCards(QVBoxLayout *cards, QWidget *list);
    QWidget *buildAboutCard(QWidget *list);
    QWidget *buildPolicyCard(QWidget *list);
    QWidget *buildLicencesCard(QWidget *list);
    QWidget *buildDcmtkCard(QWidget *list);
    QWidget *buildContactCard(QWidget *list);
    void buildAcceptFooter(QVBoxLayout *column);
    void restyle();

    // A label whose text style the theme picks, restyled with the page.
    QLabel *text(const QString &value, StyleOf style, QWidget *parent, bool wrap = true);
    QLabel *icon(Icon kind, ColourOf colour, int size, QWidget *parent);
    QWidget *card(QWidget *parent);
    QVBoxLayout *iconHeading(Icon kind, const QString &title, StyleOf style, QWidget *card);

    bool m_requireAccept = false;
    std::unique_ptr<PrivacyPageModel> _model;
    PageSkeleton *m_skeleton = nullptr;
    QFrame *m_bar = nullptr;
    QToolButton *m_back = nullptr;
    QWidget *m_viewport = nullptr;
    QWidget *m_footer = nullptr;
    QPushButton *m_link = nullptr;
    QPushButton *m_acceptButton = nullptr;
    // What a theme changes, each with the part of the theme it shows.
    std::vector<std::function<void(const AppTheme &)>> m_restylers;
};
