/*
 * Builds the message box. The constructor adds the text and two buttons with default captions and
 * template geometry. OnInitDialog then restyles them from the SkinMessageBoxData record, which
 * must be set through SetUIData before creation. LayoutButtons runs after init, on show and on
 * resize, so the one-button layout survives later geometry changes. OnCommand ends the box as OK
 * for the first button id and as No for the second.
 */
#include "QVLauncher/ui/SkinMessageBox.h"

#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/ResourceIds.h"

CSkinMessageBox::CSkinMessageBox(QWidget* parent) : CSkinUIDialog(kTemplateMessageBox, parent) {
    m_margins = QMargins(20, 18, 20, 18);
    // The controls of the box's template, before the data configures them.
    m_btnFirst.SetText("确定");
    m_btnSecond.SetText("取消");
    AddControl(m_btnFirst, IDC_BTN_FIRST);
    AddControl(m_btnSecond, IDC_BTN_SECOND);
    AddControl(m_lblText, IDC_TEXT);
    m_lblText.setGeometry(ScaledRect(9, 12, 305, 80));
    m_btnFirst.setGeometry(ScaledRect(12, 91, 149, 138));
    m_btnSecond.setGeometry(ScaledRect(172, 91, 309, 138));
}

bool CSkinMessageBox::IsOneButtonType(unsigned type) {
    return type == 0 || type == 0x4000 || type == 0x30 || type == 0x40 || type == 0x20 || type == 0x10;
}

const SkinMessageBoxData* CSkinMessageBox::Data() const {
    // Returns null when no record was set or when it has another type. Callers then leave the
    // template defaults in place.
    return dynamic_cast<const SkinMessageBoxData*>(m_pUIData.get());
}

namespace {

// Every caption gets size 18 and regular style; only the picture pair depends on the highlighted
// flag.
void StyleButton(CSkinButton& button, const std::string& caption, ARGB color, bool highlighted) {
    button.SetText(caption);
    button.SetTextColor(color);
    button.SetFontSize(18);
    button.SetFontStyle(FontStyleRegular);
    if (highlighted)
        button.LoadImages(kPictureFirstButton, kPictureFirstButtonActive);
    else
        button.LoadImages(kPictureSecondButton, kPictureSecondButtonActive);
}

}  // namespace

bool CSkinMessageBox::OnInitDialog() {
    CSkinUIDialog::OnInitDialog();
    // Turns off close confirmation for the box.
    SetConfirmClose(false);
    const SkinMessageBoxData* data = Data();
    // With no record, the box keeps its constructor state: default captions, both buttons shown
    // and the text unstyled.
    if (data == nullptr) return true;

    m_lblText.SetTextColor(MakeOpaque(192, 192, 192));
    m_lblText.SetFontSize(18);
    m_lblText.SetFontStyle(FontStyleBold);
    m_lblText.SetText(data->m_strText);
    m_lblText.SetAlignment(StringAlignmentCenter);
    m_lblText.SetLineAlignment(StringAlignmentCenter);

    // With swap set, the second button gets the orange skin and the first the grey. Captions and
    // text colours stay with their own buttons.
    const bool swap = data->m_bSwapButtonSkins;
    // The highlighted (orange) skin is 139/149, the plain (grey) one 140/150.
    StyleButton(m_btnFirst, data->m_strButton1.empty() ? "确定" : data->m_strButton1, MakeOpaque(215, 240, 255),
                !swap);
    StyleButton(m_btnSecond, data->m_strButton2.empty() ? "取消" : data->m_strButton2, MakeOpaque(200, 210, 230),
                swap);

    // Geometry is reset to the template positions so LayoutButtons centres from a known starting
    // point.
    m_lblText.setGeometry(ScaledRect(9, 12, 305, 80));
    m_btnFirst.setGeometry(ScaledRect(12, 91, 149, 138));
    m_btnSecond.setGeometry(ScaledRect(172, 91, 309, 138));
    LayoutButtons();
    return true;
}

void CSkinMessageBox::OnShowWindowEvent(bool bShow, unsigned nStatus) {
    CSkinUIDialog::OnShowWindowEvent(bShow, nStatus);
    LayoutButtons();
}

void CSkinMessageBox::OnSizeEvent(unsigned nType, int cx, int cy) {
    CSkinUIDialog::OnSizeEvent(nType, cx, cy);
    LayoutButtons();
}

void CSkinMessageBox::OnCommand(int id) {
    if (id == IDC_BTN_FIRST)
        EndDialogOk();
    else if (id == IDC_BTN_SECOND)
        EndDialogNo();
}

void CSkinMessageBox::LayoutButtons() {
    const SkinMessageBoxData* data = Data();
    // Acts only on a created window whose record names a one-button mode. Two-button boxes keep
    // the template positions.
    if (!IsWindowCreated() || data == nullptr || !IsOneButtonType(data->m_nType)) return;
    m_btnSecond.hide();
    // Centres horizontally and keeps y: a 320-wide box with a 137-wide button gives x = 91.
    const int x = Trunc((width() - m_btnFirst.width()) * 0.5);
    m_btnFirst.move(x, m_btnFirst.y());
}
