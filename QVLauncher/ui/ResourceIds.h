// The ids of the launcher's window templates and pictures, in one place.
//
// A template id chooses the size a window is made with (CDialogBase); a
// picture id names ":/png/<id>.png" in the embedded pictures
// (LoadResourceImage; NewZelkLauncher/res, drawn by tools/artwork). The two
// are separate name spaces: 131 is the main window and the close button's
// active picture. Header only and free of Qt, so any layer may name an id.
#pragma once

// Window templates.
inline constexpr unsigned kTemplateBackground = 102;  // the outer window of a group
inline constexpr unsigned kTemplateMessageBox = 105;
inline constexpr unsigned kTemplateMainWindow = 131;
inline constexpr unsigned kTemplateFlash = 134;

// Pictures.
inline constexpr unsigned kPictureClose = 130;
inline constexpr unsigned kPictureCloseActive = 131;
inline constexpr unsigned kPictureMinimize = 132;
inline constexpr unsigned kPictureMinimizeActive = 133;
inline constexpr unsigned kPictureMainBackground = 137;
inline constexpr unsigned kPictureMessageBoxBackground = 138;
inline constexpr unsigned kPictureFirstButton = 139;  // the message box's first (orange) button
inline constexpr unsigned kPictureFirstButtonActive = 149;
inline constexpr unsigned kPictureSecondButton = 140;  // its second (grey) button
inline constexpr unsigned kPictureSecondButtonActive = 150;
inline constexpr unsigned kPictureProgressBar = 141;
inline constexpr unsigned kPictureSplash = 142;
inline constexpr unsigned kPictureLightStreak = 143;
inline constexpr unsigned kPictureEmblem = 155;
inline constexpr unsigned kPictureGroupChat = 156;
inline constexpr unsigned kPictureGroupChatActive = 157;
