// The toolbar's edit commands on the two surfaces that keep marks of their
// own: the 2D image and the maximised MPR panel's slice. One table gives each
// command's list, selection, redo stack and save afterwards on both; where
// the surfaces differ by design, the row says so.

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/mpr/mpr_controller.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QtTest>

namespace {

// The marks in play: A, B and C on the surface, R undone earlier.
struct Marks {
    // Marks are named by which object they are: key() compares the shared pointers, and all four
    // marks have identical points, colour and stroke, so only identity tells them apart.
    QMap<QString, DrawnPathPtr> byName;

    // Every mark starts white (0xFFFFFFFF) with stroke 2. The colour and stroke checks in
    // commandOnEachSurface compare the unselected mark B against these values.
    Marks()
    {
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("R")}) {
            DrawnPathPtr mark = makeDrawnPath(AnnotationTool::line, 0xFFFFFFFF, 2);
            mark->points = {QPointF(0.1, 0.1), QPointF(0.2, 0.3)};
            byName.insert(name, mark);
        }
    }
    DrawnPathList list(const QString &names) const
    {
        DrawnPathList out;
        // Each character picks one mark in order, so "ABC" gives A, B, C. A letter not in byName
        // yields a null pointer from value().
        for (const QChar name : names) out << byName.value(QString(name));
        return out;
    }
    QString names(const DrawnPathList &list) const
    {
        QString out;
        // A mark that is not one of the four is written as "?", so a copied or foreign mark makes
        // the comparison fail instead of dropping out of the string.
        for (const DrawnPathPtr &mark : list) out += byName.key(mark, QStringLiteral("?"));
        return out;
    }
};

// undoOnNothing issues the same undo call as undo, but commandOnEachSurface starts it from an
// empty list and no selection.
enum class Command { undo, undoOnNothing, redo, deleteSelected, clear, color, stroke };

}  // namespace

// Registers Command so the data table can hold it and QFETCH can read it back.
Q_DECLARE_METATYPE(Command)

class TestAnnotationCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void commandOnEachSurface_data();
    void commandOnEachSurface();
    void mprRedo_landsOnTheSliceShownNow();

private:
    // The surface ready for commands, annotation mode on; its marks,
    // selection and redo stack as given.
    void openImage();
    // Opens a three-file series, then double-clicks the axial panel to maximise it, and only then
    // turns annotation mode on, so the marks belong to that panel's slice.
    void openMaximisedMpr();
    DicomViewerWidgetState *state() const { return m_env->state(); }
    // Picks the MPR controller's layer or the 2D controller's layer. Commands still go through the
    // 2D controller on both surfaces.
    AnnotationLayer &surfaceLayer(bool mpr);
    // On the MPR surface, the marks are read as those stored for panel 0's current slice, not as
    // the layer's own list.
    DrawnPathList surfaceMarks(bool mpr);
    void putMarks(bool mpr, const DrawnPathList &marks, const IndexSet &selection, const DrawnPathList &redo);

    std::unique_ptr<ViewerHarness> m_env;
    // A QPointer that the harness fills, so cleanup can tell whether the page still exists before
    // closing it.
    QPointer<DicomViewerWidget> m_page;
};

void TestAnnotationCommands::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    FakeChannelHandler &fake = m_env->fake();
    // Each named channel request gets a canned reply: CT info on load, a flat grey 2D image, a
    // volume, and grey MPR slices. freeMprVolume gets no reply.
    fake.replyWith(QStringLiteral("loadDicomFile"), viewer_replies::ctInfo());
    fake.replyWith(QStringLiteral("extractImage"), viewer_replies::grey(0x10));
    fake.replyWith(QStringLiteral("buildMprVolume"), viewer_replies::volume());
    fake.replyWith(QStringLiteral("getMprSlice"), viewer_replies::grey(0x40));
    fake.script(QStringLiteral("freeMprVolume"), FakeChannelHandler::Response::none());
}

void TestAnnotationCommands::cleanup()
{
    // The page is closed only while it still exists; a failed close fails the test.
    if (m_page) QVERIFY(m_env->closePage());
    QTest::qWait(50);  // the close's save lands before its folder goes
    m_env.reset();
}

void TestAnnotationCommands::openImage()
{
    QVERIFY(m_env->openEmpty());
    QImage image(64, 48, QImage::Format_RGBA8888);
    image.fill(QColor(40, 40, 40));
    // The image and UID are written straight into the model and then built, so no file load is
    // needed for the 2D surface.
    state()->_model->currentImage = image;
    state()->_model->sopInstanceUid = QStringLiteral("1.2.3");
    state()->build();
    // The toggle assumes annotation mode starts off; the QVERIFY after it catches the case where
    // it does not.
    state()->annotations()._toggleAnnotation();
    QVERIFY(state()->_model->annotationMode);
}

void TestAnnotationCommands::openMaximisedMpr()
{
    QVERIFY(m_env->openSeries({QStringLiteral("/data/s0.dcm"), QStringLiteral("/data/s1.dcm"),
                               QStringLiteral("/data/s2.dcm")},
                              ViewerHarness::Wait::planes));
    MprPanel *axial = m_page->findChild<MprView *>()->panel(0);
    // Double-clicking the centre of the image box maximises panel 0. QTRY_COMPARE polls until the
    // model reports it.
    QTest::mouseDClick(axial, Qt::LeftButton, {}, axial->imageBox().center().toPoint());
    QTRY_COMPARE(state()->_model->maximizedPanel, 0);
    state()->annotations()._toggleAnnotation();
    QVERIFY(state()->_model->annotationMode);
    QTest::qWait(100);  // the slice's stored rows (none) are read
}

AnnotationLayer &TestAnnotationCommands::surfaceLayer(bool mpr)
{
    return mpr ? state()->mprAnnotations().layer() : state()->annotations().layer();
}

DrawnPathList TestAnnotationCommands::surfaceMarks(bool mpr)
{
    return mpr ? state()->mprAnnotations()._mprPathsOf(0) : state()->annotations().layer().paths();
}

void TestAnnotationCommands::putMarks(bool mpr, const DrawnPathList &marks, const IndexSet &selection,
                                      const DrawnPathList &redo)
{
    AnnotationLayer &layer = surfaceLayer(mpr);
    // Marks, selection and redo stack are set directly, so every row starts from the same state
    // without drawing.
    layer.setMarks(marks);
    layer.setSelection(selection);
    layer.setRedoStack(redo);
    // Clearing the dirty flag and stopping the save makes isDirty afterwards reflect only the
    // command under test.
    layer.setDirty(false);
    layer.stopSave();
}

void TestAnnotationCommands::commandOnEachSurface_data()
{
    QTest::addColumn<bool>("mpr");
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("marksAfter");
    QTest::addColumn<IndexSet>("selectionAfter");
    QTest::addColumn<QString>("redoAfter");
    QTest::addColumn<bool>("dirtyAfter");
    // From A B C selected at 0 and 2, R on the redo stack.
    for (const bool mpr : {false, true}) {
        const char *on = mpr ? "mpr" : "image";
        // The image keeps what is still in the list; the MPR drops the selection.
        QTest::addRow("%s: undo", on) << mpr << Command::undo << "AB" << (mpr ? IndexSet{} : IndexSet{0}) << "RC"
                                      << true;
        // Nothing to undo: the image still schedules its save, the MPR does not.
        QTest::addRow("%s: undo on nothing", on) << mpr << Command::undoOnNothing << "" << IndexSet{} << "R" << !mpr;
        // Redo pops R back onto the end, giving ABCR, and leaves the selection at {0, 2}.
        QTest::addRow("%s: redo", on) << mpr << Command::redo << "ABCR" << IndexSet{0, 2} << "" << true;
        // The image's deleted marks can be redone, the MPR's cannot.
        QTest::addRow("%s: delete", on) << mpr << Command::deleteSelected << "B" << IndexSet{}
                                        << (mpr ? "R" : "RCA") << true;
        // Clear pushes C, B and A in that order after R, giving "RCBA", on both surfaces.
        QTest::addRow("%s: clear", on) << mpr << Command::clear << "" << IndexSet{} << "RCBA" << true;
        QTest::addRow("%s: colour", on) << mpr << Command::color << "ABC" << IndexSet{0, 2} << "R" << true;
        QTest::addRow("%s: stroke", on) << mpr << Command::stroke << "ABC" << IndexSet{0, 2} << "R" << true;
    }
}

void TestAnnotationCommands::commandOnEachSurface()
{
    QFETCH(bool, mpr);
    QFETCH(Command, command);
    QFETCH(QString, marksAfter);
    QFETCH(IndexSet, selectionAfter);
    QFETCH(QString, redoAfter);
    QFETCH(bool, dirtyAfter);
    if (mpr)
        openMaximisedMpr();
    else
        openImage();
    // A failed QVERIFY inside a helper returns only from that helper, so the test stops here
    // itself.
    if (QTest::currentTestFailed()) return;
    const Marks marks;
    const bool nothing = command == Command::undoOnNothing;
    // The undoOnNothing row starts with no marks and no selection but keeps R on the redo stack,
    // which must survive the undo.
    putMarks(mpr, nothing ? DrawnPathList{} : marks.list(QStringLiteral("ABC")), nothing ? IndexSet{} : IndexSet{0, 2},
             marks.list(QStringLiteral("R")));

    // The 2D controller receives the commands for both surfaces; which layer changes depends on
    // which surface is open.
    AnnotationController &commands = state()->annotations();
    switch (command) {
    case Command::undo:
    case Command::undoOnNothing: commands._undoAnnotation(); break;
    case Command::redo: commands._redoAnnotation(); break;
    case Command::deleteSelected: commands._deleteSelected(); break;
    case Command::clear: commands._clearAnnotations(); break;
    case Command::color: commands._applyColorToSelected(0xFF00FF00); break;
    case Command::stroke: commands._applyStrokeToSelected(5); break;
    }

    const AnnotationLayer &layer = surfaceLayer(mpr);
    QCOMPARE(marks.names(surfaceMarks(mpr)), marksAfter);
    QCOMPARE(layer.selection(), selectionAfter);
    QCOMPARE(marks.names(layer.redoStack()), redoAfter);
    QCOMPARE(layer.isDirty(), dirtyAfter);
    // Colour and stroke reach the selected marks only, and become the next mark's.
    const bool colour = command == Command::color, stroke = command == Command::stroke;
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        // B sits at index 1, outside the selection {0, 2}, so it must keep white and stroke 2.
        const bool selected = name != QLatin1String("B");
        QCOMPARE(marks.byName[name]->color, colour && selected ? 0xFF00FF00u : 0xFFFFFFFFu);
        QCOMPARE(marks.byName[name]->strokeWidth, stroke && selected ? 5.0 : 2.0);
    }
    // The applied colour and stroke also become the model's current ones, for the next mark drawn.
    if (colour) QCOMPARE(state()->_model->annotationColor, 0xFF00FF00u);
    if (stroke) QCOMPARE(state()->_model->strokeWidth, 5.0);
    // The toolbar shows the surface's state.
    state()->build();
    QVERIFY(commands.annotationToolbar());
    const AnnotationEdits::ToolbarState shown = commands.annotationToolbar()->model().state;
    QCOMPARE(shown.hasAnnotations, !marksAfter.isEmpty());
    QCOMPARE(shown.hasSelection, !selectionAfter.isEmpty());
    QCOMPARE(shown.canRedo, !redoAfter.isEmpty());
}

void TestAnnotationCommands::mprRedo_landsOnTheSliceShownNow()
{
    openMaximisedMpr();
    if (QTest::currentTestFailed()) return;
    const Marks marks;
    putMarks(true, marks.list(QStringLiteral("AB")), {}, {});
    // The slice shown before the undo; the redone mark must not return to it.
    const qint64 first = state()->_model->axialSlice;
    // Undo takes B from slice first onto the redo stack. The slice then moves to first + 1 before
    // the redo.
    state()->annotations()._undoAnnotation();
    state()->mpr()._setMprSlice(0, first + 1);
    QTRY_COMPARE(state()->_model->axialSlice, first + 1);
    state()->annotations()._redoAnnotation();
    // Stored marks are keyed "panel:slice", for example "0:12". Slice first keeps only A, while B
    // lands on the slice now shown.
    QCOMPARE(marks.names(state()->mprAnnotations().paths().value(QStringLiteral("0:%1").arg(first))),
             QStringLiteral("A"));
    QCOMPARE(marks.names(state()->mprAnnotations()._mprPathsOf(0)), QStringLiteral("B"));
    QVERIFY(state()->mprAnnotations().layer().redoStack().isEmpty());
}

QTEST_MAIN(TestAnnotationCommands)
#include "tst_annotation_commands.moc"
