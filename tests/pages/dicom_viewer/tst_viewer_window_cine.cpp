#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image_canvas.h"
#include "pages/dicom_viewer/viewer_area.h"
#include "pages/dicom_viewer/window_level.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/settings_pages_env.h"
#include "support/viewer_replies.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

using namespace WindowLevel;

namespace {
QString infoWith(const QString &extra)
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: 1.1\nModality: CT\n") +
           extra + QLatin1Char('\n');
}

QVariantMap greyFrame(qint64 totalFrames = 1)
{
    return viewer_replies::grey(9, 2, 2, totalFrames);
}

QStringList names(const QList<Preset> &list)
{
    QStringList out;
    for (const Preset &p : list) out << p.name;
    return out;
}
}  // namespace

class TestViewerWindowCine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void drag_data();
    void drag();
    void presetOrder();
    void timerMs();

    void wlDrag_rendersOnceWhenItEnds();
    void presets_chipResetAndMenu();
    void wlMode_excludesAnnotationMode();
    void cine_loopsFramesAndStepsStopAtTheEnds();
    void cine_seriesWrapsToTheFirstFile();
    void cine_oneChainAfterRestartAndSpeedChange();
    void speedDialog_applyAndCancel();

private:
    DicomViewerWidgetState *openPage(const QString &path, const QStringList &series = {});

    std::unique_ptr<SettingsPagesEnv> m_env;
    std::unique_ptr<FakeChannelHandler> m_fake;
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerWindowCine::init()
{
    m_env = std::make_unique<SettingsPagesEnv>();
    m_fake = std::make_unique<FakeChannelHandler>();
    RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
    AnnotationStorageService::setDatabaseDirectoryForTesting(m_env->services().root());
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QString()));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame());
}

void TestViewerWindowCine::cleanup()
{
    m_env.reset();
    m_fake.reset();
    AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
}

DicomViewerWidgetState *TestViewerWindowCine::openPage(const QString &path, const QStringList &series)
{
    QVariant extra;
    if (!series.isEmpty()) {
        QVariantList list;
        for (const QString &file : series) list << file;
        extra = QVariantMap{{QStringLiteral("filePaths"), list}};
    }
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), path}}, extra));
    if (!m_page) return nullptr;
    DicomViewerWidgetState *state = m_page->state();
    QTest::qWaitFor([state] { return !state->_model->isLoading; }, 5000);
    return state;
}

void TestViewerWindowCine::drag_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("newCenter");
    QTest::addColumn<double>("newWidth");
    QTest::newRow("right and down") << 40.0 << 400.0 << 10.0 << 5.0 << 20.0 << 440.0;
    QTest::newRow("far left") << 40.0 << 400.0 << -500.0 << 0.0 << 40.0 << 1.0;
    QTest::newRow("far right") << 40.0 << 400.0 << 5000.0 << 0.0 << 40.0 << 16000.0;
    QTest::newRow("centre unclamped") << 40.0 << 400.0 << 0.0 << 100000.0 << -399960.0 << 400.0;
    QTest::newRow("from the file's own window") << 0.0 << 0.0 << -3.0 << 0.0 << 0.0 << 1.0;
}

void TestViewerWindowCine::drag()
{
    QFETCH(double, center);
    QFETCH(double, width);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, newCenter);
    QFETCH(double, newWidth);
    const Window next = dragged({center, width}, dx, dy);
    QCOMPARE(next.center, newCenter);
    QCOMPARE(next.width, newWidth);
}

void TestViewerWindowCine::presetOrder()
{
    QCOMPARE(presets().size(), 15);
    const QStringList ct = {"CT Abdomen", "CT Bone",  "CT Brain",      "CT Chest", "CT Liver",
                            "CT Lung",    "CT Mediastinum", "CT Soft Tissue", "CT Stroke", "CT Subdural",
                            "MR Brain",   "MR Brain Wide",  "MR DWI",   "MR T1",    "MR T2/FLAIR"};
    QCOMPARE(names(orderedPresets(QStringLiteral("CT"))), ct);
    QCOMPARE(names(orderedPresets(std::nullopt)), ct);
    const QStringList mr = names(orderedPresets(QStringLiteral("mr")));
    QCOMPARE(mr.mid(0, 5), ct.mid(10, 5));
    QCOMPARE(mr.mid(5), ct.mid(0, 10));
    QCOMPARE(presetNamed(QStringLiteral("CT Stroke"))->width, 8.0);
    QVERIFY(!presetNamed(QStringLiteral("Nope")));
    QCOMPARE(windowText(false, 0, 0), QStringLiteral("Default W/L"));
    QCOMPARE(windowText(true, -600, 1600), QStringLiteral("WC: -600  WW: 1600"));
    QCOMPARE(windowText(true, 39.6, 400.4), QStringLiteral("WC: 40  WW: 400"));
}

void TestViewerWindowCine::timerMs()
{
    QCOMPARE(cineIntervalMs(7), 143);
    QCOMPARE(cineIntervalMs(1), 1000);
    QCOMPARE(cineIntervalMs(15), 67);
    QCOMPARE(cineIntervalMs(24), 42);
    QCOMPARE(cineIntervalMs(60), 17);
}

void TestViewerWindowCine::wlDrag_rendersOnceWhenItEnds()
{
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    state->_toggleWLMode();
    QVERIFY(state->_model->wlMode);
    state->_frameCache.insert(0, QImage(1, 1, QImage::Format_RGBA8888));
    m_fake->clearCalls();
    ImageCanvas *canvas = state->views().area->image->canvas;
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(canvas, QPoint(97, 100));  // within the slop
    QTest::mouseMove(canvas, QPoint(88, 100));  // a drag: 9 left
    QCOMPARE(state->_model->windowWidth, 1.0);
    QCOMPARE(state->_model->windowCenter, 0.0);
    QTest::mouseMove(canvas, QPoint(98, 105));  // 10 right, 5 down
    QCOMPARE(state->_model->windowWidth, 41.0);
    QCOMPARE(state->_model->windowCenter, -20.0);
    QVERIFY(state->_model->customWindow);
    auto *text = m_page->findChild<QLabel *>(QStringLiteral("wlWindowText"));
    QVERIFY(text && text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("WC: -20  WW: 41"));
    QVERIFY(m_page->findChild<QPushButton *>(QStringLiteral("wlReset"))->isVisible());
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 0);  // nothing rendered during the drag
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(98, 105));
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(-20.0));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowWidth")), QVariant(41.0));
    QVERIFY(state->_frameCache.isEmpty());
    // A tap renders nothing.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::qWait(5);
    QCOMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
}

void TestViewerWindowCine::presets_chipResetAndMenu()
{
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    state->_toggleWLMode();
    auto *text = m_page->findChild<QLabel *>(QStringLiteral("wlWindowText"));
    auto *chip = m_page->findChild<QLabel *>(QStringLiteral("wlPresetChip"));
    auto *reset = m_page->findChild<QPushButton *>(QStringLiteral("wlReset"));
    QCOMPARE(text->text(), QStringLiteral("Default W/L"));
    QVERIFY(!chip->isVisible() && !reset->isVisible());
    QVERIFY(m_page->findChild<QLabel *>(QStringLiteral("wlHint"))->isVisible());
    QCOMPARE(m_page->findChildren<QLabel *>(QStringLiteral("wlWindowText")).size(), 1);

    // The menu: CT first, a check on the applied preset, values on the right.
    auto *presetsButton = m_page->findChild<QToolButton *>(QStringLiteral("wlPresets"));
    QCOMPARE(presetsButton->toolTip(), QStringLiteral("W/L Presets"));
    QTest::mouseClick(presetsButton, Qt::LeftButton);
    auto *menu = m_page->findChild<QMenu *>(QStringLiteral("wlPresetMenu"));
    QTRY_VERIFY(menu && menu->isVisible());
    QCOMPARE(menu->actions().size(), 15);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("CT Abdomen\t40/400"));
    QAction *lung = nullptr;
    for (QAction *a : menu->actions())
        if (a->data().toString() == QStringLiteral("CT Lung")) lung = a;
    QVERIFY(lung && !lung->isChecked());
    m_fake->clearCalls();
    lung->trigger();
    menu->hide();
    QCOMPARE(state->_model->windowCenter, -600.0);
    QCOMPARE(state->_model->windowWidth, 1600.0);
    QCOMPARE(state->_model->wlPresetName, std::optional<QString>(QStringLiteral("CT Lung")));
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(-600.0));
    QVERIFY(chip->isVisible());
    QCOMPARE(chip->text(), QStringLiteral("CT Lung"));
    QCOMPARE(text->text(), QStringLiteral("WC: -600  WW: 1600"));
    QTest::mouseClick(presetsButton, Qt::LeftButton);
    QTRY_VERIFY(menu->isVisible());
    for (QAction *a : menu->actions()) QCOMPARE(a->isChecked(), a->data().toString() == QStringLiteral("CT Lung"));
    menu->hide();

    // A drag removes the chip; an unknown name changes nothing.
    state->_onWLPointerMove(QPointF(1, 0));
    QVERIFY(!chip->isVisible());
    state->_applyWLPreset(QStringLiteral("No Such Preset"));
    QCOMPARE(state->_model->windowWidth, 1604.0);

    // Reset: the file's own window again.
    m_fake->clearCalls();
    QTest::mouseClick(reset, Qt::LeftButton);
    QCOMPARE(text->text(), QStringLiteral("Default W/L"));
    QVERIFY(!state->_model->customWindow && !state->_model->wlPresetName);
    QTRY_COMPARE(m_fake->callCount(QStringLiteral("extractImage")), 1);
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowCenter")), QVariant(0.0));
    QCOMPARE(m_fake->lastCall().values.value(QStringLiteral("windowWidth")), QVariant(0.0));
}

void TestViewerWindowCine::wlMode_excludesAnnotationMode()
{
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/a.dcm"));
    state->_model->annotationMode = true;
    state->_toggleWLMode();
    QVERIFY(state->_model->wlMode && !state->_model->annotationMode);
    state->_toggleWLMode();
    QVERIFY(!state->_model->wlMode);
    QVERIFY(!state->views().wlToolbar->isVisible());
}

void TestViewerWindowCine::cine_loopsFramesAndStepsStopAtTheEnds()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 10")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(10));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    QCOMPARE(state->_model->totalFrames, 10);
    state->_loadFrame(QStringLiteral("/data/multi.dcm"), 9);
    QTRY_COMPARE(state->_model->currentFrame, 9);
    state->_nextFrame();  // no wrap-around
    QTest::qWait(10);
    QCOMPARE(state->_model->currentFrame, 9);
    state->_previousFrame();
    QTRY_COMPARE(state->_model->currentFrame, 8);
    state->_loadFrame(QStringLiteral("/data/multi.dcm"), 9);
    QTRY_COMPARE(state->_model->currentFrame, 9);

    state->_setCineFps(60);
    state->_startCine();
    QVERIFY(state->_model->isCinePlaying && state->_model->cineStarted);
    QTRY_COMPARE(state->_model->currentFrame, 0);  // 9 wraps to 0
    QTRY_VERIFY(state->_frameCache.contains(1));   // one frame ahead
    state->_toggleCine();
    QVERIFY(!state->_model->isCinePlaying);
    QVERIFY(state->_model->cineStarted);
    const qint64 stopped = state->_model->currentFrame;
    QTest::qWait(60);
    QCOMPARE(state->_model->currentFrame, stopped);

    // A single frame and no series: cine does not start.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QString()));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(1));
    state->_loadDicomFile(QStringLiteral("/data/single.dcm"));
    QTRY_VERIFY(!state->_model->isLoading);
    state->_startCine();
    QVERIFY(!state->_model->isCinePlaying);
}

void TestViewerWindowCine::cine_seriesWrapsToTheFirstFile()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    DicomViewerWidgetState *state = openPage(series.first(), series);
    state->_nextInstance();
    state->_nextInstance();
    QTRY_COMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(2)));
    QTRY_VERIFY(!state->_model->isLoading);
    state->_nextInstance();  // no wrap-around
    QCOMPARE(state->_model->seriesIndex, 2);
    state->_setCineFps(60);
    state->_startCine();
    QTRY_COMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(0)));
    QCOMPARE(state->_model->seriesIndex, 0);
    state->_stopCine();
    QTRY_VERIFY(!state->_model->isLoading);
    state->_previousInstance();  // no wrap-around either
    QCOMPARE(state->_model->seriesIndex, 0);
}

void TestViewerWindowCine::cine_oneChainAfterRestartAndSpeedChange()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    DicomViewerWidgetState *state = openPage(series.first(), series);
    m_fake->hold(QStringLiteral("loadDicomFile"));
    state->_setCineFps(60);
    state->_startCine();
    QTRY_COMPARE(m_fake->heldCount(), 1);  // a step in flight
    state->_startCine();                   // restarted meanwhile
    state->_setCineFps(30);                // and its speed changed
    QTest::qWait(60);
    QCOMPARE(m_fake->heldCount(), 2);  // the new run's first step
    m_fake->release(0);                // the old step completes: it re-arms nothing
    for (int round = 0; round < 4; ++round) {
        QTest::qWait(80);
        QCOMPARE(m_fake->heldCount(), 1);  // one chain: one step at a time
        m_fake->release(0);
    }
    state->_stopCine();
    m_fake->hold(QStringLiteral("loadDicomFile"), false);
    while (m_fake->heldCount() > 0) m_fake->release(0);
}

void TestViewerWindowCine::speedDialog_applyAndCancel()
{
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 4")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(4));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    state->_startCine();
    QCOMPARE(state->_cineTimer->interval(), 67);

    state->_showFpsDialog();
    QDialog *dialog = m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"));
    QTRY_VERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Playback Speed"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fpsValue"))->text(), QStringLiteral("15 FPS"));
    dialog->findChild<QSlider *>(QStringLiteral("fpsSlider"))->setValue(42);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fpsSliderLabel"))->text(), QStringLiteral("42 fps"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!m_page->findChild<QDialog *>(QStringLiteral("fpsDialog")) ||
                !m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"))->isVisible());
    QCOMPARE(state->_model->cineFps, 15.0);
    QTest::qWait(1);

    state->_showFpsDialog();
    QTRY_VERIFY((dialog = m_page->findChild<QDialog *>(QStringLiteral("fpsDialog"))) && dialog->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("fpsChip30")), Qt::LeftButton);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("fpsValue"))->text(), QStringLiteral("30 FPS"));
    QCOMPARE(dialog->findChild<QSlider *>(QStringLiteral("fpsSlider"))->value(), 30);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
    QTRY_COMPARE(state->_model->cineFps, 30.0);
    QTRY_VERIFY(state->_cineTimer && state->_cineTimer->interval() == 33);  // the pace changes at once
    QVERIFY(state->_model->isCinePlaying);
    state->_stopCine();
}

QTEST_MAIN(TestViewerWindowCine)
#include "tst_viewer_window_cine.moc"
