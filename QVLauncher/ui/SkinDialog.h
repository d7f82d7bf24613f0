// CSkinDialog: the layered host of a skinned dialog. It draws the framed
// picture and carries an inner CSkinUIDialog inside the frame (at the inner
// dialog's margins), moves and activates the two as one, and centres itself
// in a given screen rectangle, its parent or the desktop.
//
// UI thread only. The inner dialog and the centring rectangle are owned.
#pragma once

#include <QRect>

#include <memory>

#include "QVLauncher/ui/LayeredBackgroundDialog.h"
#include "QVLauncher/ui/SkinUIDialog.h"

class CSkinDialog : public CLayeredBackgroundDialog {
public:
    // A null inner dialog is replaced by a plain CSkinUIDialog on creation.
    CSkinDialog(unsigned templateId, std::unique_ptr<CSkinUIDialog> uiDialog, unsigned uiTemplateId,
                unsigned imageId, QWidget* parent = nullptr);
    ~CSkinDialog() override;

    // Shows or hides the inner dialog, then the host.
    void ShowSkin(bool bShow);
    void SetCenterRect(std::unique_ptr<QRect> rect) { m_pCenterRect = std::move(rect); }
    CSkinUIDialog* GetSkinUIDialog() const { return m_pSkinUIDialog.get(); }
    // Sizes and places the inner dialog inside the frame and hands it the
    // piece of the picture under it.
    void LayoutUIDialog();
    // The part (x, y, w, h) of the window, cut from the unscaled picture.
    std::unique_ptr<QImage> LoadBackgroundPiece(int x, int y, int w, int h) const;

    bool OnInitDialog() override;
    void MoveGroupBy(int dx, int dy) override;
    int ShowMessageBox(QWidget* owner, const std::string& text, unsigned type, const std::string& button1,
                       const std::string& button2, bool swapButtonSkins) override;
    void ActivateGroup() override;
    bool AcceptsLayer(const CDialogBase* dialog) const override;
    // WM_DESTROY also ends the inner dialog, which belongs to the host.
    LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) override;

private:
    bool InnerExists() const { return m_pSkinUIDialog != nullptr && m_pSkinUIDialog->IsWindowCreated(); }

    std::unique_ptr<CSkinUIDialog> m_pSkinUIDialog;
    unsigned m_nUITemplateId;
    std::unique_ptr<QRect> m_pCenterRect;
};
