/*
 * Tests the 2D bottom bar (frame navigator, thumbnail strips, step buttons and cine controls)
 * against a fake channel rather than a real decoder. init registers canned replies for
 * loadDicomFile and extractImage describing a single CT frame, and tests that need more frames
 * replace both replies before opening a page. Widgets are found by object name anywhere under the
 * page. The tests check that syncing the navigator from the model emits no move signals, that the
 * slider, thumbnails and step buttons change the current frame or series file, and that cine
 * playback leaves only pause and speed active.
 */
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/frame_navigator.h"
#include "pages/dicom_viewer/image/image_controller.h"
#include "pages/dicom_viewer/kit/thumbnail_strip.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

namespace {
// Builds the text reply to loadDicomFile: fixed tag lines followed by one extra line, which tests
// use to set the frame count, as in "NumberOfFrames: 40".
QString infoWith(const QString &extra)
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: 1.1\nModality: CT\n") +
           extra + QLatin1Char('\n');
}

// The extractImage reply, whose totalFrames argument matches the NumberOfFrames given to infoWith.
QVariantMap greyFrame(qint64 totalFrames)
{
    return viewer_replies::grey(90, 4, 2, totalFrames);
}
}  // namespace

class TestViewerBottomBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void nearestKey();
    void navigator_showsTheModelWithoutReporting();
    void singleFrame_emptyBar();
    void multiFrame_stripSliderStepsPlayAndSpeed();
    void series_navigatorPlayAndSpeed();
    void cinePlaying_onlyPauseAndSpeedRespond();
    void videoInASeries_navigatorOnly();

private:
    DicomViewerWidgetState *openPage(const QString &path, const QStringList &series = {});
    // Searches all descendants of the page, returning nullptr when no child of that type has the
    // name.
    template <typename T>
    T *find(const QString &name) const
    {
        return m_page->findChild<T *>(name);
    }

    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerBottomBar::init()
{
    // Replies are registered before any page opens, so the first load already receives them.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QString()));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(1));
}

void TestViewerBottomBar::cleanup()
{
    m_env.reset();
    m_fake = nullptr;
}

DicomViewerWidgetState *TestViewerBottomBar::openPage(const QString &path, const QStringList &series)
{
    // Waits until loading finishes, rather than for the image as the plug-in test does.
    return m_env->open({path, series, {}}, ViewerHarness::Wait::loaded);
}

void TestViewerBottomBar::nearestKey()
{
    using ThumbnailStrips::nearestKey;
    // 4 is one away from 5 and two away from 2, so 5 wins; a key past the end gets the last key,
    // and an empty list gets no key.
    const QList<qint64> keys = {0, 2, 5, 7};
    QCOMPARE(nearestKey(keys, 1), std::optional<qint64>(0));  // a tie: the smaller
    QCOMPARE(nearestKey(keys, 6), std::optional<qint64>(5));
    QCOMPARE(nearestKey(keys, 4), std::optional<qint64>(5));
    QCOMPARE(nearestKey(keys, 40), std::optional<qint64>(7));
    QCOMPARE(nearestKey({}, 3), std::nullopt);
}

void TestViewerBottomBar::navigator_showsTheModelWithoutReporting()
{
    // Showing the model must never read as a move: a sync that reported one
    // would request the frame it shows.
    DicomViewerModel m;
    m.totalFrames = 8;
    m.currentFrame = 3;
    m.seriesFiles = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm")};
    m.seriesIndex = 1;
    FrameNavigator bar;
    QSignalSpy frameMoves(&bar, &FrameNavigator::frameSliderMoved);
    QSignalSpy seriesMoves(&bar, &FrameNavigator::seriesSliderMoved);
    // sync copies model values into the widgets without emitting frameSliderMoved or
    // seriesSliderMoved.
    bar.sync(m, {}, {});
    QVERIFY(bar.isVisible());
    // The maximum is totalFrames - 1: 8 frames give 0..7.
    QCOMPARE(bar.frameSlider()->maximum(), 7);
    QCOMPARE(bar.frameSlider()->value(), 3);
    QCOMPARE(bar.seriesSlider()->value(), 1);
    QCOMPARE(frameMoves.count(), 0);
    QCOMPARE(seriesMoves.count(), 0);

    // A value past the end shows clamped; the model keeps its own.
    m.currentFrame = 20;
    bar.sync(m, {}, {});
    QCOMPARE(bar.frameSlider()->value(), 7);
    QCOMPARE(frameMoves.count(), 0);

    // A direct slider change does emit, carrying the new value.
    bar.frameSlider()->setValue(5);
    QCOMPARE(frameMoves.count(), 1);
    QCOMPARE(frameMoves.at(0).at(0).toInt(), 5);

    // The MPR bar and the 3D panel take its place.
    m.mprMode = true;
    bar.sync(m, {}, {});
    QVERIFY(!bar.isVisible());
    m.mprMode = false;
    m.is3dMode = true;
    bar.sync(m, {}, {});
    QVERIFY(!bar.isVisible());
}

void TestViewerBottomBar::singleFrame_emptyBar()
{
    // The default replies describe a single frame, so the bar exists but stays hidden.
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/one.dcm"));
    FrameNavigator *bar = state->imageArea().navigator();
    QVERIFY(bar);
    QCOMPARE(find<QWidget>(QStringLiteral("bottomBar2d")), bar);
    QVERIFY(!bar->isVisible());
}

void TestViewerBottomBar::multiFrame_stripSliderStepsPlayAndSpeed()
{
    // Both replies are replaced before opening, so the page reads 40 frames.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 40")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(40));
    DicomViewerWidgetState *state = openPage(QStringLiteral("/data/multi.dcm"));
    FrameNavigator *bar = state->imageArea().navigator();
    QVERIFY(bar->isVisible());
    QVERIFY(!find<QWidget>(QStringLiteral("seriesNavigator"))->isVisible());
    ThumbnailStrip *strip = bar->frameStrip();
    QTRY_COMPARE(strip->keys().size(), 21);  // 0, 2, ..., 38 and the last
    QVERIFY(strip->isVisible());
    QCOMPARE(strip->highlighted(), std::optional<qint64>(0));
    QSlider *slider = bar->frameSlider();
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 39);
    // The label is one-based: frame 0 shows "1" out of "40".
    QCOMPARE(find<QLabel>(QStringLiteral("frameNumber"))->text(), QStringLiteral("1"));
    QCOMPARE(find<QLabel>(QStringLiteral("frameCount"))->text(), QStringLiteral("40"));
    QVERIFY(find<QToolButton>(QStringLiteral("previousFrame"))->isVisible());
    // At frame 0 previous is disabled while next is enabled.
    QVERIFY(!find<QToolButton>(QStringLiteral("previousFrame"))->isEnabled());
    QVERIFY(find<QToolButton>(QStringLiteral("nextFrame"))->isEnabled());
    QCOMPARE(find<QToolButton>(QStringLiteral("playCine"))->toolTip(), QStringLiteral("Play cine"));
    QCOMPARE(find<QPushButton>(QStringLiteral("cineSpeed"))->text(), QStringLiteral("15 fps"));

    // The slider and a thumbnail each show their frame.
    slider->setValue(12);
    // Retried because the change reaches the model through the channel asynchronously.
    QTRY_COMPARE(state->_model->currentFrame, 12);
    QCOMPARE(find<QLabel>(QStringLiteral("frameNumber"))->text(), QStringLiteral("13"));
    QCOMPARE(strip->highlighted(), std::optional<qint64>(12));
    // Clicking the thumbnail for frame 30 moves the model and the slider to it.
    QTest::mouseClick(strip->tile(30), Qt::LeftButton);
    QTRY_COMPARE(state->_model->currentFrame, 30);
    QCOMPARE(slider->value(), 30);
    QTest::mouseClick(find<QToolButton>(QStringLiteral("nextFrame")), Qt::LeftButton);
    QTRY_COMPARE(state->_model->currentFrame, 31);
    QCOMPARE(strip->highlighted(), std::optional<qint64>(30));  // 31 is between 30 and 32: the smaller
}

void TestViewerBottomBar::series_navigatorPlayAndSpeed()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    // Opens the first file with the full list, so the series navigator shows three positions,
    // 0..2.
    DicomViewerWidgetState *state = openPage(series.first(), series);
    QVERIFY(find<QWidget>(QStringLiteral("seriesNavigator"))->isVisible());
    ThumbnailStrip *strip = state->imageArea().navigator()->seriesStrip();
    QTRY_COMPARE(strip->keys().size(), 3);
    QCOMPARE(find<QLabel>(QStringLiteral("seriesNumber"))->text(), QStringLiteral("1"));
    QCOMPARE(find<QLabel>(QStringLiteral("seriesCount"))->text(), QStringLiteral("3"));
    QCOMPARE(find<QSlider>(QStringLiteral("seriesSlider"))->maximum(), 2);
    QVERIFY(!find<QToolButton>(QStringLiteral("previousFile"))->isEnabled());
    QVERIFY(find<QToolButton>(QStringLiteral("nextFile"))->isEnabled());
    // Single frames: no frame row or step buttons, but play and speed.
    QVERIFY(!find<QWidget>(QStringLiteral("frameRow"))->isVisible());
    QVERIFY(!find<QToolButton>(QStringLiteral("nextFrame"))->isVisible());
    QVERIFY(find<QToolButton>(QStringLiteral("playCine"))->isVisible());
    QVERIFY(find<QPushButton>(QStringLiteral("cineSpeed"))->isVisible());

    m_fake->clearCalls();
    find<QSlider>(QStringLiteral("seriesSlider"))->setValue(2);
    // Moving the series slider loads the third file and sets seriesIndex to 2.
    QTRY_COMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(2)));
    QCOMPARE(state->_model->seriesIndex, 2);
    // Waits for the load to end before checking that next is disabled at the last file.
    QTRY_VERIFY(!state->_model->isLoading);
    QVERIFY(!find<QToolButton>(QStringLiteral("nextFile"))->isEnabled());
    QCOMPARE(strip->highlighted(), std::optional<qint64>(2));
    QTest::mouseClick(strip->tile(0), Qt::LeftButton);
    QTRY_COMPARE(state->_model->currentFilePath, std::optional<QString>(series.at(0)));
    QCOMPARE(find<QSlider>(QStringLiteral("seriesSlider"))->value(), 0);
}

void TestViewerBottomBar::cinePlaying_onlyPauseAndSpeedRespond()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm"), QStringLiteral("/s/3.dcm")};
    // Each file in the series reports 5 frames, so both the frame strip and the series navigator
    // are shown.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), infoWith(QStringLiteral("NumberOfFrames: 5")));
    m_fake->replyWith(QStringLiteral("extractImage"), greyFrame(5));
    DicomViewerWidgetState *state = openPage(series.first(), series);
    QTRY_COMPARE(find<ThumbnailStrip>(QStringLiteral("frameStrip"))->keys().size(), 5);
    state->_model->cineFps = 1;  // slow: the test looks while it plays
    QTest::mouseClick(find<QToolButton>(QStringLiteral("playCine")), Qt::LeftButton);
    QVERIFY(state->_model->isCinePlaying);
    QCOMPARE(find<QToolButton>(QStringLiteral("playCine"))->toolTip(), QStringLiteral("Pause"));
    QVERIFY(!find<QToolButton>(QStringLiteral("previousFrame"))->isVisible());
    QVERIFY(!find<QToolButton>(QStringLiteral("nextFrame"))->isVisible());
    QVERIFY(!find<QSlider>(QStringLiteral("frameSlider"))->isEnabled());
    QVERIFY(!find<QSlider>(QStringLiteral("seriesSlider"))->isEnabled());
    QVERIFY(!find<QToolButton>(QStringLiteral("nextFile"))->isEnabled());
    QVERIFY(!find<ThumbnailStrip>(QStringLiteral("frameStrip"))->tile(3)->isEnabled());
    QVERIFY(find<QPushButton>(QStringLiteral("cineSpeed"))->isEnabled());
    // At 1 fps the cine would not step within 20 ms, so frame 0 here shows that the click on the
    // disabled tile was ignored.
    QTest::mouseClick(find<ThumbnailStrip>(QStringLiteral("frameStrip"))->tile(3), Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(state->_model->currentFrame, 0);
    // A second click pauses playback and enables the frame slider again.
    QTest::mouseClick(find<QToolButton>(QStringLiteral("playCine")), Qt::LeftButton);
    QVERIFY(!state->_model->isCinePlaying);
    QVERIFY(find<QSlider>(QStringLiteral("frameSlider"))->isEnabled());
    QCOMPARE(find<QToolButton>(QStringLiteral("playCine"))->toolTip(), QStringLiteral("Play cine"));
}

void TestViewerBottomBar::videoInASeries_navigatorOnly()
{
    const QStringList series = {QStringLiteral("/s/1.dcm"), QStringLiteral("/s/2.dcm")};
    DicomViewerWidgetState *state = openPage(series.first(), series);
    // Marks the page as a video and rebuilds it, so the bar is laid out again from the changed
    // model.
    state->_model->isVideo = true;
    state->build();
    QVERIFY(find<QWidget>(QStringLiteral("seriesNavigator"))->isVisible());
    // With a video, the frame block is hidden and only the series navigator remains.
    QVERIFY(!find<QWidget>(QStringLiteral("frameBlock"))->isVisible());
}

QTEST_MAIN(TestViewerBottomBar)
#include "tst_viewer_bottom_bar.moc"
