// Annotations between the viewer and a real PACS through the real plug-in:
// a three-slice CT series with presentation states of its own program and
// another one stored in Orthanc, viewed from the gallery, shown, drawn over,
// saved, uploaded (and once refused by a wrong DICOM port), deleted locally
// and viewed again from an emptied viewing cache, every mark reading back
// as it was drawn.

#include "pages/dicom_viewer/persistence/annotation_source_banner.h"
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/series_download.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/pacs_server_manager.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/dicom_fixtures.h"
#include "support/free_port.h"
#include "support/level_rows.h"
#include "support/orthanc_harness.h"
#include "support/services_dicom_builder.h"
#include "support/viewer_harness.h"
#include "support/pacs_browser_probe.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

namespace {
const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");

// Returns the first visible top-level widget with this object name, cast to QDialog. It is null
// when no such widget is shown or the match is not a QDialog, so the upload waits can poll for a
// dialog appearing and then going away.
QDialog *shownDialog(const char *name)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String(name) && top->isVisible()) return qobject_cast<QDialog *>(top);
    return nullptr;
}

// One presentation state held by the PACS.
struct StoredState {
    // Read from the PACS's simplified tags of the stored instance, not from the parse. This tells
    // whether one particular state survived an upload.
    QString sopUid;
    // Taken from the plug-in's parseGsps JSON; it is empty when parsing fails, because the object
    // is then empty.
    QString contentLabel;
    // Compared with m_slices to tell which slice a stored state belongs to.
    QString referencedSop;
    QJsonArray annotations;
};

// A copy of the drawn-path fields that the round trip must keep. It is taken out of the layer so
// that comparisons do not depend on live path objects.
struct Mark {
    AnnotationTool tool;
    // Packed ARGB: the stored string "#ff2196f3" reads back as 0xFF2196F3.
    quint32 color;
    double stroke;
    double fontSize;
    // Empty for marks without text, and compared exactly in sameMarks, so an empty string would
    // not match an empty optional.
    std::optional<QString> text;
    // In slice pixel coordinates, not widget coordinates; viewerPoint converts the other way for
    // input.
    QList<QPointF> points;
};

// Keeps the layer's order, which sameMarks needs because it compares index by index.
QList<Mark> marksOf(const DrawnPathList &paths)
{
    QList<Mark> out;
    for (const DrawnPathPtr &p : paths) out << Mark{p->tool, p->color, p->strokeWidth, p->fontSize, p->text, p->points};
    return out;
}

// One-line text of a mark for failure messages: tool as an integer, colour in base 16 with field
// width 8 (space-padded when shorter), stroke, font size, the text or "-", then the points.
QString describe(const Mark &m)
{
    QStringList points;
    for (const QPointF &p : m.points) points << QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
    // The last arg takes both strings in one call, so a "%" sequence inside a mark's text is not
    // substituted a second time.
    return QStringLiteral("%1 #%2 %3 %4 %5 %6")
        .arg(int(m.tool))
        .arg(m.color, 8, 16)
        .arg(m.stroke)
        .arg(m.fontSize)
        .arg(m.text.value_or(QStringLiteral("-")), points.join(QLatin1Char(' ')));
}

// Compares position by position. On the first difference it writes a reason into why, which must
// not be null, and returns false. Stroke and font size use qFuzzyCompare, points an absolute
// tolerance, and the rest must be exactly equal.
bool sameMarks(const QList<Mark> &a, const QList<Mark> &b, QString *why)
{
    // A count mismatch is reported before any per-mark check, so lost or extra marks show as "N
    // marks, M expected".
    if (a.size() != b.size()) {
        *why = QStringLiteral("%1 marks, %2 expected").arg(a.size()).arg(b.size());
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        bool same = a[i].tool == b[i].tool && a[i].color == b[i].color && qFuzzyCompare(a[i].stroke, b[i].stroke) &&
                    qFuzzyCompare(a[i].fontSize, b[i].fontSize) && a[i].text == b[i].text &&
                    a[i].points.size() == b[i].points.size();
        // Points are checked only when all else matched. Each coordinate may differ by less than
        // 1e-3, which absorbs rounding on the way through storage but still catches any visible
        // shift.
        for (qsizetype k = 0; same && k < a[i].points.size(); ++k)
            same = std::abs(a[i].points[k].x() - b[i].points[k].x()) < 1e-3 &&
                   std::abs(a[i].points[k].y() - b[i].points[k].y()) < 1e-3;
        if (!same) {
            *why = QStringLiteral("mark %1: %2, expected %3").arg(i).arg(describe(a[i]), describe(b[i]));
            return false;
        }
    }
    return true;
}
}  // namespace

// One end-to-end test against a live PACS. The PACS harness lives for the whole case, while init
// and cleanup build and drop a viewer harness around each test function.
class TestViewerGspsOrthanc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip_showDrawSaveUploadDeleteAndReadBack();

private:
    // The gallery of the test's server at the series of the study.
    GalleryPageWidget *openGallery();
    // The series row's "View" on the gallery, and the viewer page that the
    // route it pushes built, at slice 1 in 2D.
    void viewFromGallery(DicomViewerWidgetState **viewer);
    // Asks the PACS for every PR instance of m_study, downloads each one and parses it with the
    // plug-in, so the test sees the states as any other client would.
    QList<StoredState> statesInStudy() const;
    // Maps a slice pixel point to widget coordinates, through the contain-fit placement and then
    // the current pan and zoom.
    QPointF viewerPoint(QPointF image) const;
    // Drives the state's annotation pointer handlers from one image point to another as a single
    // stroke.
    void drag(QPointF from, QPointF to, bool freehand = false);
    void tap(QPointF at);
    // Runs the toolbar's upload and waits for the end (the question or a message).
    void clickUpload();

    // Shared by all test functions; only m_env is rebuilt in init.
    OrthancHarness m_orthanc;
    // Rebuilt in init and reset in cleanup, so each test function gets its own services root,
    // annotation database directory and window.
    std::unique_ptr<ViewerHarness> m_env;
    // A guarded pointer, so later checks see null rather than a dangling page.
    QPointer<GalleryPageWidget> m_gallery;
    // Handed to the harness by address and reassigned in viewFromGallery. It becomes null when the
    // router destroys the page, which the final section waits on after pop.
    QPointer<DicomViewerWidget> m_page;
    // Fresh UIDs each run keep this study apart from anything else already stored in the PACS.
    QString m_study, m_series;
    QStringList m_slices;  // SOP UIDs, slice 1 first
};

void TestViewerGspsOrthanc::initTestCase()
{
    QVERIFY2(m_orthanc.attachOrStart(), qPrintable(m_orthanc.errorString()));
}

void TestViewerGspsOrthanc::init()
{
    // The viewer works through the plug-in channel, which is the path under test.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
    // Local annotation rows go to a database under this harness's services root, so every test
    // function starts with no saved rows.
    AnnotationStorageService::setDatabaseDirectoryForTesting(m_env->services().root() + QStringLiteral("/db"));
    // Both calls are awaited before the gallery is opened, so the serverId in the gallery route
    // names a server that is already known.
    syncWait(PacsServerManager::instance().load());
    syncWait(PacsServerManager::instance().addServer(m_orthanc.server()));
    // A fixed size gives viewerPoint a known layout. The window must be active so the key clicks
    // reach the text dialog.
    m_env->window()->resize(900, 900);
    m_env->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
}

void TestViewerGspsOrthanc::cleanup()
{
    // Pops a viewer left open and lets queued events run before the harness and its window are
    // destroyed.
    if (m_page) m_env->router()->pop();
    QTest::qWait(20);
    m_env.reset();
}

GalleryPageWidget *TestViewerGspsOrthanc::openGallery()
{
    // A failed cast leaves m_gallery null, and the method returns null so the caller's QVERIFY
    // fails.
    m_gallery = qobject_cast<GalleryPageWidget *>(m_env->push(
        QStringLiteral("Gallery"),
        {{QStringLiteral("source"), QStringLiteral("pacs")}, {QStringLiteral("serverId"), m_orthanc.server().id}}));
    if (!m_gallery) return nullptr;
    PacsBrowser *g = m_gallery->state()->pacs();
    // The page's own first patient query ends before the series query starts:
    // were it to start later, as the newer query it would take the page back
    // to the patients.
    if (!QTest::qWaitFor([&] { return probe(g)._orthancAvailable && !probe(g)._patients.isEmpty() && !probe(g)._isLoading; },
                         20000))
        return nullptr;
    // Queries the study's series directly instead of clicking through the patient and study rows.
    // Level 2 is what the browser reports once the series are listed.
    syncWait(g->_querySeries(m_study, QStringLiteral("Study")));
    return probe(g)._level == 2 ? m_gallery.data() : nullptr;
}

void TestViewerGspsOrthanc::viewFromGallery(DicomViewerWidgetState **viewer)
{
    *viewer = nullptr;
    QVERIFY(m_gallery);
    // On the second view this waits for the gallery to be the current page again after the viewer
    // is popped.
    QTRY_COMPARE(m_env->router()->currentPage(), m_gallery.data());
    const QList<SeriesRow> shown = m_gallery->state()->pacs()->shownSeries();
    int index = -1;
    // index stays -1 when the series is not among the shown rows.
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i).uid == m_series) index = i;
    QVERIFY(index >= 0);
    const LevelRow row = levelRow(m_gallery, "seriesRows", index);
    QVERIFY(row);
    const LevelButton view = levelButton(row, "viewSeries");
    QVERIFY(view);
    view->click();
    // The click pushes the route asynchronously; the assignment inside the wait also refreshes
    // m_page for the rest of the method.
    QTRY_VERIFY_WITH_TIMEOUT((m_page = qobject_cast<DicomViewerWidget *>(m_env->router()->currentPage())), 30000);

    // The route carries the first file, the server and the whole series,
    // all inside the series' folder of the viewing cache.
    const RouterState route = m_env->router()->currentState();
    QCOMPARE(route.name, QStringLiteral("DicomViewer"));
    const QStringList files = RouteStateExtensions::extraMap(route).value(QStringLiteral("filePaths")).toStringList();
    // One file for each of the three uploaded slices.
    QCOMPARE(files.size(), 3);
    QCOMPARE(route.queryParameters.value(QStringLiteral("filePath")).toString(), files.first());
    QCOMPARE(route.queryParameters.value(QStringLiteral("serverId")).toString(), m_orthanc.server().id);
    QCOMPARE(m_page->filePaths, std::optional<QStringList>(files));
    const QString folder = SeriesDownload::seriesFolder(SeriesDownload::viewingCache(), m_series);
    // Every file must sit directly in the series' folder of the viewing cache, the cache the final
    // section deletes.
    for (const QString &f : files) QCOMPARE(QFileInfo(f).absolutePath(), folder);

    DicomViewerWidgetState *s = m_page->state();
    QVERIFY(m_env->wait(ViewerHarness::Wait::image));
    // Three slices build a volume and show the planes; back to the 2D image,
    // as the app bar's MPR toggle does.
    QVERIFY(m_env->waitUntil(QStringLiteral("the series' volume"),
                             [&] { return s->_model->volumeId && !s->_model->mprBuilding; }));
    // Short pauses let queued UI updates settle around the switch back to 2D.
    QTest::qWait(50);
    // The change is made inside setState so the page reacts as it does to the toggle.
    s->setState([&] { s->_model->mprMode = false; });
    QTest::qWait(20);

    // The files come in the PACS's order; the bottom bar's slider goes to
    // slice 1, whose marks the rest is about.
    auto *slider = m_page->findChild<QSlider *>(QStringLiteral("seriesSlider"));
    QVERIFY(slider);
    // Steps the slider until slice 1 (InstanceNumber 1) is shown. The index already shown is
    // skipped, because setting it again would give no change to wait for. For example, with the
    // current image at index 0 and slice 1 at index 2, the loop sets 1, then 2, and stops.
    for (int i = 0; i < files.size() && s->_model->sopInstanceUid != m_slices[0]; ++i) {
        if (i == s->_model->seriesIndex) continue;
        slider->setValue(i);
        QVERIFY(m_env->waitUntil(QStringLiteral("slice %1 shown").arg(i), [&] {
            return !s->_model->isLoading && s->_model->currentFilePath == files.at(i) && s->_model->currentImage;
        }));
    }
    // The marks of the file shown come after its first frame.
    QVERIFY(m_env->waitUntil(QStringLiteral("the marks of the slice"), [&] { return s->persistence()._annotationSource.has_value(); },
                             10000));
    *viewer = s;
}

QList<StoredState> TestViewerGspsOrthanc::statesInStudy() const
{
    QList<StoredState> out;
    // The files live in a temporary folder removed when the method returns. parseGsps reads from a
    // path, so each instance is written to disk first.
    QTemporaryDir work;
    const QJsonObject query{{QStringLiteral("Level"), QStringLiteral("Instance")},
                            {QStringLiteral("Query"), QJsonObject{{QStringLiteral("StudyInstanceUID"), m_study},
                                                                  {QStringLiteral("Modality"), QStringLiteral("PR")}}}};
    // With Level Instance, /tools/find returns a JSON array of the ids of instances matching both
    // the study UID and modality PR.
    const QByteArray found = m_orthanc.post(QStringLiteral("/tools/find"), QJsonDocument(query).toJson());
    for (const QJsonValue &id : QJsonDocument::fromJson(found).array()) {
        const QString path = work.filePath(id.toString() + QStringLiteral(".dcm"));
        QFile file(path);
        // A failed write returns an empty list, which the caller's size checks then report.
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(m_orthanc.get(QStringLiteral("/instances/%1/file").arg(id.toString())));
        file.close();
        const QJsonObject tags =
            QJsonDocument::fromJson(m_orthanc.get(QStringLiteral("/instances/%1/simplified-tags").arg(id.toString()))).object();
        // A failed parse gives an empty string, hence an empty object. Such a state still counts
        // in the size but matches no slice.
        const QJsonObject parsed =
            QJsonDocument::fromJson(dcmtk_plugin::parseGsps(path).value_or(QString()).toUtf8()).object();
        out << StoredState{tags.value(QStringLiteral("SOPInstanceUID")).toString(),
                           parsed.value(QStringLiteral("contentLabel")).toString(),
                           parsed.value(QStringLiteral("referencedSOPInstanceUID")).toString(),
                           parsed.value(QStringLiteral("annotations")).toArray()};
    }
    return out;
}

QPointF TestViewerGspsOrthanc::viewerPoint(QPointF image) const
{
    DicomViewerWidgetState *s = m_page->state();
    // containFit gives the letterboxed rect and scale. With scale 10 and top-left (100,0), image
    // point (5,5) lands at (150,50) before the transform.
    const ViewerGeometry::ContainFit fit =
        ViewerGeometry::containFit(QSizeF(s->_model->currentImage->size()), s->viewerLayout()._viewerSize);
    // The controller's current matrix then applies pan and zoom, so input follows whatever view
    // the page has.
    return s->viewerLayout()._transformationController->value().map(fit.rect.topLeft() + image * fit.scale);
}

void TestViewerGspsOrthanc::drag(QPointF from, QPointF to, bool freehand)
{
    DicomViewerWidgetState *s = m_page->state();
    const QPointF a = viewerPoint(from), b = viewerPoint(to);
    // Pointer id 0 throughout; down, then the moves, then up make one stroke.
    s->_onAnnotationPointerDown(0, a);
    // A straight drag sends two moves, the midpoint and the end; a freehand drag sends six.
    const int steps = freehand ? 6 : 2;
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        // A bend on the way, so a freehand keeps more than a line.
        const QPointF bend = freehand ? QPointF(0, 40 * t * (1 - t)) : QPointF();
        s->_onAnnotationPointerMove(0, a + (b - a) * t + bend);
    }
    s->_onAnnotationPointerUp(0);
}

void TestViewerGspsOrthanc::tap(QPointF at)
{
    // A down and an up at one point, as one click of the current tool.
    m_page->state()->_onAnnotationPointerDown(0, viewerPoint(at));
    m_page->state()->_onAnnotationPointerUp(0);
}

void TestViewerGspsOrthanc::clickUpload()
{
    SmallIconBtn *button = m_page->state()->annotations().annotationToolbar()->uploadButton();
    // Fails if the toolbar hides or disables upload at this point.
    QVERIFY(button->isVisible() && button->enabledState());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    // The progress dialog must appear within 5 s and close within 30 s. The wait ends whatever the
    // outcome, leaving the question or the message to the caller.
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog("gspsUploadProgress"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!shownDialog("gspsUploadProgress"), 30000);
}

void TestViewerGspsOrthanc::roundTrip_showDrawSaveUploadDeleteAndReadBack()
{
    // The series and its presentation states, stored in the PACS.
    QTemporaryDir source;
    // The patient id below takes the last 8 characters of the study UID, so the gallery's patient
    // row belongs to this run.
    m_study = services_dicom::newUid();
    m_series = services_dicom::newUid();
    m_slices.clear();
    for (int i = 0; i < 3; ++i) {
        dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
        spec.sopClassUid = ctClass;
        spec.modality = QStringLiteral("CT");
        spec.studyInstanceUid = m_study;
        spec.seriesInstanceUid = m_series;
        spec.sopInstanceUid = services_dicom::newUid();
        spec.patientId = QStringLiteral("GSPS-") + m_study.right(8);
        // InstanceNumber 1..3 fixes which slice is "slice 1"; the PACS may list the files in
        // another order, which viewFromGallery handles.
        spec.attributes = {{QStringLiteral("InstanceNumber"), QString::number(i + 1)}};
        m_slices << spec.sopInstanceUid;
        const QString path = dicom_fixtures::writeImage(source.path(), QStringLiteral("slice%1.dcm").arg(i + 1), spec);
        QVERIFY(!path.isEmpty());
        QVERIFY(!m_orthanc.upload(path).isEmpty());
    }
    // The stored JSON form of two marks: colour as an "#AARRGGBB" string, and points as [x,y]
    // pairs in slice pixels.
    const QString olderSet =
        QStringLiteral("[{\"tool\":1,\"color\":\"#ff2196f3\",\"strokeWidth\":2,\"fontSize\":16,\"points\":[[5,5],[30,30]]},"
                       "{\"tool\":5,\"color\":\"#ffffeb3b\",\"strokeWidth\":2,\"fontSize\":20,\"points\":[[10,40]],"
                       "\"text\":\"old note\"}]");
    const QString older = source.filePath(QStringLiteral("older.dcm"));
    // A state made by the plug-in from slice1.dcm, found again below by its label and reference.
    dcmtk_plugin::createGsps(source.filePath(QStringLiteral("slice1.dcm")), olderSet, older);
    QVERIFY(!m_orthanc.upload(older).isEmpty());
    // Written without the plug-in, with another label and its own series, yet referencing slice 1:
    // uploads must leave it in place.
    services_dicom::PresentationState other;
    other.patientId = QStringLiteral("GSPS-") + m_study.right(8);
    other.studyUid = m_study;
    other.seriesUid = services_dicom::newUid();
    other.sopUid = services_dicom::newUid();
    other.contentLabel = QStringLiteral("OTHER_APP");
    other.referencedSeriesUid = m_series;
    other.referencedSopUids = {m_slices[0]};
    QVERIFY(services_dicom::writePresentationState(source.filePath(QStringLiteral("other.dcm")), other));
    QVERIFY(!m_orthanc.upload(source.filePath(QStringLiteral("other.dcm"))).isEmpty());
    // A plug-in state of slice 2; an upload from slice 1 must not touch it.
    const QString second = source.filePath(QStringLiteral("second.dcm"));
    dcmtk_plugin::createGsps(source.filePath(QStringLiteral("slice2.dcm")),
                             QStringLiteral("[{\"tool\":3,\"color\":\"#ff4caf50\",\"strokeWidth\":3,\"fontSize\":16,"
                                            "\"points\":[[2,2],[20,20]]}]"),
                             second);
    QVERIFY(!m_orthanc.upload(second).isEmpty());
    QList<StoredState> states = statesInStudy();
    QCOMPARE(states.size(), 3);
    QString olderSop, otherSop = other.sopUid, secondSop;
    // SOP UIDs of the plug-in's states are not known here, so they are found by label and
    // referenced slice.
    for (const StoredState &st : states) {
        if (st.contentLabel == QLatin1String("VELMORA_ANN") && st.referencedSop == m_slices[0]) olderSop = st.sopUid;
        if (st.referencedSop == m_slices[1]) secondSop = st.sopUid;
    }
    QVERIFY(!olderSop.isEmpty() && !secondSop.isEmpty());

    // Gallery, "View": the PACS's set of slice 1.
    QVERIFY(openGallery());
    DicomViewerWidgetState *s = nullptr;
    viewFromGallery(&s);
    QVERIFY(s);
    QCOMPARE(s->_model->sopInstanceUid, std::optional<QString>(m_slices[0]));
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("gsps")));
    QVERIFY2(s->persistence().annotationSourceBanner()->labelText().startsWith(QStringLiteral("PACS annotations (")),
             qPrintable(s->persistence().annotationSourceBanner()->labelText()));
    QVERIFY(s->viewerLayout().views().sourceBanner->isVisible());
    // olderSet as marks; the colour strings come back as packed numbers.
    const QList<Mark> olderMarks{
        {AnnotationTool::line, 0xFF2196F3, 2, 16, std::nullopt, {QPointF(5, 5), QPointF(30, 30)}},
        {AnnotationTool::text, 0xFFFFEB3B, 2, 20, QStringLiteral("old note"), {QPointF(10, 40)}}};
    QString why;
    QVERIFY2(sameMarks(marksOf(s->annotations().layer().paths()), olderMarks, &why), qPrintable(why));

    // Five new marks through the pointer handlers.
    s->annotations()._toggleAnnotation();
    QTest::qWait(20);
    // Set on the model directly; every new mark takes this colour.
    s->_model->annotationColor = 0xFF9C27B0;
    s->_model->currentTool = AnnotationTool::line;
    drag({8, 50}, {40, 56});
    s->_model->currentTool = AnnotationTool::rectangle;
    // Set after the line, so the line keeps the earlier stroke and the rectangle onward use 5.
    s->_model->strokeWidth = 5;
    drag({20, 10}, {44, 30});
    s->_model->currentTool = AnnotationTool::angle;
    // The angle is given as three taps, one point each.
    tap({50, 10});
    tap({40, 20});
    tap({55, 30});
    s->_model->currentTool = AnnotationTool::freehand;
    drag({5, 20}, {30, 22}, true);
    s->_model->currentTool = AnnotationTool::text;
    tap({12, 58});
    TextInputDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_page->findChild<TextInputDialog *>()) && dialog->isVisible());
    // The font size goes one step above the dialog's default.
    dialog->slider()->setValue(dialog->slider()->value() + 1);
    QTest::keyClicks(dialog->field(), QStringLiteral("Lesion \"A\""));
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // 2 loaded + 5 drawn = 7; indexes 2..6 are the new marks in drawing order.
    QTRY_COMPARE(s->annotations().layer().paths().size(), 7);
    // Any edit switches the source from the PACS to local.
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    const QList<Mark> shown = marksOf(s->annotations().layer().paths());
    QCOMPARE(shown[2].tool, AnnotationTool::line);
    QCOMPARE(shown[3].tool, AnnotationTool::rectangle);
    QCOMPARE(shown[4].tool, AnnotationTool::angle);
    QCOMPARE(shown[5].tool, AnnotationTool::freehand);
    QVERIFY(shown[5].points.size() > 3);
    QCOMPARE(shown[6].text, std::optional<QString>(QStringLiteral("Lesion \"A\"")));

    // The deferred save writes the rows.
    QTRY_VERIFY_WITH_TIMEOUT(!s->annotations().layer().isDirty(), 4000);
    QList<AnnotationData> rows;
    QTRY_COMPARE_WITH_TIMEOUT((rows = syncWait(AnnotationStorageService::instance().loadAnnotations(m_slices[0]))).size(),
                              qsizetype(7), 3000);
    QCOMPARE(rows[6].text, std::optional<QString>(QStringLiteral("Lesion \"A\"")));
    // Index 3 is the rectangle, the first mark drawn after the stroke became 5.
    QCOMPARE(rows[3].strokeWidth, 5.0);

    // Upload: the older state of slice 1 is replaced, the others stay.
    clickUpload();
    QDialog *question = nullptr;
    QTRY_VERIFY((question = shownDialog("uploadSuccessDialog")));
    states = statesInStudy();
    QStringList ownOfSlice1;
    bool otherKept = false, secondKept = false;
    for (const StoredState &st : states) {
        if (st.contentLabel == QLatin1String("VELMORA_ANN") && st.referencedSop == m_slices[0]) ownOfSlice1 << st.sopUid;
        otherKept |= st.sopUid == otherSop;
        secondKept |= st.sopUid == secondSop;
    }
    QCOMPARE(ownOfSlice1.size(), 1);
    // A new UID in place of the older one, with the total still 3, means the older state was
    // removed and replaced.
    QVERIFY(ownOfSlice1.first() != olderSop);
    QVERIFY(otherKept && secondKept);
    QCOMPARE(states.size(), 3);
    const QString uploaded = ownOfSlice1.first();
    // Keep Local closes the question and leaves the local rows as they are.
    question->findChild<QPushButton *>(QStringLiteral("keepLocalButton"))->click();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Annotations uploaded to ") + m_orthanc.server().displayName());

    // A wrong DICOM port with the right REST port: nothing replaced.
    PacsServer wrong = m_orthanc.server();
    // Only the DICOM port changes. The REST port stays right, so statesInStudy can still read the
    // PACS while the upload fails.
    wrong.port = freeTcpPort();
    syncWait(PacsServerManager::instance().updateServer(wrong));
    clickUpload();
    QTRY_VERIFY(m_env->messageText().startsWith(QStringLiteral("Upload failed")));
    QCOMPARE(m_env->messageColour(), QRgb(0xFFF44336));
    QVERIFY(!shownDialog("uploadSuccessDialog"));
    states = statesInStudy();
    QCOMPARE(states.size(), 3);
    // The state stored by the first upload is still there after the failed one.
    QVERIFY(std::any_of(states.begin(), states.end(), [&](const StoredState &st) { return st.sopUid == uploaded; }));

    // The right port again, and "Delete Local".
    syncWait(PacsServerManager::instance().updateServer(m_orthanc.server()));
    // Captured now to compare with what the PACS returns after local deletion.
    const QList<Mark> atUpload = marksOf(s->annotations().layer().paths());
    clickUpload();
    QTRY_VERIFY((question = shownDialog("uploadSuccessDialog")));
    question->findChild<QPushButton *>(QStringLiteral("deleteLocalButton"))->click();
    QTRY_COMPARE(m_env->messageText(), QStringLiteral("Local annotations deleted"));
    QCOMPARE(syncWait(AnnotationStorageService::instance().loadAnnotations(m_slices[0])).size(), 0);
    // Checked again after 3 s, so a late deferred save cannot bring the rows back unnoticed.
    QTest::qWait(3000);
    QCOMPARE(syncWait(AnnotationStorageService::instance().loadAnnotations(m_slices[0])).size(), 0);
    states = statesInStudy();
    QCOMPARE(states.size(), 3);

    // Back in the gallery with the viewing cache gone, "View" fetches
    // afresh and reads every mark back as it was drawn.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    const QString cache = SeriesDownload::viewingCache();
    // Deletes only a cache that lies under this harness's root.
    QVERIFY(cache.startsWith(m_env->services().root() + QLatin1Char('/')));
    QVERIFY(QDir(cache).removeRecursively());
    QVERIFY(!QFileInfo::exists(cache));
    viewFromGallery(&s);
    QVERIFY(s);
    QCOMPARE(s->persistence()._annotationSource, std::optional<QString>(QStringLiteral("gsps")));
    // With Delete Local done, the page holds no local paths.
    QVERIFY(s->persistence()._localPaths.isEmpty());
    QVERIFY2(sameMarks(marksOf(s->annotations().layer().paths()), atUpload, &why), qPrintable(why));
}

// QTEST_MAIN builds the QApplication the widgets need and runs the test slots.
QTEST_MAIN(TestViewerGspsOrthanc)
#include "tst_viewer_gsps_orthanc.moc"
