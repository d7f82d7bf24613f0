// Helpers of the window toolkit tests: the offscreen application, a fixture
// that records process ends instead of ending the process, bounded waits and
// scheduled actions for modal loops, and rendering windows to pictures.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "QVLauncher/ui/CustomLabel.h"
#include "QVLauncher/ui/CustomProgress.h"
#include "QVLauncher/ui/DialogBase.h"
#include "QVLauncher/ui/SkinButton.h"
#include "QVLauncher/util/Env.h"

class CSkinMessageBox;
class CSkinDialog;

namespace qvtest {

// The QApplication on the offscreen platform, created once.
void EnsureQtApp();
// The process ends (TerminateSelf) counted by the running UiTest.
int ExitCount();

// Fixture: the application, UI scale 1.0, pictures at 1x, no message-box hook, no resource
// stop handler; a process end is only counted, from 0. Windows must be
// destroyed inside the test body.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    class CountingEnv : public platform::EnvWrapper {
    public:
        CountingEnv() : EnvWrapper(platform::CurrentEnv()) {}
        void Exit(int code) override;
    };
    CountingEnv m_env;
    platform::ScopedEnv m_envScope{m_env};
};

// Waits, processing events, until `condition` holds; false after `timeoutMs`.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// From the event loop (a modal loop included): runs `action` once as soon as
// `ready` holds. After `timeoutMs` it records a failure and ends every open
// message box with -99, so that no modal loop outlives the test.
void WhenReady(std::function<bool()> ready, std::function<void()> action, int timeoutMs = 5000);

// The newest open message box and its host, or null.
CSkinDialog* NewestHost();
CSkinMessageBox* NewestBox();
// Whether the newest box is open and shown.
bool BoxShown();

// The window (with its children) drawn on a transparent picture.
QImage Render(QWidget* widget);
// Where `widget` is on the screen, a layer of a window as much as a window.
QRect ScreenRect(const QWidget* widget);
// Windows drawn at their screen positions on one transparent picture, in
// the order given (later ones on top). A layer inside a window that is in
// the list is drawn with that window.
QImage RenderTogether(const std::vector<QWidget*>& windows);
// Saves a picture under <build>/artifacts/ui/; the path written, "" on failure.
std::string SaveArtifact(const QImage& image, const std::string& name);

// Bounding box of the pixels where `a` and `b` differ by more than `tolerance`
// in any channel (both the same size); empty when none does.
QRect DifferenceBox(const QImage& a, const QImage& b, int tolerance = 24);
// Bounding box of the pixels with alpha above `minAlpha`.
QRect OpaqueBox(const QImage& image, int minAlpha = 0);

// A stand-in for the launcher's main window: the frame margins, window
// region, controls and painting of the background piece of the real one,
// and a record of what the group hands it.
class FakeMainWindow : public CDialogBase {
public:
    FakeMainWindow();
    bool OnInitDialog() override;
    void SetBackgroundImage(std::unique_ptr<QImage> image) override;
    void OnCloseAccepted() override { ++closeAccepted; }

    std::unique_ptr<QImage> piece;
    int pieces = 0;
    int closeAccepted = 0;
    CCustomProgress progress;
    CCustomLabel status;
    CCustomLabel tip;
    CSkinButton minimize;
    CSkinButton closeButton;
    CSkinButton groupChat;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qvtest
