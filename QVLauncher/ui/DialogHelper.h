// Running skinned message boxes, and the list of skinned dialogs now open.
//
// Every question and notice of the launcher is a skinned message box run
// modally by RunSkinMessageBox; boxes opened while others are open stack in
// g_openSkinDialogs (oldest first) and only the newest one is visible.
//
// UI thread only (g_openSkinDialogs is not locked). A test can answer every
// box through SetSkinMessageBoxHook without showing anything.
#pragma once

#include <QRect>
#include <QWidget>

#include <functional>
#include <list>
#include <memory>
#include <string>

class CSkinDialog;
struct SkinMessageBoxData;

extern std::list<CSkinDialog*> g_openSkinDialogs;

// The message box of the launcher: `text` with one or two buttons by `type`,
// captions `button1` and `button2` (empty: "确定" and "取消"), skins swapped
// when asked, centred in `centerRect` (screen pixels; null: on `owner`, or
// on the desktop). Answers 1 for the first button, 7 for the second, 2 when
// the box is closed, -1 when it cannot be created.
int ShowSkinMessageBox(QWidget* owner, const std::string& text, unsigned type, const QRect* centerRect,
                       const std::string& button1, const std::string& button2, bool swapButtonSkins);

// Runs one box modally: hides the open skinned dialogs, runs a CSkinDialog
// host of `hostTemplateId` and picture `pictureId` around a CSkinMessageBox
// of `boxTemplateId` showing `data`, and shows the older dialogs again.
int RunSkinMessageBox(unsigned hostTemplateId, unsigned boxTemplateId, unsigned pictureId,
                      std::unique_ptr<SkinMessageBoxData> data, std::unique_ptr<QRect> centerRect, bool movable,
                      QWidget* parent);

// Shows (nCmdShow != 0) or hides the newest open skinned dialog.
void ShowLastSkinDialog(int nCmdShow);
// Activates the newest open skinned dialog; false when none is open.
bool ActivateLastSkinDialog();

// ---- Test seam -------------------------------------------------------------------

// What a message box would have shown.
struct SkinMessageBoxRequest {
    std::string text;
    unsigned type = 0;
    std::string button1;
    std::string button2;
    bool swapButtonSkins = false;
};

// When set, ShowSkinMessageBox shows nothing and answers what the hook
// answers. nullptr restores the real boxes (the default).
void SetSkinMessageBoxHook(std::function<int(const SkinMessageBoxRequest&)> hook);
