// CSkinMessageBox: the launcher's message box, a CSkinUIDialog with a text
// and one or two picture buttons, configured by a SkinMessageBoxData record.
// The first button ends the box with 1 (IDOK), the second with 7 (IDNO);
// modes 0, 0x10, 0x20, 0x30, 0x40 and 0x4000 show only the first button,
// centred. Run it through ShowSkinMessageBox (DialogHelper.h).
//
// UI thread only. The controls are members; the record is owned.
#pragma once

#include <string>

#include "QVLauncher/ui/CustomLabel.h"
#include "QVLauncher/ui/SkinButton.h"
#include "QVLauncher/ui/SkinUIDialog.h"

struct SkinMessageBoxData : UIDataBase {
    std::string m_strText;
    unsigned m_nType = 0;
    std::string m_strButton1;  // empty: "确定"
    std::string m_strButton2;  // empty: "取消"
    bool m_bSwapButtonSkins = false;
};

class CSkinMessageBox : public CSkinUIDialog {
public:
    // Control ids of the box's template.
    static constexpr int IDC_BTN_FIRST = 1008;
    static constexpr int IDC_BTN_SECOND = 1009;
    static constexpr int IDC_TEXT = 1010;

    explicit CSkinMessageBox(QWidget* parent = nullptr);

    // True for the modes that show one button.
    static bool IsOneButtonType(unsigned type);

    CSkinButton& FirstButton() { return m_btnFirst; }
    CSkinButton& SecondButton() { return m_btnSecond; }
    CCustomLabel& TextLabel() { return m_lblText; }

    bool OnInitDialog() override;
    void OnShowWindowEvent(bool bShow, unsigned nStatus) override;
    void OnSizeEvent(unsigned nType, int cx, int cy) override;
    void OnCommand(int id) override;
    // One-button modes: hides the second button and centres the first.
    void LayoutButtons();

private:
    const SkinMessageBoxData* Data() const;

    CSkinButton m_btnFirst;
    CSkinButton m_btnSecond;
    CCustomLabel m_lblText;
};
