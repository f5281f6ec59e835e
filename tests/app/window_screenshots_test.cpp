// Pictures of the main window in its states, written as PNG files under the
// build tree's "screenshots" folder for people to look at.
#include <gtest/gtest.h>

#include <QImage>

#include "app/morvane_dlg.h"
#include "app/update_texts.h"
#include "tests/app/window_fixture.h"

namespace {

TEST(WindowScreenshots, NoDevice) {
    TestApplication();
    CMorvaneDlg dlg;
    dlg.show();
    dlg.ShowCaption(CAPTION_NO_DEVICE, CalendarTime{});
    std::string path = SaveScreenshot(&dlg, "main_no_device.png");
    QImage image(QString::fromStdString(path));
    EXPECT_EQ(image.size(), QSize(564, 500));
}

} // namespace
