// Screenshots of mask editing on the merged room: the masks panel with three
// painted masks (one disabled), its popups, and a brush stroke, an
// auto-masked fill and a radial gradient shown as green and red overlays.
#include "MaskPictures.h"
#include "MaskToolHost.h"

#include "GuiTestSupport.h"
#include "ui/editing/MaskPanel.h"
#include "ui/editing/MasksPanel.h"

#include "ui_MaskPanel.h"
#include "ui_MasksPanel.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The three strokes on masks 1, 2 and 3 of the room, through the tools.
void paintThree(MaskToolHost& host)
{
    // The strokes are given in picture coordinates, and each point is mapped to view coordinates
    // before reaching the host.
    const auto view = [&](double x, double y) { return host.mapFromImage(QPointF(x, y)); };
    host.setCurrentMask(1);
    // A brush stroke of one press, twelve moves stepping 40 pixels right along a sine curve, and a
    // release. For example, k = 1 gives (130, 360 − 90·sin 0.35), about (130, 329).
    host.tool = MaskToolHost::BrushTool;
    host.size = 3;
    host.hardness = 0.5f;
    host.press(view(90, 360));
    for (int k = 1; k <= 12; ++k)
        host.move(view(90 + 40 * k, 360 - 90 * std::sin(k * 0.35)));
    host.release(view(570, 300));

    host.setCurrentMask(2);
    host.tool = MaskToolHost::FillTool;
    // autoMask and autoMaskTolerance are set on the Tool base of the host. Auto-mask is switched
    // off after the click so the radial gradient on mask 3 is drawn without it.
    host.Tool::autoMask = true;
    host.Tool::autoMaskTolerance = 0.75f;
    host.click(view(330, 60)); // the wooden ceiling: the walls take part, the white curtains not
    host.Tool::autoMask = false;

    host.setCurrentMask(3);
    host.tool = MaskToolHost::RadialTool;
    host.press(view(480, 250));
    host.move(view(600, 250));
    host.release(view(600, 250));
    // The radial gradient is finished explicitly after its release, completing the third mask.
    host.finishToolOperation(false);
}

} // namespace

TEST(MasksScreenshot, PanelAndPopups)
{
    // Grabbing widgets needs a display, so runs without one skip the test.
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots are taken on a display";
    auto picture = MaskPictures::room();
    ASSERT_TRUE(picture);
    MaskToolHost host(picture, QSize(800, 600));

    MasksPanel panel;
    auto preset = std::make_shared<Preset>(QStringLiteral("Screenshot"));
    panel.setPreset(preset, false, false);
    // The panel reads thumbnails from the same small image the host paints on. The masks exist
    // before the painting, so updateThumbnails(false) is called afterwards to show the strokes.
    panel.setImage(host.smallImage);
    for (int i = 0; i < 3; ++i)
        panel.form()->newButton->click();
    paintThree(host);
    panel.updateThumbnails(false);
    // Rows: masks 3, 2, 1; names and the second disabled, as a user leaves them.
    const char* names[] = {"Light", "Ceiling", "Floor"};
    // Rows are newest first (masks 3, 2, 1), so row r gets names[r - 1].
    for (int r = 1; r <= 3; ++r) {
        MaskPanel* row = panel.row(r);
        // Closes the open name editor and shows the label and separator, so each row looks as it
        // does after editing.
        row->form()->lineEdit->clearFocus();
        MaskPanel::renameCallback(row, QString::fromLatin1(names[r - 1]));
        row->form()->label->setText(QString::fromLatin1(names[r - 1]));
        row->form()->widget->hide();
        row->form()->label->show();
        row->form()->separator->show();
    }
    // Disables row 2 both in its checkbox and in its mask through the callback, so the picture and
    // the data agree.
    panel.row(2)->setEnabledChecked(false);
    MaskPanel::enabledCallback(panel.row(2), false);
    panel.row(3)->setOpacity(70);
    panel.form()->masksList->setCurrentRow(3);
    panel.resize(300, 260);
    panel.show();
    QApplication::processEvents();
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("masks-panel"));

    // The three popups, each opened under its button.
    const auto popup = [&](QAbstractButton* button, const QString& name) {
        QMenu* menu = nullptr;
        if (auto* tool = qobject_cast<QToolButton*>(button))
            menu = tool->menu();
        else if (auto* push = qobject_cast<QPushButton*>(button))
            menu = push->menu();
        ASSERT_TRUE(menu);
        // Opens the menu directly under its button, in global coordinates.
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QApplication::processEvents();
        GuiTest::saveScreenshot(menu->grab(), name);
        menu->hide();
    };
    popup(panel.form()->brushButton, QStringLiteral("masks-brush-menu"));
    popup(panel.form()->opacityButton, QStringLiteral("masks-tools-opacity"));
    popup(panel.form()->autoButton, QStringLiteral("masks-sensitivity"));
    popup(panel.form()->masksVisible, QStringLiteral("masks-overlay-colour"));
}

TEST(MasksScreenshot, OverlaysOnTheRoom)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots are taken on a display";
    auto picture = MaskPictures::room();
    ASSERT_TRUE(picture);
    // The host is given the screen's device pixel ratio, rounded, so the render matches the
    // display.
    MaskToolHost host(picture, QSize(720, 480), qRound(qApp->devicePixelRatio()));
    paintThree(host);
    maskOverlayVisible = true;
    // Renders each mask in colour 1, saved as green, and colour 2, saved as red. The what array is
    // indexed by mask number, so its entry 0 is unused.
    for (const int colour : {1, 2}) {
        maskOverlayColor = colour;
        for (const int mask : {1, 2, 3}) {
            host.setCurrentMask(mask);
            host.renderView();
            // Only the part of backBuffer covered by render is copied into the screenshot.
            const QImage shown = host.backBuffer.copy(QRect(QPoint(0, 0), host.render.size()));
            const char* what[] = {"", "brush", "autofill", "radial"};
            GuiTest::saveScreenshot(shown, QStringLiteral("overlay-%1-%2")
                                               .arg(QLatin1String(what[mask]))
                                               .arg(colour == 1 ? QStringLiteral("green") : QStringLiteral("red")));
        }
    }
    // Restores the shared overlay globals to hidden and colour 1 after the shots.
    maskOverlayVisible = false;
    maskOverlayColor = 1;
}
