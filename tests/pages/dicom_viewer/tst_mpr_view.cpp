// The MPR view against a scripted plug-in that can hold its replies: when
// a volume is built, which slice replies are shown, joined builds, volumes
// freed once or when nobody keeps them, and the thumbnails' window.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "shell/transient_message.h"
#include "support/fake_channel_handler.h"
#include "support/log_capture.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QDialog>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QtTest>

namespace {
using viewer_replies::ctInfo;
using viewer_replies::grey;
using viewer_replies::volume;
// The channel methods that the fake is scripted with and whose calls the tests count.
const QString getSlice = QStringLiteral("getMprSlice");
const QString buildVolume = QStringLiteral("buildMprVolume");
const QString freeVolume = QStringLiteral("freeMprVolume");

// A coroutine that asks for a second build and sets *done when that request returns. Tests start
// it without awaiting and poll the flag, to see whether the request waits on a running build.
QCoro::Task<void> joinBuild(DicomViewerWidgetState *state, QStringList files, bool *done)
{
    co_await state->mpr()._tryBuildMprVolume(files);
    *done = true;
}

// Reads the top-left red value, so a grey reply's level identifies which reply is on screen. -1
// means no image.
int shown(const std::optional<QImage> &image)
{
    return image ? qRed(image->pixel(0, 0)) : -1;
}

// Filters the fake's recorded calls to one method, in the order they were sent.
QList<FakeChannelHandler::Call> callsOf(const FakeChannelHandler &fake, const QString &method)
{
    QList<FakeChannelHandler::Call> out;
    for (const auto &call : fake.calls())
        if (call.method == method) out << call;
    return out;
}
}  // namespace

class TestMprView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void seriesOfThree_buildsAtTheMiddleSlices();
    void twoFilesOrTwoFrames_noVolume_threeFramesBuild();
    void refusedOrEmptyBuild_staysIn2D();
    void staleSliceReplies_areDropped();
    void secondBuild_joinsTheFirst();
    void volumeArrivingAfterClose_isFreed();
    void closeDuringBuild_endsTheJoinedWaits();
    void build_stopsWhenNobodyWillSeeIt_data();
    void build_stopsWhenNobodyWillSeeIt();
    void close_freesOnce();
    void clampedScrollOrSameSlice_sendsNothing();
    void failedThumbnail_endsThatPlane();
    void thumbnailReload_olderRunStops();
    void crossLinkAndGestures();
    void withoutMaximisedPanel_commandsActOnNothing();
    void thumbnailStrip_ofThePlane_tapSetsTheSlice();
    void overlayTaps_angleAndText();
    void annotating_doubleClickLeavesTheMaximisedPanel();
    void failedSave_staysDirty_andSaysSo();

private:
    DicomViewerWidgetState *openSeries(int files);
    void waitBuilt(DicomViewerWidgetState *state);
    void closePage();

    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    QPointer<DicomViewerWidget> m_page;
};

void TestMprView::init()
{
    // A fresh harness per test, with the fake channel. m_page is handed over so the harness can
    // set the page it opens.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    // Defaults: every file is CT info, 2D frames are 0x10 grey, builds succeed with the helper's
    // volume, slices are 0x40 grey, and freeing answers nothing.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo());
    m_fake->replyWith(QStringLiteral("extractImage"), grey(0x10));
    m_fake->replyWith(buildVolume, volume());
    m_fake->replyWith(getSlice, grey(0x40));
    m_fake->script(freeVolume, FakeChannelHandler::Response::none());
}

void TestMprView::cleanup()
{
    // The QPointer is null once a test has closed the page itself, so the page is only closed when
    // still open.
    if (m_page) closePage();
    QTest::qWait(50);  // the close's save lands before its folder goes
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestMprView::openSeries(int files)
{
    QStringList paths;
    // Three files give /data/s0.dcm, /data/s1.dcm and /data/s2.dcm. Later tests open s1 as a file
    // of the series and /data/other.dcm as one outside it.
    for (int i = 0; i < files; ++i) paths << QStringLiteral("/data/s%1.dcm").arg(i);
    return m_env->openSeries(paths);
}

void TestMprView::closePage()
{
    QVERIFY(m_env->closePage());
}

void TestMprView::waitBuilt(DicomViewerWidgetState *state)
{
    // mprMode can be set before the three first slices land, so all three images are waited for as
    // well.
    QTRY_VERIFY(state->_model->mprMode);
    QTRY_VERIFY(state->_model->axialImage && state->_model->sagittalImage && state->_model->coronalImage);
}

void TestMprView::seriesOfThree_buildsAtTheMiddleSlices()
{
    DicomViewerWidgetState *state = openSeries(3);
    QVERIFY(state);
    waitBuilt(state);
    const DicomViewerModel &m = *state->_model;
    // A series of three files builds one volume from all three paths.
    QCOMPARE(callsOf(*m_fake, buildVolume).first().values.value(QStringLiteral("filePaths")).toList().size(), 3);
    QCOMPARE(m.volumeId, std::optional<qint64>(7));
    // The middles of a volume 5 deep, 4 wide and 6 high (the thumbnail counts below) are axial 2,
    // sagittal 2 and coronal 3.
    QCOMPARE(m.axialSlice, 2);
    QCOMPARE(m.sagittalSlice, 2);
    QCOMPARE(m.coronalSlice, 3);
    QCOMPARE(m.voxelSpacingZ, 2.0);
    QCOMPARE(m.volumeWindowWidth, 350.0);
    // The controls start from the volume's window; the requests still ask for the default.
    QCOMPARE(m.windowCenter, 50.0);
    QCOMPARE(m.windowWidth, 350.0);
    QVERIFY(!m.customWindow);
    const auto slices = callsOf(*m_fake, getSlice);
    for (int i = 0; i < 3; ++i) {
        // The first three slice requests are planes 0, 1 and 2 in order, at window centre 0.
        QCOMPARE(slices.at(i).values.value(QStringLiteral("plane")).toLongLong(), i);
        QCOMPARE(slices.at(i).values.value(QStringLiteral("windowCenter")).toDouble(), 0.0);
    }
    QCOMPARE(m_page->findChild<ViewerArea *>()->shownCase(), ViewerArea::Case::mpr);

    // Thumbnails of every slice of each plane, at the volume's window, also after the user's.
    QTRY_COMPARE(state->mpr()._axialThumbnails.size(), 5);
    QTRY_COMPARE(state->mpr()._sagittalThumbnails.size(), 4);
    QTRY_COMPARE(state->mpr()._coronalThumbnails.size(), 6);
    const auto all = callsOf(*m_fake, getSlice);
    // 3 first slices plus 5 + 4 + 6 thumbnails, with every thumbnail at the volume's window of 50
    // / 350.
    QCOMPARE(all.size(), 3 + 15);
    for (int i = 3; i < all.size(); ++i) {
        QCOMPARE(all.at(i).values.value(QStringLiteral("windowCenter")).toDouble(), 50.0);
        QCOMPARE(all.at(i).values.value(QStringLiteral("windowWidth")).toDouble(), 350.0);
    }
    // A window of the user's goes to the slices, never to the thumbnails.
    state->_model->customWindow = true;
    state->_model->windowCenter = 300;
    state->_model->windowWidth = 1500;
    m_fake->clearCalls();
    state->mpr()._reloadAllMprSlices();
    state->mpr()._loadMprThumbnails(1);
    QTRY_COMPARE(state->mpr()._sagittalThumbnails.size(), 4);
    const auto after = callsOf(*m_fake, getSlice);
    QCOMPARE(after.size(), 3 + 4);
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(after.at(i).values.value(QStringLiteral("windowCenter")).toDouble(), i < 3 ? 300.0 : 50.0);
}

void TestMprView::twoFilesOrTwoFrames_noVolume_threeFramesBuild()
{
    DicomViewerWidgetState *state = openSeries(2);
    QTRY_VERIFY(state->_model->currentImage);
    // The short wait gives a build request time to be sent, so a count of 0 means none was
    // started.
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(buildVolume), 0);
    closePage();

    // One file of two frames, the second case of the test's name, must not build either.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo(2));
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), QStringLiteral("/data/two.dcm")}}));
    QTRY_VERIFY(!m_page->state()->_model->isLoading);
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(buildVolume), 0);
    closePage();

    // One file of three frames builds, sending that single path.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo(3));
    m_page = qobject_cast<DicomViewerWidget *>(
        m_env->push(QStringLiteral("DicomViewer"), {{QStringLiteral("filePath"), QStringLiteral("/data/three.dcm")}}));
    waitBuilt(m_page->state());
    QCOMPARE(callsOf(*m_fake, buildVolume).first().values.value(QStringLiteral("filePaths")).toList(),
             QVariantList{QStringLiteral("/data/three.dcm")});
    // The first frame came first.
    QVERIFY(m_page->state()->_model->currentImage);
}

void TestMprView::refusedOrEmptyBuild_staysIn2D()
{
    m_fake->failWith(buildVolume, QStringLiteral("volume"), QStringLiteral("colour images make no volume"));
    // QTest fails the test if this expected debug line never arrives, so the refusal must also be
    // logged in this exact form.
    QTest::ignoreMessage(QtDebugMsg, "[MPR] buildMprVolume failed for 3 file(s): colour images make no volume");
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_COMPARE(m_fake->callCount(buildVolume), 1);
    QTRY_VERIFY(!state->_model->mprBuilding);
    QVERIFY(!state->_model->mprMode);
    QVERIFY(!state->_model->volumeId);
    closePage();

    // A null result is handled like a refusal: the view stays in 2D.
    m_fake->script(buildVolume, FakeChannelHandler::Response::none());
    QTest::ignoreMessage(QtDebugMsg, "[MPR] buildMprVolume failed for 4 file(s): null result");
    state = openSeries(4);
    QTRY_COMPARE(m_fake->callCount(buildVolume), 2);
    QTRY_VERIFY(!state->_model->mprBuilding);
    QVERIFY(!state->_model->mprMode);
    closePage();

    // A reply missing a value is not half stored; its volume is freed.
    QVariantMap broken = volume(9);
    // The id 9 is still readable, so the controller can free the volume that it will not use.
    broken.remove(QStringLiteral("sliceSpacing"));
    m_fake->replyWith(buildVolume, broken);
    QTest::ignoreMessage(QtDebugMsg,
                         "[MPR] buildMprVolume gave a reply that cannot be read: "
                         "Volume reply: \"sliceSpacing\" is missing");
    state = openSeries(3);
    QTRY_COMPARE(m_fake->callCount(freeVolume), 1);
    QCOMPARE(callsOf(*m_fake, freeVolume).first().values.value(QStringLiteral("volumeId")).toLongLong(), 9);
    QVERIFY(!state->_model->volumeId);
    QVERIFY(!state->_model->mprMode);
    // No geometry is stored from the broken reply, so the width stays 0.
    QCOMPARE(state->_model->volumeWidth, 0);
}

void TestMprView::staleSliceReplies_areDropped()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    QTRY_COMPARE(state->mpr()._coronalThumbnails.size(), 6);
    QTRY_COMPARE(state->mpr()._axialThumbnails.size(), 5);
    QTRY_COMPARE(state->mpr()._sagittalThumbnails.size(), 4);
    DicomViewerModel &m = *state->_model;

    // Held requests wait in order until released by index. release(1) below answers the newer,
    // slice-3 request first.
    m_fake->hold(getSlice);
    state->mpr()._setMprSlice(0, 1);
    state->mpr()._setMprSlice(0, 3);
    QCOMPARE(m_fake->heldCount(), 2);
    // The newer answers first; the older one, landing last, is not shown.
    m_fake->replyWith(getSlice, grey(0x33));
    m_fake->release(1);
    QTRY_COMPARE(shown(m.axialImage), 0x33);
    m_fake->replyWith(getSlice, grey(0x11));
    // The older slice-1 reply lands last and is dropped, so the axial picture and slice stay on 3.
    m_fake->release(0);
    QTest::qWait(20);
    QCOMPARE(shown(m.axialImage), 0x33);
    QCOMPARE(m.axialSlice, 3);

    // A preset while a reply is out: the reply at the old window is dropped.
    state->mpr()._loadMprSlice(1);
    m.customWindow = true;
    m.windowCenter = 500;
    m.windowWidth = 2000;
    state->mpr()._reloadAllMprSlices();
    QCOMPARE(m_fake->heldCount(), 4);
    m_fake->replyWith(getSlice, grey(0x55));
    m_fake->release(0);  // sagittal at the old window
    QTest::qWait(20);
    // The old-window reply is dropped, so sagittal still shows its first 0x40 picture.
    QCOMPARE(shown(m.sagittalImage), 0x40);
    m_fake->replyWith(getSlice, grey(0x66));
    while (m_fake->heldCount() > 0) m_fake->release(0);
    QTRY_COMPARE(shown(m.sagittalImage), 0x66);
    QCOMPARE(shown(m.axialImage), 0x66);

    // An error or a bad buffer keeps the picture.
    m_fake->hold(getSlice, false);
    QVariantMap bad = grey(0x77, 3, 3);
    // 5 bytes cannot fill a 3 x 3 slice, so the reply counts as a bad buffer.
    bad.insert(QStringLiteral("data"), QByteArray(5, 'x'));
    m_fake->replyWith(getSlice, bad);
    QCOMPARE(shown(m.coronalImage), 0x66);
    state->mpr()._setMprSlice(2, 0);
    QTest::qWait(20);
    QCOMPARE(shown(m.coronalImage), 0x66);
    m_fake->failWith(getSlice, QStringLiteral("mpr"), QStringLiteral("no slice"));
    state->mpr()._setMprSlice(2, 1);
    QTest::qWait(20);
    QCOMPARE(shown(m.coronalImage), 0x66);
    // After a refused slice, the slice index still moves to 1 while the picture stays as it was.
    QCOMPARE(m.coronalSlice, 1);
}

void TestMprView::secondBuild_joinsTheFirst()
{
    m_fake->hold(buildVolume);
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_COMPARE(m_fake->callCount(buildVolume), 1);
    QVERIFY(state->_model->mprBuilding);
    bool joinedDone = false;
    // The joined request sends no second build and only returns once the first build's reply is
    // released.
    joinBuild(state, QStringList{QStringLiteral("/data/mf.dcm")}, &joinedDone);
    QTest::qWait(10);
    QCOMPARE(m_fake->callCount(buildVolume), 1);
    QVERIFY(!joinedDone);
    m_fake->release(0);
    QTRY_VERIFY(joinedDone);
    waitBuilt(state);
    QCOMPARE(m_fake->callCount(buildVolume), 1);
    // Built once: no path builds again.
    state->mpr()._tryBuildMprVolume(QStringList{QStringLiteral("/data/s0.dcm"), QStringLiteral("/data/s1.dcm"), QStringLiteral("/data/s2.dcm")});
    QTest::qWait(10);
    QCOMPARE(m_fake->callCount(buildVolume), 1);
    QCOMPARE(m_fake->callCount(freeVolume), 0);
}

void TestMprView::volumeArrivingAfterClose_isFreed()
{
    m_fake->hold(buildVolume);
    openSeries(3);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    closePage();
    m_fake->release(0);
    // The late volume is freed exactly once, with its id 7, and never gets slices asked for it.
    QTRY_COMPARE(m_fake->callCount(freeVolume), 1);
    QCOMPARE(callsOf(*m_fake, freeVolume).first().values.value(QStringLiteral("volumeId")).toLongLong(), 7);
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(freeVolume), 1);
    QCOMPARE(m_fake->callCount(getSlice), 0);
}

void TestMprView::closeDuringBuild_endsTheJoinedWaits()
{
    m_fake->hold(buildVolume);
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    bool firstJoined = false;
    bool secondJoined = false;
    // Two waits join the one held build.
    joinBuild(state, QStringList{QStringLiteral("/data/mf.dcm")}, &firstJoined);
    joinBuild(state, QStringList{QStringLiteral("/data/mf.dcm")}, &secondJoined);
    QCOMPARE(m_fake->callCount(buildVolume), 1);

    // The build's reply is still out when the page goes: the waits end
    // anyway, after the page, and touch nothing of it.
    closePage();
    // The waits end on close, before the build's reply is released.
    QTRY_VERIFY(firstJoined && secondJoined);
    m_fake->release(0);
    QTRY_COMPARE(m_fake->callCount(freeVolume), 1);
    QCOMPARE(m_fake->callCount(getSlice), 0);
}

void TestMprView::build_stopsWhenNobodyWillSeeIt_data()
{
    QTest::addColumn<QString>("then");  // "close", or the file the page opens
    QTest::addColumn<bool>("stopped");
    QTest::newRow("the page closes") << QStringLiteral("close") << true;
    QTest::newRow("the page opens a file the build is not for") << QStringLiteral("/data/other.dcm") << true;
    QTest::newRow("the page opens a file of the series") << QStringLiteral("/data/s1.dcm") << false;
}

void TestMprView::build_stopsWhenNobodyWillSeeIt()
{
    QFETCH(QString, then);
    QFETCH(bool, stopped);
    // The cancel request is scripted to answer nothing, so only its sending and its values are
    // checked.
    const QString stop = QStringLiteral("cancelMprVolumeBuild");
    m_fake->script(stop, FakeChannelHandler::Response::none());
    m_fake->hold(buildVolume);
    DicomViewerWidgetState *state = openSeries(3);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    // The buildId sent with the build must come back unchanged in the cancel request.
    const QVariantMap asked = m_fake->heldValues().first();
    QVERIFY(asked.contains(QStringLiteral("buildId")));
    if (then == QLatin1String("close"))
        closePage();
    else
        state->_loadDicomFile(then);
    if (stopped) {
        QTRY_COMPARE(m_fake->callCount(stop), 1);
        QCOMPARE(callsOf(*m_fake, stop).first().values.value(QStringLiteral("buildId")), asked.value(QStringLiteral("buildId")));
    } else {
        QTest::qWait(20);
        QCOMPARE(m_fake->callCount(stop), 0);
    }
    // The fake builds anyway: a volume whose build was stopped is freed, not shown.
    m_fake->release(0);
    if (stopped) {
        QTRY_COMPARE(m_fake->callCount(freeVolume), 1);
        QTest::qWait(20);
        QCOMPARE(m_fake->callCount(getSlice), 0);
        // The check only runs if the page is still open, since in the close row its state is gone.
        if (m_page) QVERIFY(!state->_model->mprMode && !state->_model->volumeId && !state->_model->mprBuilding);
    } else {
        waitBuilt(state);
        QCOMPARE(m_fake->callCount(freeVolume), 0);
    }
    QCOMPARE(m_fake->callCount(stop), stopped ? 1 : 0);
}

void TestMprView::close_freesOnce()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    // Slice and thumbnail replies held while the page closes.
    m_fake->hold(getSlice);
    state->mpr()._setMprSlice(0, 0);
    // A second dispose and the page's close must not free the volume again.
    state->dispose();
    state->dispose();
    closePage();
    while (m_fake->heldCount() > 0) m_fake->release(0);
    QTRY_COMPARE(m_fake->callCount(freeVolume), 1);
    QTest::qWait(20);
    QCOMPARE(m_fake->callCount(freeVolume), 1);
    QCOMPARE(callsOf(*m_fake, freeVolume).first().values.value(QStringLiteral("volumeId")).toLongLong(), 7);
}

void TestMprView::clampedScrollOrSameSlice_sendsNothing()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    QTRY_COMPARE(state->mpr()._coronalThumbnails.size(), 6);
    QTRY_COMPARE(state->mpr()._axialThumbnails.size(), 5);
    QTRY_COMPARE(state->mpr()._sagittalThumbnails.size(), 4);
    m_fake->clearCalls();
    state->mpr()._mprScrollAccumulator = 0;
    // 80 px is 10 steps down from axial 2. It clamps at 0, and the one change sends a single
    // request.
    state->mpr()._onMprPanelScroll(0, 8 * 10);  // down: towards 0, clamped there
    QCOMPARE(state->_model->axialSlice, 0);
    QCOMPARE(m_fake->callCount(getSlice), 1);
    // Each of these leaves the slice unchanged: another scroll down at 0, -4 clamped to 0, 0
    // itself, and plane 7, which is not a plane. None sends anything.
    state->mpr()._onMprPanelScroll(0, 8 * 3);
    state->mpr()._setMprSlice(0, -4);
    state->mpr()._setMprSlice(0, 0);
    state->mpr()._setMprSlice(7, 1);
    QCOMPARE(m_fake->callCount(getSlice), 1);
    // 400 px up is 50 steps, clamped to the last axial slice, 4 of 5, with one request.
    state->mpr()._onMprPanelScroll(0, -8 * 50);  // up: to the last slice
    QCOMPARE(state->_model->axialSlice, 4);
    QCOMPARE(m_fake->callCount(getSlice), 2);
}

void TestMprView::failedThumbnail_endsThatPlane()
{
    m_fake->replyWith(getSlice, grey(0x40));
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    QTRY_COMPARE(state->mpr()._axialThumbnails.size(), 5);
    QTRY_COMPARE(state->mpr()._coronalThumbnails.size(), 6);
    QTRY_COMPARE(state->mpr()._sagittalThumbnails.size(), 4);
    // Reloading one plane: two answer, the third fails; the two stay, no fourth is asked.
    m_fake->hold(getSlice);
    state->mpr()._loadMprThumbnails(2);
    // A reload empties the plane's thumbnails before its first reply lands.
    QCOMPARE(state->mpr()._coronalThumbnails.size(), 0);
    m_fake->release(0);
    // Thumbnails are asked one at a time: each release is followed by exactly one new held
    // request.
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->release(0);
    QTRY_COMPARE(m_fake->heldCount(), 1);
    m_fake->failWith(getSlice, QStringLiteral("mpr"), QStringLiteral("gone"));
    m_fake->release(0);
    QTest::qWait(20);
    QCOMPARE(m_fake->heldCount(), 0);
    // The failure ends the run: nothing more is held, and the two earlier thumbnails are kept.
    QCOMPARE(state->mpr()._coronalThumbnails.keys(), (QList<qint64>{0, 1}));
}

void TestMprView::thumbnailReload_olderRunStops()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    MprController &mpr = state->mpr();
    QTRY_COMPARE(mpr._axialThumbnails.size(), 5);
    QTRY_COMPARE(mpr._coronalThumbnails.size(), 6);
    QTRY_COMPARE(mpr._sagittalThumbnails.size(), 4);
    // Two reloads of a plane: the first one's reply lands and is dropped, and it asks no more.
    m_fake->hold(getSlice);
    mpr._loadMprThumbnails(2);
    mpr._loadMprThumbnails(2);
    // Each run has sent its first request, and the older run's is index 0.
    QCOMPARE(m_fake->heldCount(), 2);
    m_fake->release(0);
    QTest::qWait(20);
    // The older run's reply is dropped and it asks for nothing more, leaving only the newer run's
    // request held.
    QCOMPARE(m_fake->heldCount(), 1);
    QVERIFY(mpr._coronalThumbnails.isEmpty());
    m_fake->hold(getSlice, false);
    m_fake->release(0);
    QTRY_COMPARE(mpr._coronalThumbnails.size(), 6);
    QCOMPARE(m_fake->heldCount(), 0);
}

void TestMprView::crossLinkAndGestures()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    // A larger window gives the panels room, so image boxes and margins exist.
    m_env->window()->resize(600, 800);
    QTest::qWait(20);
    DicomViewerModel &m = *state->_model;
    MprView *view = m_page->findChild<MprView *>();
    QVERIFY(view);
    MprPanel *axial = view->panel(0);
    QTRY_VERIFY(axial->isVisible() && axial->width() > 40);
    QCOMPARE(axial->content().slice, 2);
    QCOMPARE(axial->content().count, 5);

    // A click on the margin left of the box maps to its left edge, once the double-click time has passed.
    const QRectF box = axial->imageBox();
    // A margin is needed for the click below to land outside the box.
    QVERIFY(box.left() > 2 || box.top() > 2);
    const QPoint topLeftOutside = (box.topLeft() - QPointF(2, 2)).toPoint();
    QTest::mouseClick(axial, Qt::LeftButton, {}, topLeftOutside);
    // The tap is only handled once the double-click time has passed, so the slice is still 2 right
    // after the click.
    QCOMPARE(m.sagittalSlice, 2);
    // A point left of and above the box clamps to fraction (0, 0), which gives sagittal 0 and
    // coronal 0, as in crossLinking's margin row.
    QTRY_COMPARE(m.sagittalSlice, 0);
    QCOMPARE(m.coronalSlice, 0);
    QCOMPARE(m.axialSlice, 2);

    // A double click maximises without moving the cross, and leaves again.
    QTest::mouseDClick(axial, Qt::LeftButton, {}, box.center().toPoint());
    QCOMPARE(m.maximizedPanel, 0);
    // Waiting past the double-click time shows that the double click did not also act as a tap.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    QCOMPARE(m.sagittalSlice, 0);
    QVERIFY(!view->panel(1)->isVisible());
    QVERIFY(view->panel(0)->content().maximized);

    // A drag down of 20 px moves the axial slice two towards 0, 4 px left over.
    const QPoint start = axial->imageBox().center().toPoint();
    QTest::mousePress(axial, Qt::LeftButton, {}, start);
    QTest::mouseMove(axial, start + QPoint(0, 10));
    QTest::mouseMove(axial, start + QPoint(0, 20));
    QTest::mouseRelease(axial, Qt::LeftButton, {}, start + QPoint(0, 20));
    // 20 px down is two steps of 8 with 4 left over, taking axial from 2 to 0.
    QCOMPARE(m.axialSlice, 0);
    QCOMPARE(state->mpr()._mprScrollAccumulator, 4.0);
    // Two wheel notches up: two slices up.
    state->mpr()._mprScrollAccumulator = 0;
    // An angle delta of 240 is two 120-unit notches, and positive is up: axial goes from 0 to 2.
    QWheelEvent wheel(QPointF(start), axial->mapToGlobal(QPointF(start)), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(axial, &wheel);
    QCOMPARE(m.axialSlice, 2);
    QCOMPARE(axial->content().slice, 2);

    // A second double click restores the three-panel layout, -1.
    QTest::mouseDClick(axial, Qt::LeftButton, {}, start);
    QCOMPARE(m.maximizedPanel, -1);
    QTRY_VERIFY(view->panel(1)->isVisible());
}

void TestMprView::withoutMaximisedPanel_commandsActOnNothing()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    DicomViewerModel &m = *state->_model;
    // Annotating needs a maximised panel.
    state->annotations()._toggleAnnotation();
    QVERIFY(!m.annotationMode);
    TransientMessage *message = TransientMessage::current(m_page);
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("Double-tap a panel to maximize it before annotating"));

    // Reached by leaving the maximised panel with annotation mode on: the
    // commands must not reach the opened file's 2D list, unseen.
    DrawnPathPtr mark = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 2);
    mark->points = {QPointF(1, 1), QPointF(2, 2)};
    // The mark goes into the 2D layer, selected, so any command that reached that layer would
    // change it.
    state->annotations().layer().setMarks({mark});
    state->annotations().layer().setSelection({0});
    m.maximizedPanel = 0;
    state->annotations()._toggleAnnotation();
    QVERIFY(m.annotationMode);
    // Annotation mode stays on after the panel is left. build() then runs with no maximised panel.
    m.maximizedPanel = -1;
    state->build();
    state->annotations()._undoAnnotation();
    state->annotations()._deleteSelected();
    state->annotations()._clearAnnotations();
    state->annotations()._applyColorToSelected(0xFF00FF00);
    state->annotations()._applyStrokeToSelected(9);
    // None of the five commands removed, recoloured or restroked the mark, filled a redo stack, or
    // dirtied either layer.
    QCOMPARE(state->annotations().layer().paths().size(), 1);
    QCOMPARE(mark->color, 0xFFFFFFFFu);
    QCOMPARE(mark->strokeWidth, 2.0);
    QVERIFY(state->annotations().layer().redoStack().isEmpty());
    QVERIFY(!state->annotations().layer().isDirty());
    QVERIFY(!state->mprAnnotations().layer().isDirty());
}

void TestMprView::thumbnailStrip_ofThePlane_tapSetsTheSlice()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    QTRY_COMPARE(state->mpr()._sagittalThumbnails.size(), 4);
    QTRY_COMPARE(state->mpr()._coronalThumbnails.size(), 6);
    ThumbnailStrip *strip = state->mpr()._buildMprThumbnailStrip(1);
    // The sagittal strip holds slices 0 to 3 with the current slice, 2, highlighted.
    QCOMPARE(strip->keys(), (QList<qint64>{0, 1, 2, 3}));
    QCOMPARE(strip->highlighted(), std::optional<qint64>(2));
    QWidget *tile = strip->tile(0);
    QVERIFY(tile);
    m_fake->clearCalls();
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(state->_model->sagittalSlice, 0);
    // A tile tap sets that slice and sends exactly one slice request.
    QCOMPARE(m_fake->callCount(getSlice), 1);
    // The same strip serves the next plane asked for.
    QCOMPARE(state->mpr()._buildMprThumbnailStrip(2)->keys().size(), 6);
    QTest::mouseClick(strip->tile(5), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(state->_model->coronalSlice, 5);
    QCOMPARE(state->_model->sagittalSlice, 0);
}

void TestMprView::overlayTaps_angleAndText()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    m_env->window()->resize(600, 800);
    DicomViewerModel &m = *state->_model;
    MprView *view = m_page->findChild<MprView *>();
    MprPanel *coronal = view->panel(2);
    QTest::mouseDClick(coronal, Qt::LeftButton, {}, coronal->imageBox().center().toPoint());
    // Waiting past the double-click time lets the maximise settle before annotating starts.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 30);
    QCOMPARE(m.maximizedPanel, 2);
    state->annotations()._toggleAnnotation();
    MprAnnotationGestureOverlay *overlay = coronal->overlay();
    QTRY_VERIFY(overlay->isVisible());
    // Marks are stored under "plane:slice", the annotationKey format, here for the coronal plane.
    const QString key = QStringLiteral("2:%1").arg(m.coronalSlice);

    // Select drags nothing and taps pick nothing.
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(overlay, QPoint(60, 60));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(60, 60));
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(state->mprAnnotations().paths().value(key).isEmpty());

    // The third angle tap makes the angle; the tool and the selection stay.
    state->annotations()._selectTool(AnnotationTool::angle);
    for (QPoint at : {QPoint(10, 10), QPoint(40, 40), QPoint(10, 70)}) {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, at);
        // Each wait exceeds the double-click time, so the three clicks count as three taps, not
        // double clicks.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 10);
    }
    // Each tap lands once the double-click time has passed.
    QTRY_COMPARE(state->mprAnnotations().paths().value(key).size(), 1);
    QCOMPARE(state->mprAnnotations().paths().value(key).first()->tool, AnnotationTool::angle);
    QCOMPARE(state->mprAnnotations().paths().value(key).first()->points.size(), 3);
    // Finishing the angle clears the pending taps and selects nothing, while the tool and the
    // dirty flag remain.
    QVERIFY(state->mprAnnotations().layer().gesture().angleTaps().isEmpty());
    QCOMPARE(m.currentTool, AnnotationTool::angle);
    QVERIFY(state->mprAnnotations().layer().selection().isEmpty());
    QVERIFY(state->mprAnnotations().layer().isDirty());

    // Text: Cancel adds nothing; spaces are a text.
    state->annotations()._selectTool(AnnotationTool::text);
    for (const QString &typed : {QStringLiteral("ignored"), QStringLiteral("   ")}) {
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(30, 30));
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_page->findChild<QDialog *>(QStringLiteral("mprTextDialog"))) && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Add Text"));
        dialog->findChild<QLineEdit *>()->setText(typed);
        // The first text is cancelled and must add nothing. The second, three spaces, is added
        // untrimmed.
        const bool cancel = typed == QStringLiteral("ignored");
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == (cancel ? QStringLiteral("Cancel") : QStringLiteral("Add"))) button->click();
        QTRY_VERIFY(!m_page->findChild<QDialog *>(QStringLiteral("mprTextDialog")) ||
                    !m_page->findChild<QDialog *>(QStringLiteral("mprTextDialog"))->isVisible());
        QTest::qWait(20);
        QCOMPARE(state->mprAnnotations().paths().value(key).size(), cancel ? 1 : 2);
    }
    const DrawnPathPtr text = state->mprAnnotations().paths().value(key).last();
    QCOMPARE(text->text, std::optional<QString>(QStringLiteral("   ")));
    // A text mark made here gets a font size of 16.
    QCOMPARE(text->fontSize, 16.0);
}

void TestMprView::annotating_doubleClickLeavesTheMaximisedPanel()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    m_env->window()->resize(600, 800);
    DicomViewerModel &m = *state->_model;
    MprView *view = m_page->findChild<MprView *>();
    MprPanel *axial = view->panel(0);
    MprPanel *coronal = view->panel(2);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // As a mouse gives it: a click, then the double click and its release.
    const auto doubleClick = [](QWidget *widget, QPoint at) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    };
    const auto maximise = [&](MprPanel *panel) {
        doubleClick(panel, panel->imageBox().center().toPoint());
        QTest::qWait(interval + 30);
        // maximizedPanel is compared as qint64 with the panel's plane number.
        QCOMPARE(m.maximizedPanel, qint64(panel->plane()));
    };
    const auto dialog = [&] { return m_page->findChild<QDialog *>(QStringLiteral("mprTextDialog")); };
    maximise(axial);
    state->annotations()._toggleAnnotation();
    QTRY_VERIFY(axial->overlay()->isVisible());

    // Text: the double click leaves, and its first click opens no dialog.
    state->annotations()._selectTool(AnnotationTool::text);
    doubleClick(axial->overlay(), QPoint(30, 30));
    // The double click leaves the maximised panel at once.
    QCOMPARE(m.maximizedPanel, -1);
    QTest::qWait(interval + 50);
    // After the double-click time, the double click's first click still has not opened a text
    // dialog.
    QVERIFY(!dialog());

    // Angle: a tap left pending on one panel never joins the taps of the next.
    maximise(axial);
    QTRY_VERIFY(axial->overlay()->isVisible());
    state->annotations()._selectTool(AnnotationTool::angle);
    QTest::mouseClick(axial->overlay(), Qt::LeftButton, {}, QPoint(10, 10));
    QTRY_COMPARE(state->mprAnnotations().layer().gesture().angleTaps().size(), 1);
    doubleClick(axial->overlay(), QPoint(40, 40));
    QCOMPARE(m.maximizedPanel, -1);
    // Leaving the panel drops the one pending angle tap.
    QVERIFY(state->mprAnnotations().layer().gesture().angleTaps().isEmpty());
    maximise(coronal);
    QTRY_VERIFY(coronal->overlay()->isVisible());
    QTest::mouseClick(coronal->overlay(), Qt::LeftButton, {}, QPoint(20, 20));
    // The coronal panel's first tap counts as 1, not 2.
    QTRY_COMPARE(state->mprAnnotations().layer().gesture().angleTaps().size(), 1);
    QTest::qWait(interval + 10);
    // Waiting does not complete an angle from a single tap.
    QCOMPARE(state->mprAnnotations().layer().gesture().angleTaps().size(), 1);
    // No angle was saved on the axial slice or the coronal slice.
    QVERIFY(state->mprAnnotations().paths().value(QStringLiteral("0:%1").arg(m.axialSlice)).isEmpty());
    QVERIFY(state->mprAnnotations().paths().value(QStringLiteral("2:%1").arg(m.coronalSlice)).isEmpty());
}

void TestMprView::failedSave_staysDirty_andSaysSo()
{
    DicomViewerWidgetState *state = openSeries(3);
    waitBuilt(state);
    DicomViewerModel &m = *state->_model;
    MprPanel *axial = m_page->findChild<MprView *>()->panel(0);
    QTest::mouseDClick(axial, Qt::LeftButton, {}, axial->imageBox().center().toPoint());
    state->annotations()._toggleAnnotation();
    QTest::qWait(100);  // the slice's rows are read
    // A point that is no number: the store refuses the row.
    DrawnPathPtr broken = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 2);
    // A NaN coordinate makes the store refuse the row when it is saved.
    broken->points = {QPointF(0.1, 0.1), QPointF(qQNaN(), 0.2)};
    // The mark is appended straight into axial's list, and a save is scheduled before it is forced
    // now.
    state->mprAnnotations()._mprPathsForPlane(0).append(broken);
    state->mprAnnotations()._scheduleMprAnnotationSave();
    // The capture starts before the save, so the failure's log line is recorded.
    LogCapture log;
    state->mprAnnotations()._saveMprAnnotationsNow();
    // Under load the slice's read may still run, which holds the save back: wait for its failure.
    QTRY_VERIFY(log.containsPrefix(QStringLiteral("[MPR] saving the annotations of 0:2 failed: ")));
    QVERIFY(state->mprAnnotations().layer().isDirty());
    TransientMessage *message = TransientMessage::current(m_page);
    QVERIFY(message);
    QVERIFY(message->text().startsWith(QStringLiteral("Annotations not saved: ")));
    QCOMPARE(message->colour(), MessageColour::Red);
    // The failed save shows a red message and leaves the panel maximised.
    QCOMPARE(m.maximizedPanel, 0);
}

// Generates main for TestMprView. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp.
QTEST_MAIN(TestMprView)
#include "tst_mpr_view.moc"
